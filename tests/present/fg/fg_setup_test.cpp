// The generator's set-up on a device that lacks what it needs: one line each, nothing recorded,
// and the game's picture presented as it is.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "gfx/present/fg/vk_fg.h"
#include "gfx/present/fg/vk_fg_int.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "tests/present/fg/fg_world.h"
#include "tests/support/child.h"

namespace {

PFN_vkVoidFunction no_push(VkDevice d, const char *name) {
  return strcmp(name, "vkCmdPushDescriptorSetKHR") == 0 ? nullptr : vkGetDeviceProcAddr(d, name);
}
int no_r16(VkFormat f) { return f != VK_FORMAT_R16_SFLOAT; }
int no_rg16(VkFormat f) { return f != VK_FORMAT_R16G16_SFLOAT; }

TEST(FgSetup, AMissingDeviceFeatureTurnsItOffWithItsLine) {
  struct Case {
    const char *what;
    PFN_vkVoidFunction (*proc)(VkDevice, const char *);
    int (*storage)(VkFormat);
    const char *line;
  } cases[] = {
      {"no push descriptors", no_push, nullptr, "vk: frame generation off: no VK_KHR_push_descriptor"},
      {"no R16 storage", nullptr, no_r16, "vk: frame generation off: no storage images of format 76 on this GPU"},
      {"no R16G16 storage", nullptr, no_rg16, "vk: frame generation off: no storage images of format 83 on this GPU"},
  };
  for (const Case &c : cases) {
    ChildResult r = run_in_child([&] {
      setenv("KZV_VK_VALIDATION", "1", 1);
      fg_seams_reset();
      if (c.proc) fg_seams.proc = c.proc;
      fg_seams.storage_ok = c.storage;
      if (!vk_init()) _exit(90);
      int rc = 0;
      {
        FgWorld w;
        const FsrImage pic = w.picture(32, 32, std::vector<u8>(32 * 32 * 4, 100));
        VkImage pics[4];
        int ow = 0, oh = 0;
        // Twice: the second call must not try again (one line only).
        for (int i = 0; i < 2; ++i)
          if (w.record(pic, 1, pics, &ow, &oh) != 0) rc = 10 + i;
        if (g_fg.pic[0].img) rc = 20;
      }
      vk_fg_release();
      vk_shutdown();
      _exit(rc ? rc : vk_validation_errors_total() ? 91 : 0);
    });
    EXPECT_EQ(r.exit_code, 0) << c.what << "\n" << r.output;
    const size_t at = r.output.find(c.line);
    EXPECT_NE(at, std::string::npos) << c.what << "\n" << r.output;
    EXPECT_EQ(r.output.find(c.line, at + 1), std::string::npos) << c.what;
  }
}

}  // namespace

namespace {

int g_idle_waits;
void (*g_idle_prev)(VkDevice);
void counting_idle(VkDevice d) {
  ++g_idle_waits;
  g_idle_prev(d);
}
int no_64(int w, int h) { return !(w == 64 && h == 64); }

// Images that cannot be had say so once for their size and are not tried again until the size
// changes; meanwhile the picture is presented as it is.
TEST(FgSetup, ASizeWithoutMemoryIsNotRetriedUntilTheSizeChanges) {
  ChildResult r = run_in_child([] {
    setenv("KZV_VK_VALIDATION", "1", 1);
    fg_seams_reset();
    fg_seams.memory_for = no_64;
    if (!vk_init()) _exit(90);
    g_idle_prev = vk_hooks.wait_device_idle;
    vk_hooks.wait_device_idle = counting_idle;
    int rc = 0;
    {
      FgWorld w;
      const FsrImage big = w.picture(64, 64, std::vector<u8>(64 * 64 * 4, 10));
      const FsrImage small = w.picture(32, 32, std::vector<u8>(32 * 32 * 4, 10));
      struct Step {
        const FsrImage *pic;
        int n, idle_waits;  // result, device-idle waits so far (each new size waits once)
      } steps[] = {{&big, 0, 1}, {&big, 0, 1}, {&small, 1, 2}, {&small, 2, 2}, {&big, 0, 3}, {&big, 0, 3}};
      for (int i = 0; i < 6 && !rc; ++i) {
        VkImage pics[4];
        int ow = 0, oh = 0;
        if (w.record(*steps[i].pic, 1, pics, &ow, &oh) != steps[i].n) rc = 10 + i;
        else if (g_idle_waits != steps[i].idle_waits) rc = 20 + i;
      }
    }
    vk_hooks.wait_device_idle = g_idle_prev;
    vk_fg_release();
    vk_shutdown();
    _exit(rc ? rc : vk_validation_errors_total() ? 91 : 0);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  const std::string line = "vk: frame generation: no memory for its 64x64 images; off until the size changes";
  const size_t first = r.output.find(line);
  ASSERT_NE(first, std::string::npos) << r.output;
  const size_t second = r.output.find(line, first + 1);
  ASSERT_NE(second, std::string::npos) << r.output;  // once more after the size changed
  EXPECT_EQ(r.output.find(line, second + 1), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("vk: frame generation: 32x32 pictures, 2x2 vectors"), std::string::npos) << r.output;
}

}  // namespace
