// Costs of the platform's synchronisation, fibers, clock and interruption.
#include <benchmark/benchmark.h>

#include <atomic>

#include "platform/platform.h"

namespace {

void BM_MutexLockUnlock(benchmark::State &state) {
  PlatMutex m{};
  for (auto _ : state) {
    plat_mutex_lock(&m);
    plat_mutex_unlock(&m);
  }
}
BENCHMARK(BM_MutexLockUnlock);

void BM_MutexSharedLockUnlock(benchmark::State &state) {
  PlatMutex m{};
  for (auto _ : state) {
    plat_mutex_lock_shared(&m);
    plat_mutex_unlock_shared(&m);
  }
}
BENCHMARK(BM_MutexSharedLockUnlock);

void BM_RMutexLockUnlock(benchmark::State &state) {
  PlatRMutex m{};
  for (auto _ : state) {
    plat_rmutex_lock(&m);
    plat_rmutex_unlock(&m);
  }
}
BENCHMARK(BM_RMutexLockUnlock);

struct Bounce {
  PlatFiber *main, *fiber;
};

// The loop has no exit: each switch in resumes behind the previous switch out and goes straight
// back to b->main, so one fiber serves every iteration and is freed while suspended.
void bounce(void *p) {
  Bounce *b = static_cast<Bounce *>(p);
  for (;;) plat_fiber_switch(b->main);
}

// One iteration is a round trip: two switches.
void BM_FiberSwitchRoundTrip(benchmark::State &state) {
  Bounce b;
  // Set before the first switch into the fiber, because bounce reads b->main as soon as it runs.
  b.main = plat_fiber_self();
  b.fiber = plat_fiber_new(64 << 10, bounce, &b);
  for (auto _ : state) plat_fiber_switch(b.fiber);
  // Counts both directions, so 1000 iterations are reported as 2000 items and the rate is per
  // switch.
  state.SetItemsProcessed(2 * state.iterations());
  plat_fiber_free(b.fiber);
  plat_fiber_unself();
}
BENCHMARK(BM_FiberSwitchRoundTrip);

void BM_NowNs(benchmark::State &state) {
  for (auto _ : state) benchmark::DoNotOptimize(plat_now_ns());
}
BENCHMARK(BM_NowNs);

struct Spinner {
  std::atomic<PlatIntr *> h{nullptr};
  std::atomic<int> quit{0};
};

void spin(void *p) {
  Spinner *s = static_cast<Spinner *>(p);
  // Publishing the handle also tells BM_IntrRoundTrip, which yields until h is non-null, that this
  // thread is running.
  s->h.store(plat_intr_self());
  while (!s->quit.load(std::memory_order_relaxed)) {
  }
}

// Stop a spinning thread, read its registers, let it go on.
void BM_IntrRoundTrip(benchmark::State &state) {
  Spinner s;
  PlatThread *t = plat_thread_new(spin, &s, "spinner");
  while (!s.h.load()) plat_yield();
  u64 rip, rsp, failed = 0;
  for (auto _ : state) {
    if (!plat_intr_stop(s.h, &rip, &rsp)) {
      // A failed stop skips the resume, so such an iteration adds one to the counter.
      failed++;
      continue;
    }
    if (!plat_intr_resume(s.h, 0)) failed++;
  }
  s.quit = 1;
  // The join comes before the handle is freed and before s, which spin reads, leaves the stack.
  plat_thread_join(t);
  plat_intr_free(s.h);
  state.counters["failed"] = (double)failed;
}
BENCHMARK(BM_IntrRoundTrip)->UseRealTime();

}  // namespace
