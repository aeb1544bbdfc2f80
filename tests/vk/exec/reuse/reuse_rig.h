// A replay state recording into a command buffer that the recorder owns, the recorder's Vulkan
// calls watched through its dispatch table (no device), and draw reuse turned on in a chosen mode.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx/vk/exec/reuse/reuse_int.h"
#include "gfx/vk/exec/reuse/reuse_stats.h"
#include "gfx/vk/exec/vk_exec.h"
#include "gfx/vk/rec/rec_int.h"

class ReuseRig : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // KZV_REUSE for the next decision; the decision is taken again.
  void mode(const char *value);
  // The start of a submission.
  void submission() { ru_submission(&ex); }
  // A DRAW of n vertices through reuse: 1 when it was emitted from the cache. Otherwise the draw
  // is recorded as the draw path would (cull mode, then the draw), with notes() called while a
  // capture is armed, and the capture ended.
  int draw(int n, void (*notes)() = nullptr, VkCullModeFlags cull = VK_CULL_MODE_BACK_BIT);
  // The recorder's calls since the last look.
  std::vector<std::string> made();

  VkExec ex{};
  RecVk table{};
};

extern const VkCommandBuffer kReuseCb;
