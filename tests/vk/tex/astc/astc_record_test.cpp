// Recording GPU decodes on the software driver: what is refused, which scratch serves, which
// encoder runs, how a large region is cut into chunks.
#include <gtest/gtest.h>

#include "gfx/qgx/tex/qgx_tex.h"
#include "tests/vk/tex/astc/astc_world.h"

namespace {

// BC1 and BC7 are QGX format numbers for the destination image. They are not the values of the bc7
// argument of record(), where 1 asks for BC7 and 2 for BC1.
constexpr int RGBA8 = QGX_FORMAT_RGBA8, BC1 = 65, BC7 = 77;

class AstcRecord : public AstcWorld {};

TEST_F(AstcRecord, FootprintsOutsideFourToTwelveAreRefused) {
  start();
  Tex *dst = image(RGBA8, 24, 24);
  ASSERT_NE(dst, nullptr);
  // The buffer holds 64 blocks, enough for the smallest footprint tried: 24x24 texels in 3x3
  // blocks are 8x8 blocks. The larger footprints need fewer, such as 36 for 4x4.
  const VkBuffer src = buffer_of(std::vector<u8>(64 * 16, 0));
  const struct {
    u32 bw, bh;
    // Both the expected return value and the expected growth of the dispatch counter: a refused
    // footprint must not dispatch anything, an accepted one dispatches once.
    int ok;
  } cases[] = {{3, 3, 0}, {13, 13, 0}, {4, 13, 0}, {3, 12, 0}, {4, 4, 1}, {12, 12, 1}, {12, 4, 1}};
  for (const auto &k : cases) {
    const u64 before = astc_cnt.n_dispatch.load();
    EXPECT_EQ(record(src, {astc_region(0, 24, 24)}, k.bw, k.bh, false, dst->pub.image, 0), k.ok) << k.bw << "x" << k.bh;
    EXPECT_EQ(astc_cnt.n_dispatch.load() - before, (u64)k.ok) << k.bw << "x" << k.bh;
  }
}

// A return of 1 means that the caller has nothing left to do, not that work was recorded. An empty
// list and a region of width 0 both succeed while the dispatch counter stands still.
TEST_F(AstcRecord, NoRegionsOrNoTexelsAreRecordedWithNothingToDo) {
  start();
  Tex *dst = image(RGBA8, 8, 8);
  ASSERT_NE(dst, nullptr);
  const VkBuffer src = buffer_of(std::vector<u8>(16, 0));
  const u64 before = astc_cnt.n_dispatch.load();
  EXPECT_EQ(record(src, {}, 4, 4, false, dst->pub.image, 0), 1);
  EXPECT_EQ(record(src, {astc_region(0, 0, 8)}, 4, 4, false, dst->pub.image, 0), 1);
  EXPECT_EQ(astc_cnt.n_dispatch.load(), before);
}

// Here 0 tells the caller to decode by itself. The decoder is not built either, so this mode does
// not pay for a pipeline.
TEST_F(AstcRecord, TheCpuModeRecordsNothing) {
  start({{"KZV_ASTC", "cpu"}});
  Tex *dst = image(RGBA8, 8, 8);
  ASSERT_NE(dst, nullptr);
  EXPECT_EQ(record(buffer_of(std::vector<u8>(64, 0)), {astc_region(0, 8, 8)}, 4, 4, false, dst->pub.image, 0), 0);
  EXPECT_EQ(astc_test_view().decoder, 0);
}

// Which encoder a request gets: BC1 and BC7 only while re-encoding is on, else plain RGBA8.
struct EncCase {
  const char *name;
  const char *bc7_setting;
  // format is that of the destination image, bc7 the request passed to record(), and encoder the
  // one that must have run: 0 none, 1 BC7, 2 BC1. With re-encoding off the image is RGBA8 although
  // the request is still 1 or 2.
  int format, bc7, encoder;
};

class AstcRequestedEncoder : public AstcWorld, public ::testing::WithParamInterface<EncCase> {};

TEST_P(AstcRequestedEncoder, RunsOnlyWhileReencodingIsOn) {
  const EncCase &k = GetParam();
  start({{"KZV_ASTC_BC7", k.bc7_setting}});
  // This holds because the cases use only null (on) and "0" (off). A case with another value that
  // means on would need its own expectation.
  ASSERT_EQ(vk_astc_bc7(), k.bc7_setting ? 0 : 1);
  Tex *dst = image(k.format, 16, 16);
  ASSERT_NE(dst, nullptr);
  EXPECT_EQ(record(buffer_of(std::vector<u8>(16 * 16, 0)), {astc_region(0, 16, 16)}, 4, 4, false, dst->pub.image,
                   k.bc7),
            1);
  EXPECT_EQ(astc_test_last().encoder, k.encoder);
}

INSTANTIATE_TEST_SUITE_P(Requests, AstcRequestedEncoder,
                         ::testing::Values(EncCase{"Bc7", nullptr, BC7, 1, 1}, EncCase{"Bc1", nullptr, BC1, 2, 2},
                                           EncCase{"Rgba8", nullptr, RGBA8, 0, 0},
                                           EncCase{"Bc1WithoutBc7IsRgba8", "0", RGBA8, 2, 0},
                                           EncCase{"Bc7WithoutBc7IsRgba8", "0", RGBA8, 1, 0}),
                         [](const ::testing::TestParamInfo<EncCase> &i) { return std::string(i.param.name); });

// Three recordings in turn: a plain one takes the fixed scratch, one with a read-back buffer makes
// an allocation of its own, and a plain one after it returns to the fixed scratch.
TEST_F(AstcRecord, AReadBackNeverUsesTheFixedScratch) {
  start();
  Tex *dst = image(RGBA8, 8, 8);
  ASSERT_NE(dst, nullptr);
  const VkBuffer src = buffer_of(std::vector<u8>(64, 0));
  // The counter runs on between tests, so only its growth is checked: none for the first
  // recording, one for the read-back.
  const i64 allocs = astc_cnt.alloc_n.load();
  std::string log = logged([&] { EXPECT_EQ(record(src, {astc_region(0, 8, 8)}, 4, 4, false, dst->pub.image, 0), 1); });
  EXPECT_EQ(astc_test_last().fixed, 1);
  EXPECT_EQ(astc_cnt.alloc_n.load(), allocs);
  EXPECT_EQ(count_of(log, "vk: ASTC fixed scratch of 64 MiB: made"), 1);
  // 8x8 texels of 4 bytes each, the decoded size of the region.
  const VkBuffer rb = readback(8 * 8 * 4);
  log = logged([&] { EXPECT_EQ(record(src, {astc_region(0, 8, 8)}, 4, 4, false, dst->pub.image, 0, rb), 1); });
  EXPECT_EQ(astc_test_last().fixed, 0);
  EXPECT_EQ(astc_cnt.alloc_n.load(), allocs + 1);
  // The log is appended to that of the read-back, so the zero count below covers both later
  // recordings.
  log += logged([&] { EXPECT_EQ(record(src, {astc_region(0, 8, 8)}, 4, 4, false, dst->pub.image, 0), 1); });
  EXPECT_EQ(astc_test_last().fixed, 1);
  EXPECT_EQ(count_of(log, "fixed scratch"), 0);  // made once
  EXPECT_TRUE(astc_test_view().fixed);
}

TEST_F(AstcRecord, ALargeRegionIsDecodedInChunksOfItsBands) {
  start();
  Tex *dst = image(RGBA8, 4096, 4096);
  ASSERT_NE(dst, nullptr);
  // 4096 texels in blocks of 6 are 683 blocks a side, the last one only partly used.
  const u64 blocks = 683ull * 683;
  const VkBuffer src = buffer_of(std::vector<u8>(blocks * 16, 0));
  EXPECT_EQ(record(src, {astc_region(0, 4096, 4096)}, 6, 6, false, dst->pub.image, 0), 1);
  const AstcLast l = astc_test_last();
  // The bands are 2040, 2040 and 16 rows high. At 16384 bytes a row the first two take 33423360
  // bytes each, just under the 32 MiB limit of 33554432. Even the last band's 262144 bytes no
  // longer fit beside one, so each band gets its own chunk and dispatch.
  EXPECT_EQ(l.bands, 3u);
  EXPECT_EQ(l.chunks, 3u);
  EXPECT_EQ(l.dispatches, 3u);
  EXPECT_EQ(l.fixed, 1);
}

TEST_F(AstcRecord, TheCountLineComesFirstAndAtEveryThousandTwentyFourRegions) {
  start();
  Tex *dst = image(RGBA8, 8, 8);
  ASSERT_NE(dst, nullptr);
  // The line prints running totals and its timing depends on them, so both counters start from
  // zero here.
  astc_cnt.n_dispatch.store(0);
  astc_cnt.n_texels.store(0);
  const VkBuffer src = buffer_of(std::vector<u8>(64, 0));
  // The same 4x4 block a thousand times. Only the number of regions matters: the totals go 1,
  // 1001, 2001. The step to 1001 stays below 1024 and is silent, while the step to 2001 passes it
  // and prints the total reached, not 1024.
  std::vector<VkAstcRegion> many(1000, astc_region(0, 4, 4));
  std::string log = logged([&] { record(src, {astc_region(0, 8, 8)}, 4, 4, false, dst->pub.image, 0); });
  EXPECT_EQ(count_of(log, "vk: ASTC: 1 regions, 0.0 M texels decoded on the GPU so far; scratch allocations "), 1);
  log = logged([&] { record(src, many, 4, 4, false, dst->pub.image, 0); });
  EXPECT_EQ(count_of(log, "decoded on the GPU so far"), 0);
  log = logged([&] { record(src, many, 4, 4, false, dst->pub.image, 0); });
  EXPECT_EQ(count_of(log, "vk: ASTC: 2001 regions"), 1);
}

}  // namespace
