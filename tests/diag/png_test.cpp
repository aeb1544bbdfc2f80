// Screenshot pictures: the PNG files are read back by the tests' own small reader (stored deflate
// blocks only), so a writer fault shows as a mismatch rather than agreeing with itself.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/diag/diag_png.h"
#include "tests/support/png_read.h"
#include "platform/plat_file.h"

namespace {

struct PicCase {
  const char *name;
  u32 w, h;
};

class PngWrite : public testing::TestWithParam<PicCase> {};

TEST_P(PngWrite, ReadsBackTexelForTexel) {
  const PicCase &pc = GetParam();
  std::vector<u8> px((size_t)pc.w * pc.h * 4);
  for (size_t i = 0; i < px.size(); ++i) px[i] = (u8)(i * 7 + i / 4093);
  const std::string path = std::string(KZV_TEST_TMP) + "/png_" + pc.name + ".png";
  plat_file_mkdir_p(KZV_TEST_TMP);
  char err[160] = "";
  ASSERT_EQ(diag_png_write(path.c_str(), px.data(), pc.w, pc.h, err, sizeof err), 1) << err;
  const Png got = read_png(path);
  ASSERT_EQ(got.fault, "");
  EXPECT_EQ(got.w, pc.w);
  EXPECT_EQ(got.h, pc.h);
  EXPECT_EQ(got.depth, 8);
  EXPECT_EQ(got.color, 6);
  EXPECT_TRUE(got.rgba == px);
}

INSTANTIATE_TEST_SUITE_P(Sizes, PngWrite,
                         testing::Values(PicCase{"one_texel", 1, 1}, PicCase{"odd", 3, 5},
                                         // rows cross the 65535-byte stored-block limit
                                         PicCase{"several_blocks", 480, 270}),
                         [](const testing::TestParamInfo<PicCase> &i) { return std::string(i.param.name); });

TEST(PngWrite, RefusesSizesItCannotHold) {
  u8 px[4] = {};
  char err[160] = "";
  const std::string path = std::string(KZV_TEST_TMP) + "/png_refused.png";
  EXPECT_EQ(diag_png_write(path.c_str(), px, 0, 1, err, sizeof err), 0);
  EXPECT_NE(std::string(err).find("0x1"), std::string::npos) << err;
  EXPECT_EQ(diag_png_write(path.c_str(), px, 1, 16385, err, sizeof err), 0);
  EXPECT_FALSE(plat_file_exists(path.c_str()));
}

TEST(PngWrite, UnwritablePathIsReported) {
  u8 px[4] = {};
  char err[160] = "";
  EXPECT_EQ(diag_png_write("/nonexistent-dir/x/shot.png", px, 1, 1, err, sizeof err), 0);
  EXPECT_STRNE(err, "");
}

}  // namespace
