// The colour pass's state, shared by its files, and what tests read of it.
#pragma once

#include <vulkan/vulkan.h>

#include "platform/plat_types.h"

typedef struct VmaAllocation_T *VmaAllocation;

enum { COLOR_SLOTS = 8 };

struct ColorPass {
  int tried, ok;  // set-up attempted, and succeeded
  PFN_vkCmdPushDescriptorSetKHR push;
  VkDescriptorSetLayout dsl;
  VkPipelineLayout layout;
  VkPipeline pipe;
  VkSampler sampler;
  VkImage img;  // the output, R16G16B16A16_SFLOAT
  VmaAllocation alloc;
  VkImageView view;
  int w, h;
  VkImageView src_view[COLOR_SLOTS];  // a view of each frame slot's source
  int have;       // the settings were read
  u32 seen;       // the settings' change counter when they were read
  float adj[4];   // brightness, contrast, saturation (each / 100), gamma
  u32 images_made;  // output images made so far
};

// The pass's state (the presenting thread only).
ColorPass *vk_color_state(void);
// The set-up of the pipeline and everything it needs; 1 when it can run.
int vk_color_setup(ColorPass *c);
