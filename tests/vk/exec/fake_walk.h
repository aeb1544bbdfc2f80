// A replay state on the logging recorder and the shared fakes, without a device: the fixture of
// tests that walk op streams through the draw path.
#pragma once

#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/exec/core/core_int.h"
#include "gfx/vk/exec/exec_draw_int.h"
#include "gfx/vk/pipe/reg/vk_pipeline.h"
#include "tests/vk/exec/replay_fakes.h"
#include "tests/vk/rec/rec_fake.h"

class FakeWalkTest : public RecTest {
 protected:
  static inline const VkCommandBuffer kCb = (VkCommandBuffer)(uintptr_t)0xCB0037;
  VkExec ex{};
  VkExecFrame frame{};
  VkExecFrame *saved = nullptr;
  bool device_was_up = false;

  void SetUp() override {
    device_was_up = vk_ctx() != nullptr;
    RecTest::SetUp();
    replay_fakes::install();
    replay_fakes::reset(&ex, kCb);
    queue_reset();
    vk_exec_draw_new_cb();
    DC = {};
    saved = vk_exec_frame_cur;
    vk_exec_frame_cur = &frame;
  }
  void TearDown() override {
    vk_exec_frame_cur = saved;
    replay_fakes::remove();
    RecTest::TearDown();
    // A dispatch asks the pipeline registry for its settings, which brings the registry (and a
    // device for it, when none is up) up: the registry goes, and the device when it came for it,
    // so no later test ends a device with the registry's objects still on it.
    vk_pipeline_shutdown();
    if (!device_was_up) vk_shutdown();
  }
};
