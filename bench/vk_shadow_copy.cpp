// Shadow copy-in: a sync of a 64 MiB shadowed pool of which 1 %, 10 % or 100 % of the pages were
// written since the previous sync (write-watch query, stamps, copy of the written pages into the
// shadow), against a memcpy of the same pages. Counters: both rates over the written bytes and
// their ratio (above 1: the sync copies faster than the memcpy).
// Argument: the written share in tenths of a percent (10, 100, 1000).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/memory/memory.h"
#include "gfx/vk/mem/pool/vk_pool_int.h"
#include "gfx/vk/mem/shadow/shadow_int.h"
#include "platform/plat_clock.h"

namespace {

constexpr u64 kPool = 64ull << 20;
constexpr u64 kPage = 4096;

// The guest heap holding the pool (other benchmarks of the process size it too).
u64 pool_base(void) {
  mem_init();
  if (mem_set_heap_size(kPool, nullptr) != 0) return 0;
  const u64 base = mem_layout()->heap.base;
  mem_commit_range(base, kPool);
  return base;
}

// A shadowed pool made by hand: the shadow is plain host memory (coherent: snc 0), filled with
// the guest bytes, up to date at the current generation.
PoolRec shadowed(u64 base, u8 *shadow) {
  PoolRec r{};
  r.kind = POOL_IMPORT;
  r.lo = r.import_lo = base;
  r.size = kPool;
  r.import_hi = base + kPool;
  r.smap = shadow;
  memcpy(shadow, (const void *)(uintptr_t)base, kPool);
  u64 pages[1024];
  while (mem_written_pages(base, kPool, pages, 1024) == 1024) {
  }
  gen_lock_x();
  r.sgen = gen_now_get();
  plat_mutex_unlock(&gen_lock);
  return r;
}

void sync_one(PoolRec *r, u64 *fence) NO_THREAD_SAFETY_ANALYSIS {
  plat_mutex_lock(&shadow_lock);
  ++*fence;
  sync_pools(&r, 1, *fence, *fence);
  plat_mutex_unlock(&shadow_lock);
}

void BM_ShadowCopyIn(benchmark::State &state) {
  const u64 base = pool_base();
  if (!base) return state.SkipWithError("no guest heap");
  const u64 every = 1000 / (u64)state.range(0);  // one page in every `every` is written
  std::vector<u64> pages;
  for (u64 a = base; a < base + kPool; a += every * kPage) pages.push_back(a);
  u8 *shadow = (u8 *)aligned_alloc(kPage, kPool);
  u8 *dst = (u8 *)aligned_alloc(kPage, kPool);
  memset(dst, 0, kPool);
  PoolRec r = shadowed(base, shadow);
  u64 fence = 0;
  u8 v = 0;
  u64 sync_ns = 0, copy_ns = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++v;
    for (u64 a : pages) *(volatile u8 *)(uintptr_t)(a + (a >> 12) % kPage) = v;
    state.ResumeTiming();
    u64 t0 = plat_now_ns();
    sync_one(&r, &fence);
    u64 t1 = plat_now_ns();
    sync_ns += t1 - t0;
    state.PauseTiming();
    const u64 a = pages[pages.size() / 2];
    if (shadow[a - base + (a >> 12) % kPage] != v) {
      state.SkipWithError("the sync did not copy a written page into the shadow (shadow storage not built?)");
      break;
    }
    t0 = plat_now_ns();
    benchmark::DoNotOptimize(dst);
    for (u64 p : pages) memcpy(dst + (p - base), (const void *)(uintptr_t)p, kPage);
    benchmark::DoNotOptimize(dst);
    benchmark::ClobberMemory();
    copy_ns += plat_now_ns() - t0;
    state.ResumeTiming();
  }
  const double mb = (double)(pages.size() * kPage) * (double)state.iterations() / 1e6;
  if (sync_ns && copy_ns) {
    state.counters["sync_MB/s"] = mb / (sync_ns / 1e9);
    state.counters["memcpy_MB/s"] = mb / (copy_ns / 1e9);
    state.counters["sync_vs_memcpy"] = (double)copy_ns / (double)sync_ns;
  }
  char label[64];
  snprintf(label, sizeof label, "%.1f%% of 64 MiB written", state.range(0) / 10.0);
  state.SetLabel(label);
  free(shadow);
  free(dst);
}

}  // namespace

BENCHMARK(BM_ShadowCopyIn)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
