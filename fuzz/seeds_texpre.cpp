// Writes the seed inputs of fuzz_texpre_src or fuzz_texpre_bc7 into the folder given, from files
// the store itself writes: textures of several shapes are recorded into a store in a folder of
// its own; their source files are kept as written and as bare records; the --texpre run then
// encodes them, and each BC7 file it writes is kept with its texture's size in front (also cut
// into two frames).
//   seeds_texpre src|bc7 DIR
#include <zstd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/seed_file.h"
#include "gfx/qgx/tex/tex_deswizzle.h"
#include "gfx/vk/tex/store/texpre_int.h"

namespace {

struct Shape {
  i32 target, format;
  u32 w, h, depth, levels, layers;
};

const Shape kShapes[] = {
    {QGX_TEXTURE_TARGET_2D, 123, 10, 6, 1, 1, 1},          // 5x5 blocks past both edges
    {QGX_TEXTURE_TARGET_2D, 121, 64, 32, 1, 3, 1},         // levels
    {QGX_TEXTURE_TARGET_2D_ARRAY, 128, 40, 24, 3, 2, 3},   // layers
    {QGX_TEXTURE_TARGET_3D, 121, 8, 8, 4, 2, 1},           // slices
    {QGX_TEXTURE_TARGET_CUBEMAP, 148, 16, 16, 1, 1, 6},    // 12x12 sRGB faces
    {QGX_TEXTURE_TARGET_1D, 121, 40, 1, 1, 1, 1},
};

std::vector<u8> bytes_of(const std::string &path) {
  std::vector<u8> v;
  if (FILE *f = fopen(path.c_str(), "rb")) {
    int c;
    while ((c = fgetc(f)) != EOF) v.push_back((u8)c);
    fclose(f);
  }
  return v;
}

// Block-linear storage of a shape: void-extent blocks of changing colour in even blocks, the
// bytes of a pattern in the others (most of them invalid blocks, decoded in the error colour).
std::vector<u8> storage_of(const qgx_texdesc &d, const Shape &s) {
  qgx_texlayout L;
  qgx_tex_layout(&d, &L);
  std::vector<u8> st(L.size);
  for (u32 l = 0; l < s.levels; l++)
    for (u32 layer = 0; layer < s.layers; layer++) {
      u64 row_bytes, base;
      u32 rows, slices, th, td, bpb;
      if (qgx_deswizzle_geom(&d, l, layer, &row_bytes, &rows, &slices, &base, &th, &td, &bpb)) continue;
      std::vector<u8> lin(row_bytes * rows * slices);
      for (u64 b = 0; b < lin.size() / 16; b++) {
        u8 *p = &lin[b * 16];
        if (b % 2 == 0) {
          const u64 lo = 0xFFFFFFFFFFFFFDFCull, hi = 0x8000400020001000ull * (b + l + layer + 1);
          memcpy(p, &lo, 8);
          memcpy(p + 8, &hi, 8);
        } else {
          for (int i = 0; i < 16; i++) p[i] = (u8)(b * 29 + i * 7 + l);
        }
      }
      (void)qgx_swizzle(&d, l, layer, lin.data(), row_bytes, st.data());
    }
  return st;
}

std::vector<u8> split_in_two(const std::vector<u8> &content) {
  std::vector<u8> out(ZSTD_compressBound(content.size()) * 2 + 64);
  const size_t half = content.size() / 2;
  const size_t a = ZSTD_compress(out.data(), out.size(), content.data(), half, 3);
  const size_t b = ZSTD_compress(out.data() + a, out.size() - a, content.data() + half, content.size() - half, 3);
  out.resize(a + b);
  return out;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3 || (strcmp(argv[1], "src") != 0 && strcmp(argv[1], "bc7") != 0)) {
    fprintf(stderr, "usage: seeds_texpre src|bc7 DIR\n");
    return 2;
  }
  const bool src = strcmp(argv[1], "src") == 0;
  const std::string dir = argv[2], work = dir + ".store";
  std::filesystem::remove_all(work);
  std::filesystem::create_directories(work);
  setenv("KZV_TEXPRE", work.c_str(), 1);
  setenv("KZV_TEXPRE_JOBS", "2", 1);
  unsetenv("KZV_TEXPRE_RECORD");
  std::vector<std::pair<u64, u64>> keys;  // key, BC7 bytes
  for (const Shape &s : kShapes) {
    qgx_texdesc d{};
    d.target = s.target, d.format = s.format, d.samples = 1;
    d.width = s.w, d.height = s.h, d.depth = s.depth, d.levels = s.levels;
    d.swizzle_r = 2, d.swizzle_g = 3, d.swizzle_b = 4, d.swizzle_a = 5;
    const std::vector<u8> st = storage_of(d, s);
    std::vector<VkTexpreRegion> r((size_t)s.levels * s.layers);
    vk_texpre_regions(&d, s.levels, s.layers, r.data());
    const u64 key = vk_texpre_key(d.format, r.data(), (u32)r.size(), st.data(), st.size());
    vk_texpre_record(key, &d, r.data(), (u32)r.size(), st.data(), st.size());
    u64 bytes = 0;
    for (const VkTexpreRegion &x : r) bytes += vk_texpre_region_bytes(&x);
    keys.push_back({key, bytes});
  }
  texpre_test_wait_writes();
  int written = 0, failed = 0;
  char name[64];
  for (const auto &[key, bytes] : keys) {
    snprintf(name, sizeof name, "%016llx.astc.zst", (unsigned long long)key);
    const std::vector<u8> file = bytes_of(work + "/src/" + name);
    if (file.empty()) {
      failed++;
      continue;
    }
    if (!src) continue;
    u64 len = 0;
    char cause[256];
    u8 *rec = texpre_one_frame(file.data(), file.size(), TEXPRE_HEAD_BYTES, &len, cause, sizeof cause);
    if (!rec) {
      failed++;
      continue;
    }
    written += seed_save(dir, name, file);
    snprintf(name, sizeof name, "%016llx.record", (unsigned long long)key);
    written += seed_save(dir, name, std::vector<u8>(rec, rec + len));
    free(rec);
  }
  if (!src) {
    if (!freopen("/dev/null", "w", stdout)) return 1;
    if (vk_texpre_encode() != 0) failed++;
    for (const auto &[key, bytes] : keys) {
      snprintf(name, sizeof name, "%016llx.bc7.zst", (unsigned long long)key);
      const std::vector<u8> file = bytes_of(work + "/" + name);
      const u32 size = (u32)bytes;
      std::vector<u8> seed(4);
      memcpy(seed.data(), &size, 4);
      seed.insert(seed.end(), file.begin(), file.end());
      written += seed_save(dir, name, seed);
      std::vector<u8> content(bytes);
      const char *cause = "";
      if (file.empty() || !texpre_bc7_decode(file.data(), file.size(), content.data(), bytes, &cause)) {
        failed++;
        continue;
      }
      const std::vector<u8> two = split_in_two(content);
      seed.resize(4);
      seed.insert(seed.end(), two.begin(), two.end());
      snprintf(name, sizeof name, "%016llx.two", (unsigned long long)key);
      written += seed_save(dir, name, seed);
    }
  }
  std::filesystem::remove_all(work);
  if (failed || !written) {
    fprintf(stderr, "seeds_texpre: %d of the store's files were not written or not read back\n", failed);
    return 1;
  }
  return 0;
}
