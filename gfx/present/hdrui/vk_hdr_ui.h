// The in-game menu on an HDR swapchain: drawn into an 8-bit image, then blended into the HDR10
// picture at paper-white brightness.
#pragma once

#include <vulkan/vulkan.h>

#include "platform/plat_types.h"

// The menu's render target for this present, in COLOR_ATTACHMENT_OPTIMAL; null when the pass
// cannot run.
VkImageView vk_hdr_ui_target(VkCommandBuffer cb, u32 w, u32 h);
void vk_hdr_ui_compose(VkCommandBuffer cb, VkImageView view, VkFormat fmt, u32 w, u32 h);
void vk_hdr_ui_release(void);
