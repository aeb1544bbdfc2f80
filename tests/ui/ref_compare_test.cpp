// The reference comparison's tolerance: where a picture passes and where it fails.
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/child.h"
#include "tests/support/png_check.h"
#include "tests/ui/ref/ref_compare.h"

namespace {

TEST(RefCompare, ToleranceTable) {
  const int w = 100, h = 100;  // 10000 pixels: 0.2 % is 20
  const struct {
    const char *what;
    int pixels_off, by, all_by;
    bool ok;
  } cases[] = {
      {"identical", 0, 0, 0, true},
      {"20 pixels far off", 20, 200, 0, true},
      {"21 pixels far off", 21, 200, 0, false},
      {"every channel off by 24, mean too high", 0, 0, 24, false},
      {"every pixel off by 1 in red", 0, 0, -1, true},
      {"20 pixels off by 24 exactly", 20, 24, 0, true},
  };
  for (const auto &c : cases) {
    std::vector<u8> a(w * h * 4, 100), b = a;
    // Only the red channel changes, and i * 37 stays below 10000 here, so each i hits its own
    // pixel. For by = 200 the cast turns 300 into 44, which is 56 away from 100 and still over the
    // tolerance.
    for (int i = 0; i < c.pixels_off; i++) b[((size_t)i * 37 % (w * h)) * 4] = (u8)(100 + c.by);
    if (c.all_by > 0)
      for (u8 &x : b) x = (u8)(x + c.all_by);
    // A negative all_by means red alone plus 1: the mean is 1 / 4 = 0.25, under the limit of 0.5.
    if (c.all_by < 0)
      for (size_t i = 0; i < b.size(); i += 4) b[i] = (u8)(b[i] + 1);
    EXPECT_EQ(ref_judge(b, a, w, h).ok, c.ok) << c.what;
  }
  // A 2x2 picture needs 16 bytes, so the second buffer's 20 must be refused before any pixel is
  // read.
  EXPECT_FALSE(ref_judge(std::vector<u8>(16), std::vector<u8>(20), 2, 2).ok);
}

TEST(RefCompare, FailureWritesPictureAndDifference) {
  const std::string dir = test_dir("ref_fail");
  std::vector<u8> px(8 * 8 * 4, 7);
  // With no reference to load there is nothing to subtract, so this path writes the picture only.
  const RefVerdict v = ref_compare("no-such-reference", px, 8, 8, dir);
  EXPECT_FALSE(v.ok);
  EXPECT_NE(v.why.find("KZV_UPDATE_REFS=1"), std::string::npos) << v.why;
  const PngDecoded got = png_decode(dir + "/no-such-reference.png", 4);
  EXPECT_EQ(got.w, 8);
  EXPECT_EQ(got.px, px);
}

}  // namespace
