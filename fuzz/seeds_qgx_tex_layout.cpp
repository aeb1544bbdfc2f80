// Writes the seed inputs of fuzz_qgx_tex_layout into the folder given: the descriptions of the
// layout and swizzle tests, each followed by a level and a layer, and a few that the layout
// refuses or cannot count.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/seed_file.h"
#include "probes/qgx_tex_probe_int.h"
#include "tests/gfx/tex/tex_cases.h"

namespace {

std::vector<u8> input(const qgx_texdesc &d, u32 level, u32 layer) {
  std::vector<u8> b(sizeof d + 8);
  memcpy(b.data(), &d, sizeof d);
  memcpy(b.data() + sizeof d, &level, 4);
  memcpy(b.data() + sizeof d + 4, &layer, 4);
  return b;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: seeds_qgx_tex_layout DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  std::vector<std::pair<std::string, std::vector<u8>>> seeds;
  int i = 0;
  for (int k = 0; k < qgx_tex_layout_ncases; ++k) {
    const LayoutCase &c = qgx_tex_layout_cases[k];
    seeds.push_back({"layout-" + std::to_string(i++), input(tex_2d((i32)c.format, c.width, c.height, c.levels), c.levels, 0)});
  }
  i = 0;
  for (const qgx_texdesc &d : tex_shapes()) {
    const u32 levels = d.levels ? d.levels : 1;
    seeds.push_back({"shape-" + std::to_string(i++), input(d, levels - 1, d.target == QGX_TEXTURE_TARGET_CUBEMAP ? 5 : 0)});
  }
  const u32 M = 0xFFFFFFFFu;
  const qgx_texdesc odd[] = {
      with_flags(tex_2d(37, 40, 4), QGX_TEXTURE_FLAGS_LINEAR),
      with_flags(tex_2d(72, 40, 8), QGX_TEXTURE_FLAGS_LINEAR_RENDER_TARGET),
      with_flags(tex_of(QGX_TEXTURE_TARGET_1D, 37, 33, 9, 1), QGX_TEXTURE_FLAGS_LINEAR),
      with_flags(tex_2d(37, 16, 0), QGX_TEXTURE_FLAGS_LINEAR),
      tex_of(QGX_TEXTURE_TARGET_BUFFER, 35, 1000, 1, 1),
      with_samples(tex_of(QGX_TEXTURE_TARGET_2D_MULTISAMPLE_ARRAY, 37, 64, 64, 2, 3), 4),
      tex_2d(0, 16, 16),
      tex_2d(157, 16, 16),
      with_pkg(tex_of(QGX_TEXTURE_TARGET_3D, 37, 64, 64, 16), 0xFF),
      tex_of(QGX_TEXTURE_TARGET_2D_ARRAY, 46, M, M, M, 16),
      tex_of(QGX_TEXTURE_TARGET_2D_ARRAY, 1, M, 0x80000000u, 2, 1),
      tex_of(QGX_TEXTURE_TARGET_3D, 46, M, M, M, M),
  };
  i = 0;
  for (const qgx_texdesc &d : odd) seeds.push_back({"odd-" + std::to_string(i++), input(d, 0, 0)});
  for (const auto &s : seeds)
    if (!seed_save(dir, s.first.c_str(), s.second)) {
      fprintf(stderr, "seeds_qgx_tex_layout: cannot write %s into %s\n", s.first.c_str(), dir.c_str());
      return 1;
    }
  return 0;
}
