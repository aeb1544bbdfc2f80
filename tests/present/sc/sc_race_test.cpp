// The present thread against the other threads that reach the presenter: capture reads,
// resizes of the window probe and settings changes. Run under ThreadSanitizer in its build;
// here it must end with every job presented and no validation message.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "core/base/cfg.h"
#include "gfx/present/sc/gfx_present.h"
#include "gfx/present/sc/gfx_sc_int.h"
#include "gfx/present/shot/gfx_shot.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/sync/vk_sync.h"
#include "tests/present/sc/sc_world.h"
#include "tests/support/child.h"

namespace {

// Four threads of one child process meet in the presenter: the test's own thread hands 60 jobs to
// vk_hooks while the others read captures, resize the window and change settings. The threads
// share the picture, the window and the done flag. All are joined before the picture is freed and
// the device shut down, so none reaches the presenter during teardown.
TEST(PresentRace, PresentThreadAgainstCapturesResizesAndSettings) {
  ChildResult r = run_in_child([] {
    sc_up({"KZV_WINDOW_SIZE=640x360", "KZV_HDR=off"});
    vk_sync_start();
    vk_present_capture(1);
    VkImage pic = sc_picture(480, 360, VK_IMAGE_LAYOUT_GENERAL);
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::thread reader([&] {
      while (!done.load()) {
        const void *px;
        int w, h;
        VkFormat f;
        if (vk_present_captured(&px, &w, &h, &f) && w > 0 && h > 0) reads.fetch_add(1);
      }
    });
    std::thread resizer([&] {
      for (int i = 0; !done.load() && i < 12; i++) gfx_window_resize(480 + 16 * i, 300 + 8 * i);
    });
    std::thread settings([&] {
      // Four turns go through the four pairs of settings: mailbox with keep, fifo with keep,
      // mailbox with stretch, fifo with stretch.
      for (int i = 0; !done.load() && i < 40; i++) {
        cfg_set("KZV_VK_PRESENT", i & 1 ? "fifo" : "mailbox");
        cfg_set("KZV_PICTURE_FIT", i & 2 ? "stretch" : "keep");
        std::this_thread::yield();
      }
    });
    int presented = 0;
    for (u64 f = 1; f <= 60; f++) {
      PresentJob j{};
      j.image = pic;
      j.format = VK_FORMAT_R8G8B8A8_UNORM;
      j.w = 480;
      j.h = 360;
      j.frame = f;
      if (vk_hooks.present_job(&j)) presented++;
      vk_hooks.present_after(&j);
    }
    resizer.join();
    settings.join();
    // Set only after the two bounded loops have joined, so they run all 12 and 40 turns; the
    // reader has no other end.
    done.store(true);
    reader.join();
    if (presented != 60) sc_finish(20);
    if (sc_test_frames() == 0) sc_finish(21);
    sc_picture_free(pic);
    vk_sync_shutdown();
    vk_shutdown();
    sc_finish();
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("vk validation"), std::string::npos) << r.output;
  // A race report is text in the child's output, so the word alone fails the test.
  EXPECT_EQ(r.output.find("ThreadSanitizer"), std::string::npos) << r.output;
}

}  // namespace
