// The system report names the device once it exists and says there is none before.
#include <gtest/gtest.h>

#include <cstring>

#include "core/base/sysinfo_int.h"
#include "gfx/vk/device/vk_device.h"

TEST(VkSysinfo, ReportNamesTheDeviceOnlyWhileItExists) {
  char text[1024];
  vk_shutdown();
  sysinfo_gpu_lines(text, sizeof text);
  EXPECT_STREQ(text, "GPU: no Vulkan device yet\n");
  ASSERT_EQ(vk_init(), 1);
  sysinfo_gpu_lines(text, sizeof text);
  EXPECT_NE(strstr(text, vk_ctx()->props.deviceName), nullptr) << text;
  EXPECT_NE(strstr(text, "Driver: "), nullptr) << text;
  vk_shutdown();
}
