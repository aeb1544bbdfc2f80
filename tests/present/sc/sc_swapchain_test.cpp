// The swapchain through the test layer's surface and failures, in a real window: re-creation
// after an out-of-date or repeatedly failing acquire, a failed creation, image counts, present
// modes, present-ahead, a new device after release and resizes; each with its capture exact and
// without a validation message.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "gfx/present/gfx_present_hooks.h"
#include "gfx/present/sc/gfx_present.h"
#include "gfx/present/sc/gfx_sc_int.h"
#include "gfx/present/shot/gfx_shot.h"
#include "gfx/present/win/gfx_win.h"
#include "gfx/vk/device/vk_device.h"
#include "tests/present/sc/sc_world.h"
#include "tests/support/child.h"

namespace {

// Each test runs in a child process that opens a 640 x 360 window, presents pictures and leaves
// through sc_finish, whose code tells the failed step; the parent then checks that code and the
// log. Failures come from the test layer, set up by environment variables before sc_up, or from
// the creation hook. Swapchain handles and the frame count show whether a present was shown,
// dropped or led to a new swapchain. Capturing has to be on before a present that is to be read
// back, and pictures are freed before the device goes down.
const std::vector<std::string> kSmall = {"KZV_WINDOW_SIZE=640x360", "KZV_HDR=off"};

// Works on a copy, so kSmall stays the same for the other tests; the additions go after the common
// settings.
std::vector<std::string> with(std::vector<std::string> more) {
  std::vector<std::string> e = kSmall;
  e.insert(e.end(), more.begin(), more.end());
  return e;
}

// Presents a 480 x 360 game picture into the 640 x 360 window and checks the capture.
void present_checked(VkImage pic, int code) {
  vk_present_image(pic, VK_IMAGE_LAYOUT_GENERAL, VK_FORMAT_R8G8B8A8_UNORM, 480, 360, nullptr);
  int w, h;
  const std::vector<u32> px = sc_capture(&w, &h);
  // The picture is as high as the window, so it is not scaled and its left edge is at (640 - 480)
  // / 2 = 80.
  const std::string diff = sc_check(px, w, h, 80, 0, 480, 360, 0, 0);
  if (!diff.empty()) {
    fprintf(stderr, "%s\n", diff.c_str());
    // Callers pass a different code for each present, so the exit code alone tells which one went
    // wrong.
    sc_finish(code);
  }
}

void expect_clean(const ChildResult &r) {
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("vk validation"), std::string::npos) << r.output;
  // The layer prints this when an image is acquired from a swapchain it no longer allows, which
  // can happen without any validation message or wrong pixel.
  EXPECT_EQ(r.output.find("kzv test layer: vkAcquireNextImageKHR on a swapchain"), std::string::npos) << r.output;
}

size_t count_of(const std::string &s, const std::string &what) {
  size_t n = 0;
  // The search goes on one character after each hit, so overlapping matches count too. Counting,
  // unlike a plain find, lets a test demand that a line was logged exactly once.
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) n++;
  return n;
}

TEST(Swapchain, OutOfDateAcquireRemakesAndPresentsTheSameFrame) {
  ChildResult r = run_in_child([] {
    // The first acquire goes through and the next one fails once as out of date, so the failure
    // meets the second present.
    sc_up(with({"KZV_TESTLAYER_FAIL_ACQUIRE=1,VK_ERROR_OUT_OF_DATE_KHR,1"}), true);
    vk_present_capture(1);
    VkImage pic = sc_picture(480, 360, VK_IMAGE_LAYOUT_GENERAL);
    present_checked(pic, 20);
    const VkSwapchainKHR first = sc_test_swapchain();
    present_checked(pic, 21);
    // Two presents give two frames: the one whose acquire failed was tried again on the new
    // swapchain within the same call, not dropped.
    if (sc_test_frames() != 2) sc_finish(22);
    if (sc_test_swapchain() == first || !sc_test_swapchain()) sc_finish(23);
    sc_picture_free(pic);
    vk_shutdown();
    sc_finish();
  });
  expect_clean(r);
}

