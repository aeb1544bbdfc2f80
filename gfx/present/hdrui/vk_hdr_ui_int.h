// The HDR menu pass's state, shared by its files, and what tests read of it.
#pragma once

#include <vulkan/vulkan.h>

#include "platform/plat_types.h"

typedef struct VmaAllocation_T *VmaAllocation;

struct HdrUiPass {
  int tried, ok;  // the fixed objects attempted, and made
  PFN_vkCmdPushDescriptorSetKHR push;
  VkSampler sampler;
  VkDescriptorSetLayout dsl;
  VkPipelineLayout layout;
  VkPipeline pipe;
  VkFormat fmt;  // the swapchain format pipe was made for
  VkImage img;   // the menu image, R8G8B8A8_UNORM
  VmaAllocation alloc;
  VkImageView view;
  u32 w, h;
};

// The pass's state (the presenting thread only).
HdrUiPass *vk_hdr_ui_state(void);
// The sampler, the set layout and the pipeline layout; 1 when made.
int vk_hdr_ui_setup(HdrUiPass *u);
// The pipeline drawing into fmt; null on failure.
VkPipeline vk_hdr_ui_pipeline(HdrUiPass *u, VkFormat fmt);
