// Readers share a fusion's lock while the feeder writes: every read is a consistent run of the
// newest samples.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "input/input_motion_int.h"

namespace {

TEST(MotionConcurrency, ReadersSeeWholeNewestFirstRunsWhileFed) {
  MotionFusion *m = motion_new();
  constexpr int kSamples = 20000;
  constexpr uint64_t kStep = 4000000;
  std::atomic<bool> done{false};
  std::atomic<int> bad{0}, reads{0};

  std::vector<std::thread> readers;
  for (int r = 0; r < 4; r++)
    readers.emplace_back([&] {
      MotionState out[MOTION_RING];
      do {
        // A read clock far ahead would see every sample as stale; one far behind sees them all.
        int n = motion_read(m, out, MOTION_RING, 0);
        for (int i = 0; i < n; i++) {
          if (i && out[i].sampling != out[i - 1].sampling - 1) bad++;
          if (out[i].delta_ns != (int64_t)kStep && out[i].sampling != 1) bad++;
          for (float v : out[i].dir)
            if (!std::isfinite(v)) bad++;
        }
        reads++;
      } while (!done.load());
    });
  const double acc[3] = {0, 0, -1}, gyro[3] = {0.5, 1.0, 2.0};
  for (int i = 1; i <= kSamples; i++) {
    motion_feed(m, acc, gyro, i * kStep);
    if (i % 5000 == 0) motion_restart(m);
  }
  done = true;
  for (std::thread &t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(reads.load(), 0);
  MotionState last;
  ASSERT_EQ(motion_read(m, &last, 1, kSamples * kStep), 1);
  EXPECT_EQ(last.sampling, kSamples);
}

}  // namespace
