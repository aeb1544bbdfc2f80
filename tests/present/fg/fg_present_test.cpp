// The generator in the present thread's work on a window of the test's X server: with
// KZV_FRAMEGEN 2 and 3 every game picture after the first gives 2 and 3 presents, flipped at even
// intervals on the thread's clock, which the test drives.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/base/host.h"
#include "gfx/present/fg/vk_fg.h"
#include "gfx/present/gfx_present_hooks.h"
#include "gfx/present/sc/gfx_present.h"
#include "gfx/present/sc/gfx_sc_int.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/sync/vk_sync.h"
#include "tests/present/sc/sc_world.h"
#include "tests/support/child.h"

namespace {

constexpr u64 kFrame = 16666666;
u64 g_now = 1000000000ull;
std::vector<u64> g_waits;
u64 fake_now(void) { return g_now; }
void fake_wait(u64 t) {
  g_waits.push_back(t);
  if (t > g_now) g_now = t;
}

// In the child: five game pictures at 60 Hz; exit 20 + i when picture i did not give `mult`
// presents (the first one, which has no picture before it: 1), 30 + i or 40 + i when its flips were not evenly paced.
[[noreturn]] void five_pictures(int mult) {
  sc_up({"KZV_WINDOW_SIZE=640x360", "KZV_HDR=off", "KZV_FRAMEGEN=" + std::to_string(mult)});
  vk_fg_install();
  vk_sync_start();
  rt_trace |= RT_TRACE_PRESENT;
  sc_test_hooks.now = fake_now;
  sc_test_hooks.wait_until = fake_wait;
  VkImage pic = sc_picture(480, 360, VK_IMAGE_LAYOUT_GENERAL);
  // A black frame first: the swapchain, made for frame generation, gives the room to present ahead.
  vk_present_image(VK_NULL_HANDLE, VK_IMAGE_LAYOUT_GENERAL, VK_FORMAT_UNDEFINED, 0, 0, nullptr);
  if (vk_present_ahead_max() < mult) sc_finish(19);
  for (int i = 0; i < 5; ++i) {
    PresentJob j{};
    j.image = pic;
    j.format = VK_FORMAT_R8G8B8A8_UNORM;
    j.w = 480;
    j.h = 360;
    j.frame = (u64)i + 1;
    j.at = 2000000000ull + (u64)i * kFrame;
    const unsigned before = sc_test_frames();
    vk_hooks.present_job(&j);
    g_waits.clear();
    vk_hooks.present_after(&j);
    const int want = i == 0 ? 1 : mult;
    const unsigned got = sc_test_frames() - before;
    printf("game picture %d: %u presents, ahead %d\n", i, got, vk_present_ahead_max());
    if ((int)got != want || sc_test_flips_queued() != 0) sc_finish(20 + i);
    // The flips after the first one wait for targets a third (a half) of the interval apart,
    // counted from the picture's time; the game's picture is the last.
    if (want > 1) {
      const u64 step = kFrame / (u64)want;
      if ((int)g_waits.size() != want - 1) sc_finish(30 + i);
      for (size_t k = 0; k < g_waits.size(); ++k)
        if (g_waits[k] != j.at + (k + 1) * step) sc_finish(40 + i);
    }
  }
  sc_picture_free(pic);
  vk_sync_shutdown();
  vk_fg_release();
  vk_shutdown();
  sc_finish();
}

TEST(FgPresent, TwoAndThreePresentsPerGamePicture) {
  for (int mult : {2, 3}) {
    ChildResult r = run_in_child([mult] { five_pictures(mult); });
    EXPECT_EQ(r.exit_code, 0) << mult << "x\n" << r.output;
    EXPECT_EQ(r.output.find("vk validation"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("vk: frame generation " + std::to_string(mult) + "x: game frame every 16.7 ms"),
              std::string::npos)
        << r.output;
  }
}

}  // namespace
