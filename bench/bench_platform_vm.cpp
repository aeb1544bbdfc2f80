// Write watch and page-state queries, for each write-watch back end: the first write to a
// watched page after a reset, the reset itself, and queries over large ranges.
#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <vector>

#include "platform/plat_vm.h"

namespace {

constexpr u64 kPage = 4096;

// A committed, write-watched range of pages under back end b (which the caller checked), or 0.
u64 watched(int b, u64 pages) {
  if (!plat_mem_watch_force(b)) return 0;
  for (int i = 0; i < 16; i++) {
    void *p = mmap(nullptr, pages * kPage + (2 << 20), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return 0;
    munmap(p, pages * kPage + (2 << 20));
    u64 a = ((u64)p + (2 << 20) - 1) & ~(u64)((2 << 20) - 1);
    if (plat_mem_reserve(a, pages * kPage, 1)) return plat_mem_commit(a, pages * kPage) ? a : 0;
  }
  return 0;
}

bool usable(benchmark::State &state, int b) {
  if (const char *why = plat_mem_watch_unavailable(b)) {
    state.SkipWithError(why);
    return false;
  }
  return true;
}

// A counter of the time per unit, for units processed in every iteration.
benchmark::Counter time_per(double units) {
  return benchmark::Counter(units, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void write_pages(u64 a, u64 pages, u64 step) {
  for (u64 p = 0; p < pages; p += step) ((volatile u8 *)a)[p * kPage] = (u8)p;
}

// The cost of the first write into each page after a reset.
void BM_FirstWrite(benchmark::State &state) {
  int b = (int)state.range(0);
  if (!usable(state, b)) return;
  const u64 pages = 1024;
  u64 a = watched(b, pages);
  std::vector<u64> out(pages);
  write_pages(a, pages, 1);  // populated: only the watch is measured
  for (auto _ : state) {
    state.PauseTiming();
    i64 k = plat_mem_written(a, pages * kPage, out.data(), pages, 1);
    state.ResumeTiming();
    if (k < 0) {
      state.SkipWithError("the write-watch query failed");
      break;
    }
    write_pages(a, pages, 1);
  }
  state.counters["per_page"] = time_per((double)pages);
}

// The cost of a query with reset, per page written since the previous one (range(1): every
// range(1)-th page written).
void BM_Reset(benchmark::State &state) {
  int b = (int)state.range(0);
  u64 step = (u64)state.range(1);
  if (!usable(state, b)) return;
  const u64 pages = 1024;
  u64 a = watched(b, pages);
  std::vector<u64> out(pages);
  for (auto _ : state) {
    state.PauseTiming();
    write_pages(a, pages, step);
    state.ResumeTiming();
    benchmark::DoNotOptimize(plat_mem_written(a, pages * kPage, out.data(), pages, 1));
  }
  state.counters["per_page"] = time_per((double)(pages / step));
}

// A query without reset over 64 MiB in which every 16th page was written.
void BM_QueryWritten(benchmark::State &state) {
  int b = (int)state.range(0);
  if (!usable(state, b)) return;
  const u64 pages = 16384;
  u64 a = watched(b, pages);
  std::vector<u64> out(pages);
  write_pages(a, pages, 16);
  for (auto _ : state) {
    benchmark::DoNotOptimize(plat_mem_written(a, pages * kPage, out.data(), pages, 0));
  }
  state.counters["per_MiB"] = time_per(pages * kPage / (1 << 20));
}

// plat_mem_state over 64 MiB of one state.
void BM_QueryState(benchmark::State &state) {
  int b = (int)state.range(0);
  if (!usable(state, b)) return;
  const u64 pages = 16384;
  u64 a = watched(b, pages);
  u64 end = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(plat_mem_state(a, a + pages * kPage, &end));
  }
  state.counters["per_MiB"] = time_per(pages * kPage / (1 << 20));
}

}  // namespace

BENCHMARK(BM_FirstWrite)->Arg(PLAT_WATCH_TRAP)->Arg(PLAT_WATCH_KERNEL);
BENCHMARK(BM_Reset)->ArgsProduct({{PLAT_WATCH_TRAP, PLAT_WATCH_KERNEL}, {1, 16}});
BENCHMARK(BM_QueryWritten)->Arg(PLAT_WATCH_TRAP)->Arg(PLAT_WATCH_KERNEL);
BENCHMARK(BM_QueryState)->Arg(PLAT_WATCH_TRAP)->Arg(PLAT_WATCH_KERNEL);
