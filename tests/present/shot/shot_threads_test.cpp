// The control pipe and the flight recorder's dump thread against the present: shot requests,
// capture reads and thumbnail reads while presents run (for the thread sanitizer).
#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "tests/present/shot/shot_world.h"

namespace {

using ShotThreads = ShotWorld;

TEST_F(ShotThreads, RequestsAndReadsDuringPresents) {
  make_image(VK_FORMAT_R8G8B8A8_UNORM, 32, 16);
  const std::vector<u8> mem = shot_pattern(fmt_, 32, 16);
  vk_thumbs_enable(4);
  vk_present_capture(1);
  std::atomic<bool> stop{false};
  std::atomic<int> captures{0}, torn{0};
  std::thread control([&] {
    const std::string bad = "/nonexistent-dir-of-shots";
    std::vector<u8> th(TH_SLOT_BYTES);
    // At least 50 rounds: under load the thread may first run after the last present.
    for (u64 i = 1; !stop || i <= 50; i++) {
      if (i % 7 == 0) vk_present_screen_shot((bad + "/one.png").c_str());
      if (i % 11 == 0) vk_present_screen_series(bad.c_str(), 2);
      vk_thumbs_frame(i);
      vk_thumbs_read(i > 3 ? i - 3 : 1, th.data());
      // The pixels hold until the next present: read them under the present lock.
      plat_rmutex_lock(&g_pl);
      const void *px;
      int w, h;
      VkFormat f;
      if (vk_present_captured(&px, &w, &h, &f)) {
        captures++;
        if (memcmp(px, mem.data(), mem.size()) != 0) torn++;
      }
      plat_rmutex_unlock(&g_pl);
    }
  });
  for (int k = 0; k < 40; k++) {
    char path[512] = "";
    plat_rmutex_lock(&g_pl);
    const bool due = gfx_shot_take_path(counter_, path, sizeof path);
    plat_rmutex_unlock(&g_pl);
    present(due ? path : nullptr);
    std::this_thread::yield();
  }
  stop = true;
  control.join();
  EXPECT_GT(captures.load(), 0);
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
