// The two PNG writers beside a library doing the same job, in turns within each iteration (the one
// that goes first changing every iteration):
// - the screenshot writer (stored blocks, no filter) against libpng at compression level 0 with
//   the filter "none", on a 1280 x 720 picture: ours_MBps and libpng_MBps of picture bytes, and
//   vs_libpng, libpng's time over ours (above 1: ours is faster);
// - the flight recorder's thumbnail encoder (Paeth, fixed-Huffman LZ77) against stb_image_write
//   with the Paeth filter forced, on 320 x 180 pictures: MB/s of each, each file's size, vs_stb
//   (stb's time over ours) and size_vs_stb (our size over stb's; below 1: ours is smaller).
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <benchmark/benchmark.h>
#include <png.h>
#include <stb/stb_image_write.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/diag/diag_png.h"
#include "core/diag/flight_int.h"

namespace {

using clk = std::chrono::steady_clock;

// A picture with smooth gradients, flat areas and edges, as rendered frames have.
std::vector<u8> picture(u32 w, u32 h) {
  std::vector<u8> px((size_t)w * h * 4);
  for (u32 y = 0; y < h; ++y)
    for (u32 x = 0; x < w; ++x) {
      u8 *p = &px[((size_t)y * w + x) * 4];
      const bool box = (x / (w / 8) + y / (h / 6)) % 3 == 0;
      p[0] = box ? 200 : (u8)(x * 255 / w);
      p[1] = box ? 40 : (u8)(y * 255 / h);
      p[2] = (u8)(128 + 100 * std::sin((double)(x + y) / 23.0));
      p[3] = 255;
    }
  return px;
}

void png_mem_write(png_structp p, png_bytep data, png_size_t n) {
  auto *out = static_cast<std::vector<u8> *>(png_get_io_ptr(p));
  out->insert(out->end(), data, data + n);
}
void png_mem_flush(png_structp) {}

bool libpng_encode(const std::vector<u8> &px, u32 w, u32 h, std::vector<u8> *out) {
  out->clear();
  png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = p ? png_create_info_struct(p) : nullptr;
  if (!info) {
    png_destroy_write_struct(&p, nullptr);
    return false;
  }
  png_set_write_fn(p, out, png_mem_write, png_mem_flush);
  png_set_compression_level(p, 0);
  png_set_filter(p, 0, PNG_FILTER_NONE);
  png_set_IHDR(p, info, w, h, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_bytep> rows(h);
  for (u32 y = 0; y < h; ++y) rows[y] = const_cast<u8 *>(&px[(size_t)y * w * 4]);
  png_set_rows(p, info, rows.data());
  png_write_png(p, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&p, &info);
  return !out->empty();
}

void BM_DiagPngWriterVsLibpng(benchmark::State &state) {
  constexpr u32 W = 1280, H = 720;
  const std::vector<u8> px = picture(W, H);
  std::vector<u8> peer_out;
  double ours = 0, peer = 0;
  bool first_ours = true;
  for (auto _ : state) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool mine = (turn == 0) == first_ours;
      const auto t0 = clk::now();
      bool ok;
      if (mine) {
        size_t n = 0;
        char err[160];
        u8 *png = diag_png_encode(px.data(), W, H, &n, err, sizeof err);
        ok = png != nullptr;
        benchmark::DoNotOptimize(png);
        free(png);
      } else {
        ok = libpng_encode(px, W, H, &peer_out);
      }
      (mine ? ours : peer) += (double)std::chrono::duration_cast<std::chrono::nanoseconds>(clk::now() - t0).count();
      if (!ok) {
        state.SkipWithError(mine ? "our writer failed" : "libpng failed");
        return;
      }
    }
    first_ours = !first_ours;
  }
  const double bytes = (double)px.size() * (double)state.iterations();
  state.counters["ours_MBps"] = ours > 0 ? bytes / ours * 1e3 : 0;
  state.counters["libpng_MBps"] = peer > 0 ? bytes / peer * 1e3 : 0;
  state.counters["vs_libpng"] = ours > 0 ? peer / ours : 0;
}
BENCHMARK(BM_DiagPngWriterVsLibpng)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FlightThumbVsStbPaeth(benchmark::State &state) {
  const std::vector<u8> px = picture(FLIGHT_TH_W, FLIGHT_TH_H);
  stbi_write_force_png_filter = 4;  // Paeth, as ours
  size_t ours_size = 0;
  int stb_size = 0;
  double ours = 0, peer = 0;
  bool first_ours = true;
  for (auto _ : state) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool mine = (turn == 0) == first_ours;
      const auto t0 = clk::now();
      u8 *png;
      if (mine) {
        png = flight_png_encode(px.data(), FLIGHT_TH_W, FLIGHT_TH_H, &ours_size);
      } else {
        // stb is handed the RGB it writes, as ours drops alpha itself.
        static std::vector<u8> rgb;
        rgb.resize((size_t)FLIGHT_TH_W * FLIGHT_TH_H * 3);
        for (size_t i = 0, j = 0; i < px.size(); i += 4, j += 3) rgb[j] = px[i], rgb[j + 1] = px[i + 1], rgb[j + 2] = px[i + 2];
        png = stbi_write_png_to_mem(rgb.data(), FLIGHT_TH_W * 3, FLIGHT_TH_W, FLIGHT_TH_H, 3, &stb_size);
      }
      (mine ? ours : peer) += (double)std::chrono::duration_cast<std::chrono::nanoseconds>(clk::now() - t0).count();
      if (!png) {
        state.SkipWithError(mine ? "our encoder failed" : "stb_image_write failed");
        return;
      }
      benchmark::DoNotOptimize(png);
      free(png);
    }
    first_ours = !first_ours;
  }
  const double bytes = (double)px.size() * (double)state.iterations();
  state.counters["ours_MBps"] = ours > 0 ? bytes / ours * 1e3 : 0;
  state.counters["stb_MBps"] = peer > 0 ? bytes / peer * 1e3 : 0;
  state.counters["vs_stb"] = ours > 0 ? peer / ours : 0;
  state.counters["ours_bytes"] = (double)ours_size;
  state.counters["stb_bytes"] = (double)stb_size;
  state.counters["size_vs_stb"] = stb_size ? (double)ours_size / stb_size : 0;
}
BENCHMARK(BM_FlightThumbVsStbPaeth)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
