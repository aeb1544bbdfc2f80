// The present thread's work through the device's hooks: a job is submitted with the value it
// was given, its flip and the per-frame chores follow; without a display a job still signals
// its value and nothing is fatal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/base/host.h"
#include "gfx/present/gfx_present_hooks.h"
#include "gfx/present/sc/gfx_present.h"
#include "gfx/present/sc/gfx_sc_int.h"
#include "gfx/present/shot/gfx_shot.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/sync/vk_sync.h"
#include "tests/present/sc/sc_world.h"
#include "tests/support/child.h"

namespace {

// Each test runs its scenario in a child process and judges it by exit code and output. Inside the
// child, sc_up brings the device up, the present hooks are called directly in the order job, then
// after, and a failed step ends the child through sc_finish with its own code. The parent then
// expects exit code 0 and searches the output for log lines that must or must not appear.
const std::vector<std::string> kSmall = {"KZV_WINDOW_SIZE=640x360", "KZV_HDR=off"};

// Counts calls of the save_flush hook; the first test expects exactly one per frame, made by the
// time present_after returns.
int g_flushes;
int count_flush(void) { return ++g_flushes; }

// The size suits the 640x360 window: at 1:1 the picture fills the height and leaves (640 - 480) /
// 2 = 80 columns of bar on each side.
PresentJob job_of(VkImage pic, u64 frame) {
  PresentJob j{};
  j.image = pic;
  j.format = VK_FORMAT_R8G8B8A8_UNORM;
  j.w = 480;
  j.h = 360;
  j.frame = frame;
  return j;
}

TEST(PresentThread, JobSubmitsFlipsAndFlushesSaves) {
  ChildResult r = run_in_child([] {
    sc_up(kSmall);
    vk_sync_start();
    gfx_present_hooks.save_flush = count_flush;
    rt_trace |= RT_TRACE_PRESENT;
    vk_present_capture(1);
    VkImage pic = sc_picture(480, 360, VK_IMAGE_LAYOUT_GENERAL);
    // Two frames are needed because the parent looks for the interval line of frame 2.
    for (u64 f = 1; f <= 2; f++) {
      PresentJob j = job_of(pic, f);
      const u64 got = vk_hooks.present_job(&j);
      if (!got) sc_finish(20);
      // Queued for its flip, which comes after the job.
      if (sc_test_flips_queued() != 1) sc_finish(21);
      vk_hooks.present_after(&j);
      if (sc_test_flips_queued() != 0) sc_finish(22);
      if (g_flushes != (int)f) sc_finish(23);
      int w, h;
      const std::string diff = sc_check(sc_capture(&w, &h), w, h, 80, 0, 480, 360, 0, 0);
      if (!diff.empty()) {
        fprintf(stderr, "%s\n", diff.c_str());
        sc_finish(24);
      }
    }
    // The picture goes first, since freeing it still needs the device and its allocator.
    sc_picture_free(pic);
    vk_sync_shutdown();
    vk_shutdown();
    sc_finish();
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("vk validation"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("present: frame 2 interval "), std::string::npos) << r.output;
}

TEST(PresentThread, WithoutADisplayJobsStillSignalTheirValue) {
  ChildResult r = run_in_child([] {
    // Both variables must be gone before sc_up, so that neither an X nor a Wayland display can be
    // found.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    sc_up(kSmall);
    vk_sync_start();
    gfx_present_hooks.save_flush = count_flush;
    gfx_window_early();
    PresentJob j = job_of(VK_NULL_HANDLE, 1);
    const u64 a = vk_hooks.present_job(&j);
    vk_hooks.present_after(&j);
    const u64 b = vk_hooks.present_job(&j);
    vk_hooks.present_after(&j);
    // Values must be non-zero and consecutive even though the job has no image and nothing is
    // shown.
    if (!a || b != a + 1) sc_finish(20);
    if (sc_test_swapchain() || sc_test_frames()) sc_finish(21);
    vk_sync_shutdown();
    vk_shutdown();
    sc_finish();
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  const std::string line = "gfx: no display (SDL video does not start): pictures are not shown";
  const size_t at = r.output.find(line);
  EXPECT_NE(at, std::string::npos) << r.output;
  // Searching again from just past the first match proves that the line is logged once, not once
  // per job.
  EXPECT_EQ(r.output.find(line, at + 1), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("gfx: no early window without a display"), std::string::npos) << r.output;
}

TEST(PresentThread, EarlyWindowPresentsABlackFrame) {
  ChildResult r = run_in_child([] {
    sc_up(kSmall);
    vk_present_capture(1);
    gfx_window_early();
    // No job has been submitted here, so the one frame counted comes from the early window itself.
    if (sc_test_frames() != 1 || !sc_test_swapchain()) sc_finish(20);
    vk_shutdown();
    sc_finish();
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("vk validation"), std::string::npos) << r.output;
}

}  // namespace
