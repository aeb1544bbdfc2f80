// Whole-level block-linear conversion against memcpy of the same bytes, side by side for each
// texture: deswizzle (storage to rows), swizzle (rows to storage) and memcpy, in GB/s of texel
// data. Textures of 4, 8 and 16 bytes per block, from one that fits in L2 to 16 MiB.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "gfx/qgx/tex/qgx_tex.h"
#include "gfx/qgx/tex/tex_deswizzle.h"
#include "platform/plat_clock.h"

namespace {

struct Case {
  const char *name;
  i32 format;
  u32 w, h;
};

constexpr Case kCases[] = {
    {"RGBA8_256x256", QGX_FORMAT_RGBA8, 256, 256},       {"RGBA8_1024x1024", QGX_FORMAT_RGBA8, 1024, 1024},
    {"RGBA8_2048x2048", QGX_FORMAT_RGBA8, 2048, 2048},   {"BC1_2048x2048", QGX_FORMAT_RGBA_DXT1, 2048, 2048},
    {"BC3_2048x2048", QGX_FORMAT_RGBA_DXT5_SRGB, 2048, 2048}, {"RGBA16F_1000x1000", 41, 1000, 1000},
    {"RGBA32F_512x512", 46, 512, 512},
};

struct Texture {
  qgx_texdesc d{};
  u64 row_bytes = 0, bytes = 0;
  std::vector<u8> storage, rows;
};

Texture make(const Case &c) {
  Texture t;
  t.d.target = QGX_TEXTURE_TARGET_2D;
  t.d.format = c.format;
  t.d.samples = 1;
  t.d.width = c.w;
  t.d.height = c.h;
  t.d.depth = t.d.levels = 1;
  qgx_texlayout L;
  qgx_tex_layout(&t.d, &L);
  u64 base;
  u32 nrows, slices, th, td, bpb;
  qgx_deswizzle_geom(&t.d, 0, 0, &t.row_bytes, &nrows, &slices, &base, &th, &td, &bpb);
  t.bytes = t.row_bytes * nrows;
  t.storage.assign(L.size, 0x5A);
  t.rows.assign(t.bytes, 0xA5);
  return t;
}

// The three copies of one texture in turns within each iteration (the order rotates), so a
// busy machine slows them alike: GB/s of texel data for each, and each conversion's speed over
// memcpy's on the same bytes. Each counts its fastest turn: on a shared machine the slow turns
// are other programs' time.
void BM_TexSwizzle(benchmark::State &state, const Case *c) {
  Texture t = make(*c);
  u64 best[3] = {~0ull, ~0ull, ~0ull};
  int first = 0;
  for (auto _ : state) {
    for (int k = 0; k < 3; k++) {
      const int op = (first + k) % 3;
      const u64 t0 = plat_now_ns();
      if (op == 0)
        qgx_deswizzle(&t.d, 0, 0, t.storage.data(), t.rows.data(), t.row_bytes);
      else if (op == 1)
        qgx_swizzle(&t.d, 0, 0, t.rows.data(), t.row_bytes, t.storage.data());
      else
        memcpy(t.rows.data(), t.storage.data(), t.bytes);
      benchmark::ClobberMemory();
      const u64 dt = plat_now_ns() - t0;
      if (dt < best[op]) best[op] = dt;
    }
    first = (first + 1) % 3;
  }
  const double bytes = (double)t.bytes;
  state.counters["deswizzle_GBps"] = bytes / (double)best[0];
  state.counters["swizzle_GBps"] = bytes / (double)best[1];
  state.counters["memcpy_GBps"] = bytes / (double)best[2];
  state.counters["deswizzle_x_memcpy"] = (double)best[2] / (double)best[0];
  state.counters["swizzle_x_memcpy"] = (double)best[2] / (double)best[1];
}

const int kRegistered = [] {
  for (const Case &c : kCases)
    benchmark::RegisterBenchmark((std::string("TexSwizzle/") + c.name).c_str(), BM_TexSwizzle, &c)->UseRealTime();
  return 0;
}();

}  // namespace
