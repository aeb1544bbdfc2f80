// FSR 1's process-wide state, the steps its files share, and the seams its tests use.
#pragma once

#include <vulkan/vulkan.h>

#include "platform/plat_types.h"

typedef struct VmaAllocation_T *VmaAllocation;

struct FsrState {
  int tried;  // set-up attempted
  int ok;     // every object made
  PFN_vkCmdPushDescriptorSetKHR push;
  VkDescriptorSetLayout dsl;
  VkPipelineLayout layout;
  VkPipeline easu, rcas;
  VkSampler sampler;
  VkImage img[2];  // 0 receives EASU, 1 RCAS
  VmaAllocation alloc[2];
  VkImageView view[2];
  int w, h;                 // size of the working images
  VkImageView src_view[8];  // one view of the game's picture per present slot
  int logged;               // the first-use line was written
};
extern FsrState g_fsr;

// Set-up on the first call: 1 when FSR can run (this call or an earlier one).
int fsr_setup(void);
// Working images of (w, h), remade (after a device-idle wait) when missing or of another size.
int fsr_images(int w, int h);
// Destroys both working images and their views.
void fsr_free_images(void);
// A new view of src in fmt for slot, alpha read as one; the slot's previous view is destroyed.
VkImageView fsr_src_view(int slot, VkImage src, VkFormat fmt);

// Seams for tests.
struct FsrSeams {
  // How the set-up looks up device functions (default vkGetDeviceProcAddr).
  PFN_vkVoidFunction (*proc)(VkDevice device, const char *name);
  u64 commands;     // commands recorded into a command buffer since start
  u64 image_makes;  // working images made since start
};
extern FsrSeams fsr_seams;
