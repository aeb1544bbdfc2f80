#include "core/diag/perf_count.h"

#include <atomic>

namespace {
std::atomic<u64> g_counts[PERF_CNT_KINDS_];
}

void perf_count(int counter) {
  if (counter >= 0 && counter < PERF_CNT_KINDS_) g_counts[counter].fetch_add(1, std::memory_order_relaxed);
}

u64 perf_counted(int counter) {
  return counter >= 0 && counter < PERF_CNT_KINDS_ ? g_counts[counter].load(std::memory_order_relaxed) : 0;
}
