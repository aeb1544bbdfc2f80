// One image barrier (synchronization 2) on the colour aspect, level 0, layer 0, no queue
// transfer: the form every step of a present records its layout changes with.
#pragma once

#include <vulkan/vulkan.h>

void sync_barrier(VkCommandBuffer cb, VkImage image, VkImageLayout from, VkImageLayout to,
                  VkPipelineStageFlags2 src_stage, VkAccessFlags2 src_access, VkPipelineStageFlags2 dst_stage,
                  VkAccessFlags2 dst_access);
