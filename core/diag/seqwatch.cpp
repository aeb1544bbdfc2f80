// The sequence watch is not built yet: there is no until point, the watched sequence never starts
// and no frame is probed.
// Tests stand in for it through prof_int.h.
#include "core/diag/seqwatch.h"

#include <atomic>

#include "core/diag/prof_int.h"

namespace {

std::atomic<i64> since_us{-1};
std::atomic<int> probe{0};
std::atomic<int> until_set{0};
std::atomic<u64> movie_ends{0};

}  // namespace

void seqwatch_init(void) {}
i64 seqwatch_since_us(void) { return since_us.load(std::memory_order_relaxed); }
int seqwatch_until_set(void) { return until_set.load(std::memory_order_relaxed); }
int seqwatch_probe(void) { return probe.load(std::memory_order_relaxed); }
void seqwatch_movie_end(void) { movie_ends.fetch_add(1, std::memory_order_relaxed); }
u64 seqwatch_movie_ends(void) { return movie_ends.load(std::memory_order_relaxed); }

void seqwatch_test_until(int set) { until_set.store(set, std::memory_order_relaxed); }

void seqwatch_test_set(i64 us, int probing) {
  since_us.store(us, std::memory_order_relaxed);
  probe.store(probing, std::memory_order_relaxed);
}
