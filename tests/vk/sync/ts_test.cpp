// GPU timestamps of parts: busy time as the union of the intervals, the wrap of a narrow counter,
// and nothing at all while timing is not wanted.
#include "gfx/vk/sync/vk_ts.h"

#include <ostream>

#include "gfx/vk/sync/vk_ts_int.h"
#include "tests/vk/sync/sync_world.h"

namespace {

struct CountCase {
  const char *name;
  u64 start, end;
  u32 bits;
  u64 last_before;
  bool usable;
  u64 ticks;
  u64 last_after;
};
void PrintTo(const CountCase &c, std::ostream *os) { *os << c.name; }

constexpr u64 k36 = (1ull << 36) - 1;

const CountCase kCounts[] = {
    {"AfterTheLastEnd", 100, 200, 64, 50, true, 100, 200},
    {"OverlapAddsOnlyTheRest", 150, 260, 64, 200, true, 60, 260},
    {"WhollyCoveredAddsNothing", 120, 180, 64, 200, true, 0, 200},
    {"EndBelowStartIsMissed", 300, 250, 64, 0, false, 0, 0},
    {"MaskedBeforeCompared", (5ull << 36) | 10, (5ull << 36) | 30, 36, 0, true, 20, 30},
    {"NarrowEndBelowStartIsMissed", k36 - 5, (1ull << 36) + 5, 36, 0, false, 0, 0},
    // The counter wrapped: the last end is from before it and must not swallow the new interval.
    {"WrapForgetsTheOldEnd", 10, 40, 36, k36 - 100, true, 30, 40},
    {"JustUnderHalfIsNoWrap", k36 / 2 + 10, k36 / 2 + 50, 36, k36 - 5, true, 0, k36 - 5},
    {"SixtyFourBitsNeverWrap", 10, 40, 64, ~0ull - 100, true, 0, ~0ull - 100},
};

class TsCount : public ::testing::TestWithParam<CountCase> {};

}  // namespace

TEST_P(TsCount, AddsTheUnionOfIntervals) {
  const CountCase &c = GetParam();
  u64 last = c.last_before, ticks = 99;
  EXPECT_EQ(ts_count(c.start, c.end, ts_mask_of(c.bits), &last, &ticks), c.usable);
  if (c.usable) {
    EXPECT_EQ(ticks, c.ticks);
    EXPECT_EQ(last, c.last_after);
  } else {
    EXPECT_EQ(last, c.last_before);
  }
}
INSTANTIATE_TEST_SUITE_P(Pairs, TsCount, ::testing::ValuesIn(kCounts),
                         [](const auto &info) { return std::string(info.param.name); });

// Two overlapping parts in a row add their union, not their sum.
TEST(TsCountRun, OverlappingPartsAddTheirUnion) {
  u64 last = 0, t1 = 0, t2 = 0;
  ASSERT_TRUE(ts_count(1000, 1600, ~0ull, &last, &t1));
  ASSERT_TRUE(ts_count(1400, 2000, ~0ull, &last, &t2));
  EXPECT_EQ(t1 + t2, 1000u);
}

namespace {

std::atomic<int> timing;
int timing_wanted() { return timing.load(); }
u32 record_something(VkCommandBuffer, const u64 *, int, u64) { return 1; }

class Timestamps : public SyncWorld {
 protected:
  virtual int wanted() { return 0; }
  void hooks() override {
    timing = wanted();
    vk_hooks.perf_gpu_timing = timing_wanted;
    vk_hooks.exec_record = record_something;
  }
  void TearDown() override {
    SyncWorld::TearDown();
    vk_ts_test_valid_bits(-1);
  }
  static u64 submit_n(int n) {
    u64 v = 0;
    for (int i = 0; i < n; i++) v = vk_sync_submit(nullptr, 0);
    EXPECT_TRUE(vk_sync_fence_wait(v, ~0ull));
    return v;
  }
};
class TimestampsOn : public Timestamps {
  int wanted() override { return 1; }
};
class NoTimestampBits : public Timestamps {
  int wanted() override {
    vk_ts_test_valid_bits(0);
    return 0;  // wanted from inside the test, where the log is read
  }
};

}  // namespace

// Without timing nothing is set up, no pair is opened and no part is counted.
TEST_F(Timestamps, OffWritesNoQuery) {
  submit_n(3);
  EXPECT_EQ(vk_ts_open(VK_NULL_HANDLE), -1);  // the null buffer would fault if it were written
  EXPECT_EQ(vk_ts_test_state(), 0);
  PerfGpu g;
  gpu_stats(&g);
  EXPECT_EQ(g.have_gpu, 0);
  EXPECT_EQ(g.gpu_parts, 0u);
  EXPECT_EQ(g.gpu_missed, 0u);
}

// With timing each submitted part is read once its value is reached.
TEST_F(TimestampsOn, EveryPartIsRead) {
  PerfGpu g;
  gpu_stats(&g);  // from zero
  submit_n(3);
  gpu_stats(&g);
  EXPECT_EQ(g.have_gpu, 1);
  EXPECT_EQ(g.gpu_parts + g.gpu_missed, 3u);
  EXPECT_EQ(g.gpu_missed, 0u);
}

// A queue without timestamp bits says so once and never times.
TEST_F(NoTimestampBits, LogsOnceAndNeverTimes) {
  const std::string out = logged([] {
    timing = 1;
    submit_n(3);
    EXPECT_EQ(vk_ts_open(VK_NULL_HANDLE), -1);
  });
  EXPECT_EQ(count(out, "vk: no GPU timestamps on this queue (valid bits 0, period"), 1) << out;
  EXPECT_EQ(vk_ts_test_state(), -1);
  PerfGpu g;
  gpu_stats(&g);
  EXPECT_EQ(g.gpu_parts, 0u);
}