TEST(Swapchain, ThreeFailedAcquiresRemakeIt) {
  ChildResult r = run_in_child([] {
    sc_up(with({"KZV_TESTLAYER_FAIL_ACQUIRE=3,VK_TIMEOUT,1"}), true);
    vk_present_capture(1);
    VkImage pic = sc_picture(480, 360, VK_IMAGE_LAYOUT_GENERAL);
    present_checked(pic, 20);
    const VkSwapchainKHR first = sc_test_swapchain();
    // Each of these presents meets one failed acquire and is dropped. The swapchain is still the
    // first one after the third failure; it is replaced only by the present that follows.
    for (int i = 0; i < 3; i++)
      vk_present_image(pic, VK_IMAGE_LAYOUT_GENERAL, VK_FORMAT_R8G8B8A8_UNORM, 480, 360, nullptr);
    if (sc_test_frames() != 1) sc_finish(21);  // nothing was presented
    if (sc_test_swapchain() != first) sc_finish(22);
    // The first picture's capture is not handed out as the capture of those left out.
    const void *px = nullptr;
    int cw = 0, ch = 0;
    VkFormat cf = VK_FORMAT_UNDEFINED;
    // A capture belongs to the latest present. As that one showed nothing, the call must report
    // none, even though an earlier picture had been captured.
    if (vk_present_captured(&px, &cw, &ch, &cf)) sc_finish(26);
    present_checked(pic, 23);
    if (!vk_present_captured(&px, &cw, &ch, &cf)) sc_finish(27);
    if (sc_test_swapchain() == first) sc_finish(24);
    if (sc_test_frames() != 2) sc_finish(25);
    sc_picture_free(pic);
    vk_shutdown();
    sc_finish();
  });
  expect_clean(r);
  // The 2 in brackets is the numeric value of VK_TIMEOUT, the result the layer was told to return.
  EXPECT_EQ(count_of(r.output, "gfx: three acquires failed in a row (2): making the swapchain again"), 1u)
      << r.output;
}

// The creation seam: the first call goes through, the second fails without reaching the driver,
// the rest go through; what each was given to replace is kept.
struct Creations {
  static int calls;
  static VkSwapchainKHR old[8];
  static VKAPI_ATTR VkResult VKAPI_CALL create(VkDevice d, const VkSwapchainCreateInfoKHR *ci,
                                               const VkAllocationCallbacks *a, VkSwapchainKHR *out) {
    // Noted before the count moves on, so the call that fails leaves its entry as well. The mask
    // keeps the index inside the eight entries; a ninth call would overwrite the first.
    old[calls & 7] = ci->oldSwapchain;
    // The count is compared before it is raised, so 1 stands for the second call. Later calls see
    // 2 and more and reach the driver again.
    if (calls++ == 1) return VK_ERROR_INITIALIZATION_FAILED;
    return vkCreateSwapchainKHR(d, ci, a, out);
  }
};
int Creations::calls;
VkSwapchainKHR Creations::old[8];

TEST(Swapchain, FailedCreationLeavesNoSwapchain) {
  ChildResult r = run_in_child([] {
    sc_up(kSmall);
    // Set after sc_up, so the counts of 2 and 3 below cover only creations from here on.
    sc_test_hooks.create = Creations::create;
    vk_present_capture(1);
    VkImage pic = sc_picture(480, 360, VK_IMAGE_LAYOUT_GENERAL);
    present_checked(pic, 20);
    const VkSwapchainKHR first = sc_test_swapchain();
    // Makes the next present build the swapchain again although the window has not changed.
    gfx_window_mark_dirty();
    // The creation fails: the swapchain it was to replace is retired all the same, so none is
    // left and this present shows nothing.
    vk_present_image(pic, VK_IMAGE_LAYOUT_GENERAL, VK_FORMAT_R8G8B8A8_UNORM, 480, 360, nullptr);
    // The failed call had been given the live swapchain to replace, which is what retires it under
    // Vulkan's rules.
    if (Creations::calls != 2 || Creations::old[1] != first) sc_finish(21);
    if (sc_test_swapchain()) sc_finish(22);
    if (sc_test_frames() != 1) sc_finish(23);
    // The next present makes a fresh one, replacing nothing.
    present_checked(pic, 24);
    // After the failure there is no old swapchain to hand over. Passing the retired one again
    // would break the rule that oldSwapchain must not be retired.
    if (Creations::calls != 3 || Creations::old[2]) sc_finish(25);
    sc_picture_free(pic);
    vk_shutdown();
    sc_finish();
  });
  expect_clean(r);
  // -3 is VK_ERROR_INITIALIZATION_FAILED, the result Creations::create returns.
  EXPECT_NE(r.output.find("gfx: vkCreateSwapchainKHR failed (-3)"), std::string::npos) << r.output;
}

