// Merge-back of a GPU write into guest memory, byte-wise and run-wise, on the merge probe's change
// patterns, against a plain memcpy of the same bytes: rates of both and their ratio as counters.
// Arguments: pattern, size, run-wise, CPU wins (with CPU changes in the guest bytes).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gfx/vk/mem/shadow/vk_merge_int.h"
#include "probes/merge_probe_int.h"

namespace {

double secs_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_MergeBack(benchmark::State &state) {
  int pat = (int)state.range(0), runs = (int)state.range(2), cw = (int)state.range(3);
  u64 n = (u64)state.range(1);
  MergeRng rng;
  std::vector<u8> base(n), s(n), guest(n);
  merge_pat_make(rng, pat, n, cw, base.data(), s.data(), guest.data());
  u8 *blk = static_cast<u8 *>(aligned_alloc(4096, (n + 4095) / 4096 * 4096));
  u8 *dst = static_cast<u8 *>(aligned_alloc(4096, (n + 4095) / 4096 * 4096));
  double t_merge = 0, t_copy = 0;
  for (auto _ : state) {
    memcpy(blk, guest.data(), n);  // the guest bytes as the CPU left them
    auto t0 = std::chrono::steady_clock::now();
    MergeStat st;
    u64 c = runs ? merge_back_runs((u64)blk, n, s.data(), base.data(), nullptr, cw, &st)
                 : merge_back_bytes((u64)blk, n, s.data(), base.data(), nullptr, cw, &st);
    double tm = secs_since(t0);
    benchmark::DoNotOptimize(c);
    t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(dst);
    memcpy(dst, s.data(), n);
    benchmark::DoNotOptimize(dst);
    benchmark::ClobberMemory();
    double tc = secs_since(t0);
    t_merge += tm;
    t_copy += tc;
    state.SetIterationTime(tm);
  }
  double mb = (double)n * (double)state.iterations() / 1e6;
  state.counters["merge_MB/s"] = t_merge > 0 ? mb / t_merge : 0;
  state.counters["memcpy_MB/s"] = t_copy > 0 ? mb / t_copy : 0;
  // Above 1: the merge-back is faster than copying the whole range.
  state.counters["merge_vs_memcpy"] = t_merge > 0 ? t_copy / t_merge : 0;
  state.SetLabel(merge_pat_name(pat));
  free(blk);
  free(dst);
}

void args(benchmark::internal::Benchmark *b) {
  for (int pat = 0; pat < PAT_N; ++pat)
    for (i64 n : {45056, 4194304})
      for (int runs = 0; runs < 2; ++runs)
        for (int cw = 0; cw < 2; ++cw) b->Args({pat, n, runs, cw});
}

}  // namespace

BENCHMARK(BM_MergeBack)->Apply(args)->UseManualTime();
