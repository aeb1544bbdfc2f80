// Presents of known pictures into a real window, read back through the capture: the picture in
// its letterbox rectangle pixel for pixel, the bars opaque black, no validation message.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "core/hack/hack.h"
#include "core/hack/hack_int.h"
#include "gfx/present/sc/gfx_present.h"
#include "gfx/present/sc/gfx_sc_int.h"
#include "gfx/present/shot/gfx_shot.h"
#include "gfx/vk/device/vk_device.h"
#include "platform/plat_clock.h"
#include "tests/present/sc/sc_world.h"
#include "tests/support/child.h"

namespace {

const std::vector<std::string> kSmall = {"KZV_WINDOW_SIZE=640x360", "KZV_HDR=off"};

struct ExactCase {
  const char *name;
  int pw, ph;          // picture
  int crop[4];         // {0,0,0,0}: none
  int rx, ry, rw, rh;  // where it must land in the 640 x 360 image
  int cx, cy;          // the crop's corner
  VkImageLayout layout;
};

const ExactCase kExact[] = {
    {"PillarboxGame", 480, 360, {0, 0, 0, 0}, 80, 0, 480, 360, 0, 0, VK_IMAGE_LAYOUT_GENERAL},
    {"LetterboxTransferSource", 640, 180, {0, 0, 0, 0}, 0, 90, 640, 180, 0, 0, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL},
    {"WholeImage", 640, 360, {0, 0, 0, 0}, 0, 0, 640, 360, 0, 0, VK_IMAGE_LAYOUT_GENERAL},
    {"CropInside", 800, 600, {100, 50, 480, 360}, 80, 0, 480, 360, 100, 50, VK_IMAGE_LAYOUT_GENERAL},
    // A crop that runs over the picture's edge is cut at it.
    {"CropCutAtEdge", 600, 360, {120, 0, 600, 360}, 80, 0, 480, 360, 120, 0, VK_IMAGE_LAYOUT_GENERAL},
    // A crop entirely outside the picture shows the whole picture, never a negative region.
    {"CropOutsideShowsWhole", 480, 360, {700, 0, 100, 100}, 80, 0, 480, 360, 0, 0, VK_IMAGE_LAYOUT_GENERAL},
    {"CropBelowOneHighShowsWhole", 480, 360, {0, 360, 480, 20}, 80, 0, 480, 360, 0, 0, VK_IMAGE_LAYOUT_GENERAL},
};

void PrintTo(const ExactCase &c, std::ostream *os) { *os << c.name; }

class PresentExact : public ::testing::TestWithParam<ExactCase> {};

TEST_P(PresentExact, CaptureEqualsLetterboxedPicture) {
  const ExactCase &c = GetParam();
  ChildResult r = run_in_child([&c] {
    sc_up(kSmall);
    vk_present_capture(1);
    VkImage pic = sc_picture(c.pw, c.ph, c.layout);
    const bool cropped = c.crop[2] || c.crop[3];
    vk_present_image(pic, c.layout, VK_FORMAT_R8G8B8A8_UNORM, c.pw, c.ph, cropped ? c.crop : nullptr);
    int w, h;
    const std::vector<u32> px = sc_capture(&w, &h);
    if (w != 640 || h != 360) {
      fprintf(stderr, "capture %dx%d\n", w, h);
      sc_finish(20);
    }
    const std::string diff = sc_check(px, w, h, c.rx, c.ry, c.rw, c.rh, c.cx, c.cy);
    if (!diff.empty()) {
      fprintf(stderr, "%s\n", diff.c_str());
      sc_finish(21);
    }
    sc_picture_free(pic);
    vk_shutdown();
    sc_finish();
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("vk validation"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("gfx: window 640x360, swapchain 640x360"), std::string::npos) << r.output;
}

INSTANTIATE_TEST_SUITE_P(Table, PresentExact, ::testing::ValuesIn(kExact),
                         [](const ::testing::TestParamInfo<ExactCase> &i) { return std::string(i.param.name); });

// Turbo leaves presents out to keep the window's rate down, but never one a capture waits for:
// two presents right after each other at x4 both reach the swapchain.
TEST(PresentTurbo, CapturesAreNeverDropped) {
  ChildResult r = run_in_child([] {
    sc_up(kSmall);
    turbo_test_apply(4);
    vk_present_capture(1);
    VkImage whole = sc_picture(640, 360, VK_IMAGE_LAYOUT_GENERAL);
    VkImage narrow = sc_picture(480, 360, VK_IMAGE_LAYOUT_GENERAL);
    for (int i = 0; i < 5; i++) {
      vk_present_image(whole, VK_IMAGE_LAYOUT_GENERAL, VK_FORMAT_R8G8B8A8_UNORM, 640, 360, nullptr);
      // A frame shown just now: the next present comes well inside turbo's drop interval.
      (void)turbo_drop_present(kern_now_ns());
      vk_present_image(narrow, VK_IMAGE_LAYOUT_GENERAL, VK_FORMAT_R8G8B8A8_UNORM, 480, 360, nullptr);
      int w, h;
      const std::vector<u32> px = sc_capture(&w, &h);
      const std::string diff = sc_check(px, w, h, 80, 0, 480, 360, 0, 0);
      if (!diff.empty()) {
        fprintf(stderr, "present %d: %s\n", i, diff.c_str());
        sc_finish(21);
      }
    }
    sc_picture_free(whole);
    sc_picture_free(narrow);
    vk_shutdown();
    sc_finish();
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

}  // namespace
