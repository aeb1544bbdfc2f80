// The graphics side's byte-key hash map against std::unordered_map with the same 8-byte keys
// (addresses and serial numbers are its common keys), at 10^5 and 10^6 entries. Items per second
// is the figure to compare: get looks every key up once in a shuffled order, put fills an empty
// map, del empties a full one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <unordered_map>
#include <vector>

#include "gfx/qgx/api/qgx_hmap.h"

namespace {

// n distinct keys, spread like heap addresses: 16-byte aligned, random high bits.
std::vector<u64> make_keys(size_t n) {
  std::mt19937_64 rng(42);
  std::vector<u64> keys;
  keys.reserve(n);
  std::unordered_map<u64, int> seen;
  while (keys.size() < n) {
    u64 k = (rng() & 0x0000FFFFFFFFFFF0ull) | 0x10;
    if (seen.emplace(k, 0).second) keys.push_back(k);
  }
  return keys;
}

// The same keys in another order, for lookups and deletions that do not follow insertion.
std::vector<u64> shuffled(std::vector<u64> keys) {
  std::shuffle(keys.begin(), keys.end(), std::mt19937_64(7));
  return keys;
}

void *val(u64 k) { return (void *)(uintptr_t)(k | 1); }

struct Hmap {
  qgx_hmap m{};
  Hmap() { qgx_hm_init(&m, 8); }
  ~Hmap() {
    free(m.keys);
    free(m.vals);
  }
};

void fill(qgx_hmap *m, const std::vector<u64> &keys) {
  for (u64 k : keys) qgx_hm_put(m, &k, val(k));
}

void BM_HmapGet(benchmark::State &state) {
  const std::vector<u64> keys = make_keys((size_t)state.range(0));
  const std::vector<u64> order = shuffled(keys);
  Hmap h;
  fill(&h.m, keys);
  for (auto _ : state)
    for (u64 k : order) benchmark::DoNotOptimize(qgx_hm_get(&h.m, &k));
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_HmapGet)->Arg(100000)->Arg(1000000);

void BM_UnorderedMapGet(benchmark::State &state) {
  const std::vector<u64> keys = make_keys((size_t)state.range(0));
  const std::vector<u64> order = shuffled(keys);
  std::unordered_map<u64, void *> m;
  for (u64 k : keys) m[k] = val(k);
  for (auto _ : state)
    for (u64 k : order) benchmark::DoNotOptimize(m.find(k)->second);
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_UnorderedMapGet)->Arg(100000)->Arg(1000000);

// Growth from an empty map is part of the cost, as it is for the map's users.
void BM_HmapPut(benchmark::State &state) {
  const std::vector<u64> keys = make_keys((size_t)state.range(0));
  for (auto _ : state) {
    Hmap h;
    fill(&h.m, keys);
    benchmark::DoNotOptimize(h.m.n);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_HmapPut)->Arg(100000)->Arg(1000000);

void BM_UnorderedMapPut(benchmark::State &state) {
  const std::vector<u64> keys = make_keys((size_t)state.range(0));
  for (auto _ : state) {
    std::unordered_map<u64, void *> m;
    for (u64 k : keys) m[k] = val(k);
    benchmark::DoNotOptimize(m.size());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_UnorderedMapPut)->Arg(100000)->Arg(1000000);

// Deletion of every key in a shuffled order; the filling is not timed.
void BM_HmapDel(benchmark::State &state) {
  const std::vector<u64> keys = make_keys((size_t)state.range(0));
  const std::vector<u64> order = shuffled(keys);
  for (auto _ : state) {
    state.PauseTiming();
    {
      Hmap h;
      fill(&h.m, keys);
      state.ResumeTiming();
      for (u64 k : order) benchmark::DoNotOptimize(qgx_hm_del(&h.m, &k));
      state.PauseTiming();  // the arrays are freed untimed
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_HmapDel)->Arg(100000)->Arg(1000000);

void BM_UnorderedMapDel(benchmark::State &state) {
  const std::vector<u64> keys = make_keys((size_t)state.range(0));
  const std::vector<u64> order = shuffled(keys);
  for (auto _ : state) {
    state.PauseTiming();
    {
      std::unordered_map<u64, void *> m;
      for (u64 k : keys) m[k] = val(k);
      state.ResumeTiming();
      for (u64 k : order) benchmark::DoNotOptimize(m.erase(k));
      state.PauseTiming();  // the emptied table is freed untimed
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_UnorderedMapDel)->Arg(100000)->Arg(1000000);

}  // namespace
