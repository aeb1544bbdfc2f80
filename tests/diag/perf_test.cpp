// The performance meter counts spans only for the game's main thread and its render thread.
#include <gtest/gtest.h>

#include <thread>

#include "core/diag/perf_int.h"
#include "platform/plat_clock.h"

namespace {

class Perf : public testing::Test {
 protected:
  void SetUp() override { perf_reset(); }
  void TearDown() override { perf_reset(); }
};

// A span that certainly took time: its start lies 5 ms in the past.
u64 started_earlier(void) { return plat_now_ns() - 5000000; }

TEST_F(Perf, OnlyTheMainAndRenderThreadsCount) {
  perf_end(PERF_PACE, started_earlier());
  EXPECT_EQ(perf_total_ns(PERF_PACE), 0u) << "no thread is known yet";
  perf_main_thread();
  perf_end(PERF_PACE, started_earlier());
  const u64 after_main = perf_total_ns(PERF_PACE);
  EXPECT_GE(after_main, 5000000u);
  std::thread([] { perf_end(PERF_PACE, started_earlier()); }).join();
  EXPECT_EQ(perf_total_ns(PERF_PACE), after_main) << "another thread's span";
  std::thread([] {
    perf_present(1);  // this thread presents: it is the render thread now
    perf_end(PERF_FENCE, started_earlier());
  }).join();
  EXPECT_GE(perf_total_ns(PERF_FENCE), 5000000u);
}

TEST_F(Perf, PresentStartsANewFrameButKeepsTheTotal) {
  perf_main_thread();
  perf_end(PERF_TEX, started_earlier());
  EXPECT_EQ(perf_frame_ns(PERF_TEX), perf_total_ns(PERF_TEX));
  perf_present(2);
  EXPECT_EQ(perf_frame_ns(PERF_TEX), 0u);
  EXPECT_GE(perf_total_ns(PERF_TEX), 5000000u);
}

TEST_F(Perf, ZeroStartAndUnknownKindsAreIgnored) {
  perf_main_thread();
  perf_end(PERF_PACE, 0);
  perf_end(PERF_KINDS_, started_earlier());
  perf_end(-1, started_earlier());
  for (int k = 0; k < PERF_KINDS_; ++k) EXPECT_EQ(perf_total_ns(k), 0u) << k;
}

}  // namespace
