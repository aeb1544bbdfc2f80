// Read traps against the page faults they compete with: the first touch of a read-trapped page
// (a fault, a fill past the protection, a protection change) against the first touch of fresh
// anonymous memory (a fault that maps a zero page), per page; and the cost of handing a range
// over (trapping its pages) without any touch.
#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <vector>

#include "core/memory/mem_trap.h"
#include "core/memory/memory.h"

namespace {

constexpr u64 kPage = 4096;
constexpr u64 kPages = 256;

// A committed heap range of kPages pages and GPU bytes for it; 0 when traps are unavailable.
u64 trap_range(benchmark::State &state, std::vector<u8> *src) {
  mem_init();
  u64 a = mem_layout()->heap.base;
  if (mem_set_heap_size(4ull << 20, nullptr) != 0) {
    state.SkipWithError("no heap");
    return 0;
  }
  mem_commit_range(a, kPages * kPage);
  if (!mem_trap_init()) {
    state.SkipWithError("read traps unavailable");
    return 0;
  }
  src->assign(kPages * kPage, 0x5a);
  return a;
}

void touch(u64 a) {
  for (u64 p = 0; p < kPages; ++p) benchmark::DoNotOptimize(*reinterpret_cast<volatile u8 *>(a + p * kPage));
}

void BM_read_trap_first_touch(benchmark::State &state) {
  std::vector<u8> src;
  u64 a = trap_range(state, &src);
  if (!a) return;
  for (auto _ : state) {
    state.PauseTiming();
    if (!mem_trap(a, kPages * kPage, src.data())) state.SkipWithError("trap refused");
    state.ResumeTiming();
    touch(a);
  }
  state.SetItemsProcessed((i64)(state.iterations() * kPages));
}

void BM_anonymous_first_touch(benchmark::State &state) {
  for (auto _ : state) {
    state.PauseTiming();
    void *p = mmap(nullptr, kPages * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
      state.SkipWithError("mmap failed");
      break;
    }
    state.ResumeTiming();
    touch((u64)p);
    state.PauseTiming();
    munmap(p, kPages * kPage);
    state.ResumeTiming();
  }
  state.SetItemsProcessed((i64)(state.iterations() * kPages));
}

void BM_read_trap_hand_over(benchmark::State &state) {
  std::vector<u8> src;
  u64 a = trap_range(state, &src);
  if (!a) return;
  for (auto _ : state) {
    if (!mem_trap(a, kPages * kPage, src.data())) state.SkipWithError("trap refused");
    state.PauseTiming();
    mem_untrap(a, kPages * kPage);
    state.ResumeTiming();
  }
  state.SetItemsProcessed((i64)(state.iterations() * kPages));
}

}  // namespace

BENCHMARK(BM_read_trap_first_touch);
BENCHMARK(BM_anonymous_first_touch);
BENCHMARK(BM_read_trap_hand_over);
