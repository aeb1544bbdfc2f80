// qgx_pool_find runs for many stream records per frame (the null back end's replay, service
// overrides): a lookup among a typical number of pools, some of them nested, hit and miss.
#include <benchmark/benchmark.h>

#include <vector>

#include "gfx/qgx/api/qgx_pool.h"

namespace {

// 200 pools of 1 MiB side by side, each holding a nested pool of 64 KiB, at made-up addresses
// (the index never touches pool storage).
std::vector<pool_t> &pools(void) {
  static std::vector<pool_t> p;
  if (p.empty()) {
    p.resize(400);
    for (int i = 0; i < 200; i++) {
      p[2 * i].mem = 0x100000000ull + (u64)i * 0x100000;
      p[2 * i].size = 0x100000;
      p[2 * i + 1].mem = p[2 * i].mem + 0x40000;
      p[2 * i + 1].size = 0x10000;
    }
    for (pool_t &q : p) qgx_pool_index_add(&q);
  }
  return p;
}

void BM_PoolFindHit(benchmark::State &st) {
  std::vector<pool_t> &p = pools();
  u64 i = 0;
  for (auto _ : st) {
    const pool_t &q = p[(i++ * 7) % p.size()];
    benchmark::DoNotOptimize(qgx_pool_find(q.mem + 0x100, 16));
  }
}
BENCHMARK(BM_PoolFindHit);

void BM_PoolFindMiss(benchmark::State &st) {
  pools();
  u64 i = 0;
  for (auto _ : st) benchmark::DoNotOptimize(qgx_pool_find(0x1000 + (i++ % 64) * 16, 16));
}
BENCHMARK(BM_PoolFindMiss);

}  // namespace
