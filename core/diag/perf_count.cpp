#include "core/diag/perf_count.h"

#include "core/diag/perf_int.h"

namespace {
// Plain words under atomic built-ins: the per-frame recorders are handed the table itself.
i64 g_counts[PERF_CNT_N];
}  // namespace

void perf_count(int counter) {
  if ((unsigned)counter >= PERF_CNT_N || !perf_on.load(std::memory_order_relaxed)) return;
  __atomic_fetch_add(&g_counts[counter], 1, __ATOMIC_RELAXED);
}

i64 perf_counted(int counter) {
  return (unsigned)counter < PERF_CNT_N ? __atomic_load_n(&g_counts[counter], __ATOMIC_RELAXED) : 0;
}

const volatile i64 *perf_counts(void) { return g_counts; }
