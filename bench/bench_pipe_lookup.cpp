// A pipeline lookup as a draw makes it: the 440-byte graphics key hashed, then found in the
// registry's table under the registry lock; beside it std::unordered_map over the same keys with
// the same hash under the same kind of lock. 4096 entries, looked up in a shuffled order, from 1
// and 4 threads. Items per second is the figure to compare; BM_PipeLookupRatio runs both in
// alternating batches on the same keys and prints map time / registry time as x_map.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <unordered_map>
#include <vector>

#include "gfx/vk/pipe/reg/pipe_int.h"

namespace {

constexpr size_t kEntries = 4096;

struct KeyBytes {
  GKey k;
  bool operator==(const KeyBytes &o) const { return memcmp(&k, &o.k, sizeof k) == 0; }
};
struct KeyHash {
  size_t operator()(const KeyBytes &b) const { return (size_t)key_hash(&b.k, sizeof b.k); }
};

// Keys that differ the way draws differ: shaders, targets, blending, vertex layouts.
std::vector<KeyBytes> make_keys() {
  std::mt19937_64 rng(42);
  static u64 shaders[64];
  std::vector<KeyBytes> keys(kEntries);
  for (size_t i = 0; i < kEntries; ++i) {
    GKey &k = keys[i].k;
    memset(&k, 0, sizeof k);
    k.vs = reinterpret_cast<GfxShader *>(&shaders[i % 64]);
    k.fs = reinterpret_cast<GfxShader *>(&shaders[(i / 64) % 64]);
    k.n_color = (u8)(1 + rng() % 4);
    for (int t = 0; t < k.n_color; ++t) k.color[t] = 37 + (u32)(rng() % 8);
    k.depth = (rng() & 1) ? 126 : 0;
    k.samples = 1;
    k.topo_class = 2;
    for (int l = 0; l < 4; ++l) {
      k.attr_fmt[l] = 100 + (u32)(rng() % 10);
      k.attr_off[l] = (u32)(l * 16);
    }
    k.rate[0] = 1;
  }
  return keys;
}

struct World {
  std::vector<KeyBytes> keys = make_keys();
  std::vector<u32> order;
  std::unordered_map<KeyBytes, Pipe *, KeyHash> map;
  PlatMutex map_lock;
  World() {
    order.resize(kEntries);
    for (u32 i = 0; i < kEntries; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937_64(7));
    plat_mutex_lock(&g_pipe.lock);
    for (const KeyBytes &b : keys) {
      Pipe *p = pipe_add(&b.k, sizeof b.k, key_hash(&b.k, sizeof b.k), VK_NULL_HANDLE, nullptr, nullptr,
                         VK_PIPELINE_BIND_POINT_GRAPHICS, 0);
      map.emplace(b, p);
    }
    plat_mutex_unlock(&g_pipe.lock);
  }
};

World &world() {
  static World w;
  return w;
}

void BM_PipeLookupRegistry(benchmark::State &state) {
  World &w = world();
  size_t at = (size_t)state.thread_index() * 997;
  for (auto _ : state) {
    const GKey &k = w.keys[w.order[at++ % kEntries]].k;
    const u64 h = key_hash(&k, sizeof k);
    plat_mutex_lock(&g_pipe.lock);
    Pipe *p = pipe_find(&k, sizeof k, h);
    plat_mutex_unlock(&g_pipe.lock);
    benchmark::DoNotOptimize(p);
  }
  state.SetItemsProcessed((int64_t)state.iterations());
}

void BM_PipeLookupUnorderedMap(benchmark::State &state) {
  World &w = world();
  size_t at = (size_t)state.thread_index() * 997;
  for (auto _ : state) {
    const KeyBytes &k = w.keys[w.order[at++ % kEntries]];
    plat_mutex_lock(&w.map_lock);
    auto it = w.map.find(k);
    Pipe *p = it == w.map.end() ? nullptr : it->second;
    plat_mutex_unlock(&w.map_lock);
    benchmark::DoNotOptimize(p);
  }
  state.SetItemsProcessed((int64_t)state.iterations());
}

// Both lookups in alternating batches of 256 keys, each batch timed on its own.
void BM_PipeLookupRatio(benchmark::State &state) {
  using clk = std::chrono::steady_clock;
  World &w = world();
  size_t at = (size_t)state.thread_index() * 997;
  double reg_ns = 0, map_ns = 0;
  for (auto _ : state) {
    const size_t start = at;
    auto t0 = clk::now();
    for (int i = 0; i < 256; ++i) {
      const GKey &k = w.keys[w.order[at++ % kEntries]].k;
      const u64 h = key_hash(&k, sizeof k);
      plat_mutex_lock(&g_pipe.lock);
      Pipe *p = pipe_find(&k, sizeof k, h);
      plat_mutex_unlock(&g_pipe.lock);
      benchmark::DoNotOptimize(p);
    }
    auto t1 = clk::now();
    at = start;
    for (int i = 0; i < 256; ++i) {
      const KeyBytes &k = w.keys[w.order[at++ % kEntries]];
      plat_mutex_lock(&w.map_lock);
      auto it = w.map.find(k);
      Pipe *p = it == w.map.end() ? nullptr : it->second;
      plat_mutex_unlock(&w.map_lock);
      benchmark::DoNotOptimize(p);
    }
    auto t2 = clk::now();
    reg_ns += (double)std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count();
    map_ns += (double)std::chrono::duration_cast<std::chrono::nanoseconds>(t2 - t1).count();
  }
  const double n = (double)state.iterations() * 256;
  state.counters["registry_ns"] = benchmark::Counter(n > 0 ? reg_ns / n : 0, benchmark::Counter::kAvgThreads);
  state.counters["map_ns"] = benchmark::Counter(n > 0 ? map_ns / n : 0, benchmark::Counter::kAvgThreads);
  state.counters["x_map"] = benchmark::Counter(reg_ns > 0 ? map_ns / reg_ns : 0, benchmark::Counter::kAvgThreads);
}

BENCHMARK(BM_PipeLookupRegistry)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_PipeLookupUnorderedMap)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_PipeLookupRatio)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace
