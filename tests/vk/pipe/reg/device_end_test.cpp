// The pipeline registry across the ends of devices, in a child process (the device is
// process-wide): its objects go before the device that holds them, and the next device starts it
// again, on the software driver with validation on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/pipe/reg/vk_pipeline.h"
#include "tests/support/child.h"

namespace {

void finish(int code) {
  fflush(stdout);
  fflush(stderr);
  _exit(code);
}

TEST(PipelineRegistryDeviceEnd, TheRegistryGoesWithItsDeviceAndComesBackWithTheNext) {
  ChildResult r = run_in_child([] {
    setenv("KZV_VK_VALIDATION", "1", 1);
    for (int round = 0; round < 2; round++) {
      if (!vk_init()) finish(10 + round);
      vk_pipeline_draw_cache();  // the registry starts and makes its cache on this device
      vk_shutdown();
      if (vk_validation_errors_total() != 0) finish(20 + round);
    }
    finish(0);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("vk validation"), std::string::npos) << r.output;
  size_t starts = 0;
  for (size_t at = r.output.find("vk_pipeline: max push descriptors"); at != std::string::npos;
       at = r.output.find("vk_pipeline: max push descriptors", at + 1))
    starts++;
  EXPECT_EQ(starts, 2u) << "started once on each device\n" << r.output;
}

}  // namespace