TEST(Swapchain, FailedFirstCreationThroughTheLayerIsMadeAgain) {
  ChildResult r = run_in_child([] {
    sc_up(with({"KZV_TESTLAYER_FAIL_SWAPCHAIN=2"}), true);
    vk_present_capture(1);
    VkImage pic = sc_picture(480, 360, VK_IMAGE_LAYOUT_GENERAL);
    // At start and at the first present: no swapchain, nothing shown.
    vk_present_image(pic, VK_IMAGE_LAYOUT_GENERAL, VK_FORMAT_R8G8B8A8_UNORM, 480, 360, nullptr);
    if (sc_test_swapchain() || sc_test_frames() != 0) sc_finish(20);
    // The two failures are used up by now, so this present has to make a swapchain by itself, with
    // no resize or dirty mark to prompt it.
    present_checked(pic, 21);
    sc_picture_free(pic);
    vk_shutdown();
    sc_finish();
  });
  expect_clean(r);
  EXPECT_EQ(count_of(r.output, "gfx: vkCreateSwapchainKHR failed (-3)"), 2u) << r.output;
}

// Through the layer: the second creation fails and retires the first swapchain; nothing may be
// acquired from it afterwards (the layer reports such an acquire as an error).
TEST(Swapchain, FailedRecreationThroughTheLayerAcquiresNothingFromTheRetiredOne) {
  ChildResult r = run_in_child([] {
    sc_up(with({"KZV_TESTLAYER_FAIL_SWAPCHAIN=1,VK_ERROR_INITIALIZATION_FAILED,1"}), true);
    vk_present_capture(1);
    VkImage pic = sc_picture(480, 360, VK_IMAGE_LAYOUT_GENERAL);
    present_checked(pic, 20);
    gfx_window_mark_dirty();
    vk_present_image(pic, VK_IMAGE_LAYOUT_GENERAL, VK_FORMAT_R8G8B8A8_UNORM, 480, 360, nullptr);
    // The frame count stays at 1, since the present that met the failed creation showed nothing.
    if (sc_test_swapchain() || sc_test_frames() != 1) sc_finish(21);
    present_checked(pic, 22);
    sc_picture_free(pic);
    vk_shutdown();
    sc_finish();
  });
  expect_clean(r);
  EXPECT_EQ(count_of(r.output, "gfx: vkCreateSwapchainKHR failed (-3)"), 1u) << r.output;
}

// Takes the place of the fg_wanted hook and reports frame generation as wanted on every call.
int fg_on(void) { return 1; }

// images is the surface's smallest and largest image count as the layer reads them, with 0 for no
// upper limit. With frame generation on, \"2,3\" leaves 3 - 2 = 1 picture ahead, too few for
// generated frames, so the log line is expected; \"2,0\" allows 6 images and thus 6 - 2 = 4 ahead.
struct CountCase {
  const char *name;
  const char *images;
  bool fg;
  int ahead;
  bool spare_line;
};
const CountCase kCounts[] = {
    {"Max3FrameGeneration", "2,3", true, 1, true},
    {"UnlimitedPlain", "2,0", false, 1, false},
    {"UnlimitedFrameGeneration", "2,0", true, 4, false},
};
void PrintTo(const CountCase &c, std::ostream *os) { *os << c.name; }

class SurfaceCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(SurfaceCount, AheadAndLine) {
  const CountCase &c = GetParam();
  ChildResult r = run_in_child([&c] {
    sc_up(with({std::string("KZV_TESTLAYER_SURFACE_IMAGES=") + c.images}), true);
    if (c.fg) gfx_present_hooks.fg_wanted = fg_on;
    vk_present_capture(1);
    VkImage pic = sc_picture(480, 360, VK_IMAGE_LAYOUT_GENERAL);
    present_checked(pic, 20);
    // The swapchain is made a second time with the same limits, yet the line about the missing
    // spare image must appear only once in the log.
    gfx_window_mark_dirty();
    present_checked(pic, 21);
    fprintf(stderr, "ahead %d images %d\n", vk_present_ahead_max(), vk_present_image_count());
    if (vk_present_ahead_max() != c.ahead) sc_finish(22);
    // Only a lower bound is checked, because a driver may create more images than it was asked
    // for.
    if (vk_present_image_count() < 2) sc_finish(23);
    sc_picture_free(pic);
    vk_shutdown();
    sc_finish();
  });
  expect_clean(r);
  const std::string line = "gfx: frame generation is on but the swapchain allows no spare image (max 3): no frames are made";
  EXPECT_EQ(count_of(r.output, line), c.spare_line ? 1u : 0u) << r.output;
}

INSTANTIATE_TEST_SUITE_P(Table, SurfaceCount, ::testing::ValuesIn(kCounts),
                         [](const ::testing::TestParamInfo<CountCase> &i) { return std::string(i.param.name); });

struct ModeCase {
  const char *name;
  const char *setting;
  const char *offered;
  const char *got;
  bool missing_line;
};
// These rows take the choice of mode through a real surface, whose offered modes the layer narrows
// to the list given. As in the table of sc_pick_mode, only a missing mailbox is reported.
const ModeCase kModes[] = {
    {"UnknownWordIsFifo", "vsync", "fifo,mailbox", "fifo", false},
    {"MailboxMissing", "mailbox", "fifo", "fifo", true},
    {"ImmediateMissing", "immediate", "fifo", "fifo", false},
    {"Immediate", "immediate", "immediate,fifo", "immediate", false},
};
void PrintTo(const ModeCase &c, std::ostream *os) { *os << c.name; }

class SurfaceMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(SurfaceMode, ModeInUse) {
  const ModeCase &c = GetParam();
  ChildResult r = run_in_child([&c] {
    sc_up(with({std::string("KZV_VK_PRESENT=") + c.setting, std::string("KZV_TESTLAYER_PRESENT_MODES=") + c.offered}),
          true);
    vk_present_capture(1);
    VkImage pic = sc_picture(480, 360, VK_IMAGE_LAYOUT_GENERAL);
    present_checked(pic, 20);
    if (strcmp(gfx_window_present_mode(), c.got) != 0) sc_finish(21);
    sc_picture_free(pic);
    vk_shutdown();
    sc_finish();
  });
  expect_clean(r);
  EXPECT_EQ(r.output.find("gfx: mailbox not offered; using VSync (fifo)") != std::string::npos, c.missing_line)
      << r.output;
  // The line names both the mode in use and the word as it was set, so an unknown word still
  // shows: fifo with KZV_VK_PRESENT=vsync.
  EXPECT_NE(r.output.find(std::string("gfx: present mode ") + c.got + " (KZV_VK_PRESENT=" + c.setting + ")"),
            std::string::npos)
      << r.output;
}

INSTANTIATE_TEST_SUITE_P(Table, SurfaceMode, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<ModeCase> &i) { return std::string(i.param.name); });

