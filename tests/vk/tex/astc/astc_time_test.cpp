// GPU timings of the decodes: only with KZV_ASTC_TIME (or when switched on), summed per block
// size from timestamp pairs read back without waiting, with the largest decode's line.
#include <gtest/gtest.h>

#include "gfx/qgx/tex/qgx_tex.h"
#include "tests/vk/tex/astc/astc_world.h"

namespace {

// Gives the timing tests one decode of known size. record() waits for the GPU, so the timestamps
// are there for the next query and the image can be dropped at once.
class AstcTime : public AstcWorld {
 protected:
  // A 1024x1024 decode of 8x8 blocks (1.05 M texels, one chunk).
  int decode(void) {
    Tex *dst = image(QGX_FORMAT_RGBA8, 1024, 1024);
    if (!dst) return 0;
    const int ok = record(buffer_of(std::vector<u8>(128 * 128 * 16, 0)), {astc_region(0, 1024, 1024)}, 8, 8, false,
                          dst->pub.image, 0);
    drop(dst);
    return ok;
  }
};

TEST_F(AstcTime, TimedDecodesAddUpPerBlockSizeAndTheLargestIsSaid) {
  start({{"KZV_ASTC_TIME", "1"}});
  ASSERT_EQ(decode(), 1);
  u64 texels = 0, calls = 0;
  double us = -1;
  // Asking for the totals also collects the finished timestamps, so the line about the largest
  // decode appears inside this call. us starts at -1 to show that it was written.
  std::string log = logged([&] { EXPECT_EQ(vk_astc_time_get(8, 8, &texels, &calls, &us), 1); });
  EXPECT_EQ(texels, 1024u * 1024);
  EXPECT_EQ(calls, 1u);
  EXPECT_GE(us, 0.0);
  EXPECT_EQ(count_of(log, "vk: ASTC time: largest decode so far 1.05 M texels (8x8; 1 regions, the first 1024x1024; 1 "
                          "scratch chunks): dispatches "),
            1)
      << log;
  EXPECT_EQ(count_of(log, " us with the copies"), 1) << log;
  ASSERT_EQ(decode(), 1);  // as large, not larger: no new line
  log = logged([&] { vk_astc_time_get(8, 8, &texels, &calls, &us); });
  EXPECT_EQ(calls, 2u);
  EXPECT_EQ(count_of(log, "largest decode so far"), 0) << log;
  // A block size without decodes still answers 1, with zero totals. 0 is kept for questions that
  // cannot be answered.
  EXPECT_EQ(vk_astc_time_get(4, 4, &texels, &calls, &us), 1);
  EXPECT_EQ(texels, 0u);
  log = logged([] { vk_astc_time_summary(); });
  // Two decodes of 1048576 texels are 2097152, printed as 2.10 M.
  EXPECT_EQ(count_of(log, "vk: ASTC time: 8x8: 2 dispatch batches, 2.10 M texels, "), 1) << log;
  EXPECT_EQ(count_of(log, "vk: ASTC time: largest decode 1.05 M texels (8x8): dispatches "), 1) << log;
  // Just two lines in all: block sizes without a decode are left out of the summary.
  EXPECT_EQ(count_of(log, "vk: ASTC time: "), 2) << log;
}

TEST_F(AstcTime, WithoutTheSettingNothingIsTimed) {
  start({{"KZV_ASTC_TIME", "0"}});
  ASSERT_EQ(decode(), 1);
  // Starting from 1 shows that the query writes zeros rather than leaving the arguments alone.
  u64 texels = 1, calls = 1;
  double us = 1;
  EXPECT_EQ(vk_astc_time_get(8, 8, &texels, &calls, &us), 1);
  EXPECT_EQ(texels + calls, 0u);
  EXPECT_EQ(astc_test_view().pool, 0);
  EXPECT_EQ(logged([] { vk_astc_time_summary(); }), "");
  // Timing can begin on a running device. The earlier decode is not counted afterwards, so calls
  // is 1 and not 2.
  vk_astc_time_enable(1);
  ASSERT_EQ(decode(), 1);
  EXPECT_EQ(vk_astc_time_get(8, 8, &texels, &calls, &us), 1);
  EXPECT_EQ(calls, 1u);
}

// The first query comes before start() on purpose. 12x12 is the largest size accepted and answers
// even though nothing was decoded.
TEST_F(AstcTime, BlockSizesAboveTwelveOrNoDeviceAnswerNothing) {
  u64 texels = 0, calls = 0;
  double us = 0;
  EXPECT_EQ(vk_astc_time_get(4, 4, &texels, &calls, &us), 0);  // no device yet
  start();
  EXPECT_EQ(vk_astc_time_get(13, 4, &texels, &calls, &us), 0);
  EXPECT_EQ(vk_astc_time_get(4, 13, &texels, &calls, &us), 0);
  EXPECT_EQ(vk_astc_time_get(12, 12, &texels, &calls, &us), 1);
}

}  // namespace
