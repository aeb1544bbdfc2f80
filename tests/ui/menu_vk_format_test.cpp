// The menu's Vulkan back end when the colour target's format changes (SDR to HDR swapchains and
// back): the back end is made again for the new format, its fonts uploaded again, and the same
// drawing comes out in every format, with validation on and no error reported.
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/base/cfg.h"
#include "gfx/vk/device/vk_device.h"
#include "tests/support/child.h"
#include "tests/ui/menu_offscreen.h"
#include "ui/menu/look/menu_look.h"
#include "ui/menu/menu.h"
#include "ui/menu/menu_int.h"

namespace {

constexpr u32 W = 640, H = 360;

// The largest difference of a colour channel between two pictures, and how many pixels differ
// from the grey the targets are cleared to.
int most_apart(const std::vector<u8> &a, const std::vector<u8> &b) {
  int most = 0;
  for (size_t i = 0; i < a.size(); i++)
    if (i % 4 != 3) most = std::max(most, std::abs((int)a[i] - (int)b[i]));
  return most;
}
size_t drawn(const std::vector<u8> &a) {
  size_t n = 0;
  for (size_t i = 0; i < a.size(); i += 4) n += std::abs((int)a[i] - 128) > 8;
  return n;
}

TEST(MenuVkFormat, TheSameDrawingInEveryFormatItChangesTo) {
  const ChildResult r = run_in_child([] {
    setenv("KZV_VK_VALIDATION", "1", 1);
    setenv("KZV_MENU_LANG", "en", 1);
    cfg_set("KZV_PERF_OVERLAY", "off");
    if (vk_init() != 1) {
      ADD_FAILURE() << "no device";
      _exit(1);
    }
    VkCtx *c = vk_ctx();
    menu_notice("Format change", 60);
    // The SDR swapchain's format, the HDR menu target's, a 10-bit one, and back to the first.
    const VkFormat formats[] = {VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_A2B10G10R10_UNORM_PACK32,
                                VK_FORMAT_B8G8R8A8_UNORM};
    std::vector<u8> first;
    u64 frame = 1;
    for (VkFormat f : formats) {
      VkFormatProperties fp;
      vkGetPhysicalDeviceFormatProperties(c->phys, f, &fp);
      if (!(fp.optimalTilingFeatures & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT)) {
        printf("format %d: no blended colour attachment on this device\n", (int)f);
        continue;
      }
      const std::vector<u8> px = menu_offscreen_frame(c, f, W, H, frame++);
      if (px.empty()) break;
      EXPECT_GT(drawn(px), 2000u) << "format " << f << ": the notice is missing";
      if (first.empty()) {
        first = px;
      } else {
        // 10 bits quantise differently from 8: a step or two apart at most.
        EXPECT_LE(most_apart(first, px), 2) << "format " << f << " draws differently";
      }
    }
    EXPECT_FALSE(menu_vk_failed());
    menu_vk_release();
    EXPECT_EQ(vk_validation_errors_total(), 0);
    vk_shutdown();
    fflush(stdout);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("set-up failed"), std::string::npos) << r.output;
}

}  // namespace