TEST(Swapchain, PresentAheadQueuesTwoThenFlushes) {
  ChildResult r = run_in_child([] {
    // Frame generation would ask for 2 + 4 = 6 images, but the surface stops at 4, which leaves 4
    // - 2 = 2 that may be queued ahead.
    sc_up(with({"KZV_TESTLAYER_SURFACE_IMAGES=2,4"}), true);
    gfx_present_hooks.fg_wanted = fg_on;
    VkImage pic = sc_picture(480, 360, VK_IMAGE_LAYOUT_GENERAL);
    vk_present_blit_ahead(pic, VK_IMAGE_LAYOUT_GENERAL, VK_FORMAT_R8G8B8A8_UNORM, 480, 360, nullptr);
    if (vk_present_ahead_max() != 2) sc_finish(20);
    if (sc_test_flips_queued() != 1) sc_finish(21);
    vk_present_blit_ahead(pic, VK_IMAGE_LAYOUT_GENERAL, VK_FORMAT_R8G8B8A8_UNORM, 480, 360, nullptr);
    if (sc_test_flips_queued() != 2) sc_finish(22);
    // The third finds the queue full: both go first, then it waits alone.
    vk_present_blit_ahead(pic, VK_IMAGE_LAYOUT_GENERAL, VK_FORMAT_R8G8B8A8_UNORM, 480, 360, nullptr);
    if (sc_test_flips_queued() != 1) sc_finish(23);
    // Presents what is still queued, so nothing is waiting when the picture is freed.
    vk_present_flip();
    if (sc_test_flips_queued() != 0) sc_finish(24);
    sc_picture_free(pic);
    vk_shutdown();
    sc_finish();
  });
  expect_clean(r);
}

TEST(Swapchain, ReleaseThenANewDevicePresents) {
  ChildResult r = run_in_child([] {
    sc_up(kSmall);
    vk_present_capture(1);
    VkImage pic = sc_picture(480, 360, VK_IMAGE_LAYOUT_GENERAL);
    present_checked(pic, 20);
    sc_picture_free(pic);
    vk_shutdown();
    // Shutting the device down must also drop the presenter's handle; otherwise the next device
    // would start with a swapchain of the old one.
    if (sc_test_swapchain()) sc_finish(21);
    if (!vk_init()) sc_finish(22);
    // Capturing is asked for again and the picture is made anew, because the first image went with
    // the old device.
    vk_present_capture(1);
    pic = sc_picture(480, 360, VK_IMAGE_LAYOUT_GENERAL);
    present_checked(pic, 23);
    sc_picture_free(pic);
    vk_shutdown();
    sc_finish();
  });
  expect_clean(r);
  // One line for each device shows that the second one made a swapchain of its own.
  EXPECT_EQ(count_of(r.output, "gfx: window 640x360, swapchain 640x360"), 2u) << r.output;
}

TEST(Swapchain, FiftyRandomResizesEachCaptureExact) {
  ChildResult r = run_in_child([] {
    sc_up(kSmall);
    vk_present_capture(1);
    // The fixed seed gives the same 50 sizes on each run, so the number printed with a failure is
    // enough to find its case again. Widths run from 320 to 959 and heights from 200 to 599.
    std::mt19937 rng(38);
    for (int i = 0; i < 50; i++) {
      const int w = 320 + (int)(rng() % 640), h = 200 + (int)(rng() % 400);
      gfx_window_resize(w, h);
      // A picture as high as the window and narrower: it lands 1:1 in the middle.
      const int pw = (w / 2) & ~1;
      // The width is kept even because the fit rounds a computed width up to an even number; an
      // odd picture could be stretched by a pixel and fail the exact comparison.
      VkImage pic = sc_picture(pw, h, VK_IMAGE_LAYOUT_GENERAL);
      vk_present_image(pic, VK_IMAGE_LAYOUT_GENERAL, VK_FORMAT_R8G8B8A8_UNORM, pw, h, nullptr);
      int cw, ch;
      const std::vector<u32> px = sc_capture(&cw, &ch);
      // Checked before the pixels, since the expected rectangle is worked out from the size asked
      // for and means nothing in an image of another size.
      if (cw != w || ch != h) {
        fprintf(stderr, "resize %d: asked %dx%d, capture %dx%d\n", i, w, h, cw, ch);
        sc_finish(20);
      }
      // Half pixels are dropped as in the fit rectangle: a window 335 wide gets a picture of 166,
      // which starts at 169 / 2 = 84.
      const std::string diff = sc_check(px, cw, ch, (w - pw) / 2, 0, pw, h, 0, 0);
      if (!diff.empty()) {
        fprintf(stderr, "resize %d (%dx%d): %s\n", i, w, h, diff.c_str());
        sc_finish(21);
      }
      sc_picture_free(pic);
    }
    vk_shutdown();
    sc_finish();
  });
  expect_clean(r);
}

}  // namespace
