// The render-target statistics over the vkframe title, every frame checked: its RGBA16F target
// with one NaN texel and its one-colour 16 x 16 target each give their one line, once in the run.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/title/gen/title_gfx.h"
#include "tests/vk/exec/frame/title_run.h"

namespace {


TEST(RtstatsTitle, TheNanAndTheConstantTargetOnceEach) {
#if defined(__has_feature) && __has_feature(address_sanitizer)
  GTEST_SKIP() << "the program cannot reserve guest memory under the address sanitizer";
#endif
  const ChildResult r = run_vkframe_title(test_dir("rtstats_title"), {"KZV_RTSTATS=1"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("vk validation error"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("rtstats: targets checked one frame in 1 (nan, inf, constant)"), std::string::npos);
  char nan[96];
  snprintf(nan, sizeof nan, " t0 rgba16f 16x16: nan in 1 of 256 texels, %d,%d-%d,%d\n", TITLE_VKFRAME_NAN_X,
           TITLE_VKFRAME_NAN_Y, TITLE_VKFRAME_NAN_X, TITLE_VKFRAME_NAN_Y);
  EXPECT_EQ(count_of(r.output, nan), 1) << r.output;
  char flat[96];
  snprintf(flat, sizeof flat, " t1 rgba8 16x16: constant %g %g %g 1\n", TITLE_VKFRAME_FLAT_R / 255.0,
           TITLE_VKFRAME_FLAT_G / 255.0, TITLE_VKFRAME_FLAT_B / 255.0);
  EXPECT_EQ(count_of(r.output, flat), 1) << flat << r.output;
  EXPECT_EQ(count_of(r.output, ": nan in "), 1) << "no other target holds a NaN";
  EXPECT_EQ(count_of(r.output, ": constant "), 1) << "no other target is of one colour";
  EXPECT_EQ(r.output.find(": inf in "), std::string::npos);
}

}  // namespace
