// The capture's two heavy parts beside the plain job of the same size, in turns within each
// iteration (the one that goes first changing every iteration):
// - the memory scan of a capture delta (every populated page of 256 MiB hashed, nothing changed)
//   against memcpy of the same bytes: scan_GBps, memcpy_GBps and vs_memcpy (memcpy's time over
//   the scan's; above 1: the scan is faster);
// - the capture writer (records through zstd level 1 with six workers into a file) against the
//   library compressing the same stream with the same settings into memory and writing it out:
//   writer_MBps, zstd_MBps of stream bytes, and vs_zstd (the library's time over the writer's).
#include <benchmark/benchmark.h>
#include <zstd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gfx/cap/cap.h"
#include "gfx/cap/cap_mem_int.h"
#include "platform/plat_file.h"
#include "platform/plat_vm.h"

namespace {

using clk = std::chrono::steady_clock;

double since(clk::time_point t0) {
  return (double)std::chrono::duration_cast<std::chrono::nanoseconds>(clk::now() - t0).count();
}

std::string tmp_file(const char *name) {
  const std::string dir = std::string(KZV_TEST_TMP) + "/bench_capture";
  plat_file_mkdir_p(dir.c_str());
  return dir + "/" + name;
}

// Guest-like content: runs of zeros, small integers, floats and pointers, as game memory holds.
void fill(u8 *p, size_t n, u64 seed) {
  u64 x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i + 8 <= n; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    const u64 kind = (x >> 60) & 3;
    const u64 v = kind == 0 ? 0 : kind == 1 ? (x & 0xFFFF) : kind == 2 ? 0x3F800000ull | (x & 0xFFFFF) : 0x7000000000ull + (x & 0xFFFFF8);
    memcpy(p + i, &v, 8);
  }
}

void BM_CapScanVsMemcpy(benchmark::State &state) {
  constexpr u64 kSize = 256ull << 20;
  u64 base = 0;
  for (u64 at = 0x300000000000ull; at < 0x380000000000ull && !base; at += 0x10000000000ull)
    if (plat_mem_reserve(at, kSize, 0)) base = at;
  if (!base || plat_mem_commit(base, kSize) != 1) {
    state.SkipWithError("no memory for the scan");
    return;
  }
  fill(reinterpret_cast<u8 *>(base), kSize, 1);
  const u64 r[1][2] = {{base, kSize}};
  cap_mem_test_regions(r, 1);
  const std::string path = tmp_file("scan.zst");
  CapOut *o = cap_out_open(path.c_str());
  cap_mem_snapshot(o);
  std::vector<u8> dst(kSize, 1);  // touched: the copy's time is not the first touch of its pages
  double scan = 0, copy = 0;
  bool scan_first = true;
  for (auto _ : state) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool mine = (turn == 0) == scan_first;
      const auto t0 = clk::now();
      if (mine)
        benchmark::DoNotOptimize(cap_mem_delta(o));
      else
        memcpy(dst.data(), reinterpret_cast<const void *>(base), kSize);
      benchmark::DoNotOptimize(dst.data());
      benchmark::ClobberMemory();
      (mine ? scan : copy) += since(t0);
    }
    scan_first = !scan_first;
  }
  cap_out_close(o);
  cap_mem_test_regions(nullptr, 0);
  (void)plat_mem_decommit(base, kSize);
  const double bytes = (double)kSize * (double)state.iterations();
  state.counters["scan_GBps"] = scan > 0 ? bytes / scan : 0;
  state.counters["memcpy_GBps"] = copy > 0 ? bytes / copy : 0;
  state.counters["vs_memcpy"] = scan > 0 ? copy / scan : 0;
}
BENCHMARK(BM_CapScanVsMemcpy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);

// The stream: 1 MiB memory records of guest-like content, as a snapshot writes them.
constexpr size_t kRec = 1 << 20, kRecs = 96;

void write_ours(const std::vector<u8> &data, const std::string &path) {
  CapOut *o = cap_out_open(path.c_str());
  for (size_t i = 0; i < kRecs; i++) {
    const u64 head[2] = {0x7000000000ull + i * kRec, kRec};
    cap_out(o, CAP_MEM, head, sizeof head, data.data() + i * kRec, kRec);
  }
  cap_out_close(o);
}

bool write_zstd(const std::vector<u8> &data, const std::string &path) {
  ZSTD_CCtx *z = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(z, ZSTD_c_compressionLevel, 1);
  ZSTD_CCtx_setParameter(z, ZSTD_c_nbWorkers, 6);
  std::vector<u8> out(ZSTD_CStreamOutSize());
  FILE *f = fopen(path.c_str(), "wb");
  bool ok = f && z;
  for (size_t i = 0; ok && i <= kRecs; i++) {
    const CapHdr h = {i < kRecs ? CAP_MEM : CAP_END, 0, i < kRecs ? 16 + kRec : 0};
    const u64 head[2] = {0x7000000000ull + i * kRec, kRec};
    std::vector<ZSTD_inBuffer> parts = {{&h, sizeof h, 0}};
    if (i < kRecs) parts.push_back({head, sizeof head, 0}), parts.push_back({data.data() + i * kRec, kRec, 0});
    for (size_t k = 0; k < parts.size(); k++) {
      const bool last = i == kRecs && k + 1 == parts.size();
      size_t left;
      do {
        ZSTD_outBuffer ob = {out.data(), out.size(), 0};
        left = ZSTD_compressStream2(z, &ob, &parts[k], last ? ZSTD_e_end : ZSTD_e_continue);
        ok = ok && !ZSTD_isError(left) && fwrite(out.data(), 1, ob.pos, f) == ob.pos;
      } while (ok && (last ? left != 0 : parts[k].pos < parts[k].size));
    }
  }
  if (f) ok = fclose(f) == 0 && ok;
  ZSTD_freeCCtx(z);
  return ok;
}

void BM_CapWriterVsZstd(benchmark::State &state) {
  std::vector<u8> data(kRec * kRecs);
  fill(data.data(), data.size(), 2);
  const std::string a = tmp_file("writer.zst"), b = tmp_file("zstd.zst");
  double ours = 0, peer = 0;
  bool ours_first = true;
  for (auto _ : state) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool mine = (turn == 0) == ours_first;
      const auto t0 = clk::now();
      if (mine) {
        write_ours(data, a);
      } else if (!write_zstd(data, b)) {
        state.SkipWithError("the library's stream failed");
        return;
      }
      (mine ? ours : peer) += since(t0);
    }
    ours_first = !ours_first;
  }
  const double bytes = (double)data.size() * (double)state.iterations();
  state.counters["writer_MBps"] = ours > 0 ? bytes / ours * 1e3 : 0;
  state.counters["zstd_MBps"] = peer > 0 ? bytes / peer * 1e3 : 0;
  state.counters["vs_zstd"] = ours > 0 ? peer / ours : 0;
}
BENCHMARK(BM_CapWriterVsZstd)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

}  // namespace
