// The device comes up on the software driver and offers the timeline the submissions count on.
#include <gtest/gtest.h>

#include "gfx/vk/device/vk_device.h"

TEST(VkDeviceUp, TimelineSignalledFromTheHostIsRead) {
  ASSERT_EQ(vk_init(), 1);
  VkCtx *ctx = vk_ctx();
  ASSERT_NE(ctx, nullptr);
  VkSemaphoreSignalInfo si{VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO};
  si.semaphore = ctx->timeline;
  si.value = 5;
  ASSERT_EQ(vkSignalSemaphore(ctx->device, &si), VK_SUCCESS);
  u64 v = 0;
  ASSERT_EQ(vkGetSemaphoreCounterValue(ctx->device, ctx->timeline, &v), VK_SUCCESS);
  EXPECT_EQ(v, 5u);
  vk_shutdown();
  EXPECT_EQ(vk_ctx(), nullptr);
}
