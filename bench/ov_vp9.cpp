// The movie decoder against libvpx itself, ratios in one run: VP9 frames a second through the
// game's calls (submission, decoder thread, NV12 pictures, slots, sync points) against a bare
// libvpx decode of the same stream with the same threads, the two passes interleaved in one
// process (counter vs_libvpx: above 1 is faster), and NV12 and RGBA reads of a 1440p picture
// against a memcpy of the same bytes (counter x_memcpy: times slower). The streams are the
// benchmark's long ones (60 frames at 720p, 30 at 1440p), so starting a decoder does not dominate.
#include <benchmark/benchmark.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/base/host.h"
#include "cpu/hostfn.h"
#include "sdk/ov/ov_rows.h"
#include "sdk/ov/ov_vp9_int.h"
#include "tests/sdk/ov/vp9/vp9_flag_events.h"

namespace {

struct Caller {
  Cpu cpu{};
  u64 stack[8] = {};
  u64 operator()(const char *sym, std::initializer_list<u64> args) {
    int i = 0;
    for (u64 a : args) {
      if (i < 8) cpu.x[i] = a;
      else stack[i - 8] = a;
      ++i;
    }
    cpu.sp = reinterpret_cast<u64>(stack);
    hostfn_override(sym)->fn(&cpu);
    return cpu.x[0];
  }
};

std::string stream_path(const char *name) { return std::string(KZV_VP9_DATA_DIR) + "/" + name; }

std::vector<std::string> ivf(const std::string &path, u16 *w, u16 *h) {
  std::ifstream f(path, std::ios::binary);
  const std::string b((std::istreambuf_iterator<char>(f)), {});
  std::vector<std::string> out;
  if (b.size() < 32) return out;
  memcpy(w, b.data() + 12, 2);
  memcpy(h, b.data() + 14, 2);
  for (size_t at = 32; at + 12 <= b.size();) {
    u32 n;
    memcpy(&n, b.data() + at, 4);
    at += 12;
    if (n > b.size() - at) break;
    out.push_back(b.substr(at, n));
    at += n;
  }
  return out;
}

// One pass of the game's calls over the stream: a decoder made, every frame submitted, acquired
// and released as the game plays a movie, the decoder finalised. Seconds.
double pass_game(Caller &g, const std::vector<std::string> &frames, u16 w, u16 h) {
  alignas(16) static u8 record[64], pools[2][32];
  const auto t0 = std::chrono::steady_clock::now();
  memset(record, 0, sizeof record);
  g(ov_sym::codec_InitializeVp9Decoder_work, {(u64)record, 0, 4096, 0, w, h, 2, 0, 1});
  for (int s = 0; s < 2; ++s) g(ov_sym::codec_RegisterVp9DecoderBuffer, {(u64)record, (u64)s, (u64)pools[s], 0});
  for (size_t k = 0; k < frames.size(); ++k) {
    u64 taken;
    while (g(ov_sym::codec_SubmitVp9DecoderInputBuffer,
             {(u64)&taken, (u64)record, (u64)frames[k].data(), frames[k].size(), k, 0}) != 0)
      vp9_test_drain(record);
    i32 slot;
    u64 sync[2];
    g(ov_sym::codec_AcquireVp9DecoderOutputBuffer, {(u64)&slot, (u64)sync, (u64)record});
    g(ov_sym::codec_ReleaseVp9DecoderOutputBuffer, {(u64)record, (u64)slot, (u64)sync});
  }
  vp9_test_drain(record);
  g(ov_sym::codec_FinalizeVp9Decoder, {(u64)record});
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The same stream through libvpx alone, set up as the decoder sets it up (4 threads, row
// multithreading), every picture taken out. Seconds, or -1 when libvpx fails.
double pass_libvpx(const std::vector<std::string> &frames) {
  const auto t0 = std::chrono::steady_clock::now();
  vpx_codec_ctx_t ctx;
  vpx_codec_dec_cfg_t cfg = {};
  cfg.threads = 4;
  if (vpx_codec_dec_init(&ctx, vpx_codec_vp9_dx(), &cfg, 0) != VPX_CODEC_OK) return -1;
  vpx_codec_control(&ctx, VP9D_SET_ROW_MT, 1);
  for (const std::string &f : frames) {
    if (vpx_codec_decode(&ctx, reinterpret_cast<const u8 *>(f.data()), (unsigned)f.size(), nullptr, 0) !=
        VPX_CODEC_OK) {
      vpx_codec_destroy(&ctx);
      return -1;
    }
    vpx_codec_iter_t it = nullptr;
    while (const vpx_image_t *img = vpx_codec_get_frame(&ctx, &it)) benchmark::DoNotOptimize(img->planes[0]);
  }
  vpx_codec_destroy(&ctx);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_Vp9Decode(benchmark::State &state, const char *name) {
  rt_config()->gpu = "null";
  vp9_test_events(vp9test::FakeEvents::set());
  u16 w = 0, h = 0;
  const std::vector<std::string> frames = ivf(stream_path(name), &w, &h);
  if (frames.empty()) {
    vp9_test_events(nullptr);
    state.SkipWithError("no benchmark stream (build the kzv_vp9_bench_data target)");
    return;
  }
  Caller g;
  double mine = 0, bare = 0;
  for (auto _ : state) {
    const double t = pass_game(g, frames, w, h);
    const double b = pass_libvpx(frames);
    if (b < 0) {
      vp9_test_events(nullptr);
      state.SkipWithError("libvpx cannot decode the stream");
      return;
    }
    state.SetIterationTime(t);
    mine += t;
    bare += b;
  }
  vp9_test_events(nullptr);
  state.counters["fps"] = (double)frames.size() * (double)state.iterations() / mine;
  state.counters["vs_libvpx"] = bare / mine;
}
BENCHMARK_CAPTURE(BM_Vp9Decode, p720, "b720.ivf")->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2);
BENCHMARK_CAPTURE(BM_Vp9Decode, p1440, "b1440.ivf")->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2);

// A 1440p picture of changing bytes.
struct Picture {
  static constexpr u16 W = 2560, H = 1440;
  std::vector<u8> nv12;
  Vp9Pic pic;
  Picture() : nv12((size_t)W * H * 3 / 2) {
    for (size_t i = 0; i < nv12.size(); ++i) nv12[i] = (u8)(i * 7 + (i >> 11));
    pic = Vp9Pic{nv12.data(), W, H};
  }
};

double since_ns(std::chrono::steady_clock::time_point t0) {
  return (double)std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
}

// ns of one memcpy of n bytes, best of 20.
double memcpy_ns(u8 *dst, const u8 *src, size_t n) {
  double best = 1e30;
  for (int i = 0; i < 20; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    memcpy(dst, src, n);
    benchmark::DoNotOptimize(dst);
    benchmark::ClobberMemory();
    const double t = (double)std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
    best = t < best ? t : best;
  }
  return best;
}

void BM_Vp9ReadNv12(benchmark::State &state) {
  static const Picture p;
  std::vector<u8> luma((size_t)p.W * p.H), chroma((size_t)p.W * p.H / 2);
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    vp9_read_nv12(&p.pic, 0, 0, p.W, p.H, luma.data(), p.W, luma.size(), chroma.data(), p.W, chroma.size());
    benchmark::DoNotOptimize(luma.data());
    benchmark::ClobberMemory();
  }
  const double per = since_ns(t0) / (double)state.iterations();
  std::vector<u8> dst(p.nv12.size());
  state.counters["x_memcpy"] = per / memcpy_ns(dst.data(), p.nv12.data(), dst.size());
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)p.nv12.size());
}
BENCHMARK(BM_Vp9ReadNv12)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Vp9ReadRgba(benchmark::State &state) {
  static const Picture p;
  std::vector<u8> out((size_t)p.W * p.H * 4);
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    vp9_read_rgba(&p.pic, 0, 0, p.W, p.H, out.data(), (u64)p.W * 4, out.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  const double per = since_ns(t0) / (double)state.iterations();
  std::vector<u8> src(out.size());
  state.counters["x_memcpy"] = per / memcpy_ns(out.data(), src.data(), out.size());
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)out.size());
}
BENCHMARK(BM_Vp9ReadRgba)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
