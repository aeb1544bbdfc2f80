// The movie decoder against the plain tools, ratios in one run: VP9 frames a second through the
// game's calls (submission, decoder thread, slots, sync points) against vpxdec's own timing
// summary with the same threads (counter vs_vpxdec: above 1 is faster), and NV12 and RGBA reads
// of a 1440p picture against a memcpy of the same bytes (counter x_memcpy: times slower).
#include <benchmark/benchmark.h>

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

// vpxdec's decode time of the whole stream in microseconds, best of three (0 when it fails).
double vpxdec_us(const std::string &path) {
  double best = 0;
  for (int i = 0; i < 3; ++i) {
    const std::string cmd = "vpxdec --noblit -t 4 --row-mt=1 --summary '" + path + "' 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return 0;
    char line[512];
    double us = 0;
    while (fgets(line, sizeof line, p)) {
      const char *in = strstr(line, " in ");
      if (in && strstr(line, "decoded frames")) us = atof(in + 4);
    }
    pclose(p);
    if (us > 0 && (best == 0 || us < best)) best = us;
  }
  return best;
}

void BM_Vp9Decode(benchmark::State &state, const char *name) {
  rt_config()->gpu = "null";
  vp9_test_events(vp9test::FakeEvents::set());
  u16 w = 0, h = 0;
  const std::vector<std::string> frames = ivf(stream_path(name), &w, &h);
  if (frames.empty()) {
    state.SkipWithError("no test stream (build the kzv_vp9_data target)");
    return;
  }
  Caller g;
  alignas(16) static u8 record[64], pools[2][32];
  double ns = 0;
  for (auto _ : state) {
    memset(record, 0, sizeof record);
    g(ov_sym::codec_InitializeVp9Decoder_work, {(u64)record, 0, 4096, 0, w, h, 2, 0, 1});
    for (int s = 0; s < 2; ++s) g(ov_sym::codec_RegisterVp9DecoderBuffer, {(u64)record, (u64)s, (u64)pools[s], 0});
    const auto t0 = std::chrono::steady_clock::now();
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
    ns += (double)std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
    g(ov_sym::codec_FinalizeVp9Decoder, {(u64)record});
  }
  vp9_test_events(nullptr);
  const double fps = (double)frames.size() * (double)state.iterations() / (ns / 1e9);
  state.counters["fps"] = fps;
  const double tool_us = vpxdec_us(stream_path(name));
  if (tool_us > 0) state.counters["vs_vpxdec"] = fps / ((double)frames.size() / (tool_us / 1e6));
}
BENCHMARK_CAPTURE(BM_Vp9Decode, p720, "s720.ivf")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Vp9Decode, p1440, "s1440.ivf")->Unit(benchmark::kMillisecond)->UseRealTime();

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
