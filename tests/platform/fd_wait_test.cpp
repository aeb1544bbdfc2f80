// A wait on descriptors keeps its deadline when signals cut it short: a thread stopped every
// millisecond while it waits still comes back when its time is up, not later (a wait that
// started over with its whole time would never end) and not with an error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/plat_fd.h"
#include "platform/plat_sample.h"
#include "tests/platform/thread_test_util.h"

namespace {

TEST(FdWait, AWaitInterruptedOverAndOverEndsOnTime) {
  constexpr int WAIT_MS = 200;
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  std::atomic<u32> tid{0};
  std::atomic<int> result{-5};
  std::atomic<u64> took{0};
  std::thread waiter([&] {
    tid = test_tid();
    int ready = 0;
    const u64 t0 = plat_now_ns();
    result = plat_fd_wait(&p[0], 1, WAIT_MS, &ready);
    took = plat_now_ns() - t0;
  });
  ASSERT_TRUE(eventually([&] { return tid.load() != 0; }));
  PlatIntr *h = plat_intr_of(tid.load());
  ASSERT_NE(h, nullptr);
  int stops = 0;
  const u64 give_up = plat_now_ns() + 30000000000ull;
  while (took.load() == 0 && plat_now_ns() < give_up) {
    PlatIntrRegs r;
    if (plat_intr_stop_regs(h, 10000000, &r)) {
      ++stops;
      EXPECT_EQ(plat_intr_resume(h, 0), 1);
    }
    plat_sleep_ms(1);
  }
  waiter.join();
  plat_intr_free(h);
  EXPECT_GT(stops, 5);
  EXPECT_EQ(result.load(), 0) << "nothing was written: the wait times out";
  EXPECT_GE(took.load(), (u64)WAIT_MS * 1000000ull);
  EXPECT_LT(took.load(), 10000000000ull);
  close(p[0]);
  close(p[1]);
}

}  // namespace
