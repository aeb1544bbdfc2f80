// Placeholder until the HDR menu pass exists: no menu on HDR swapchains.
#include "gfx/present/hdrui/vk_hdr_ui.h"

VkImageView vk_hdr_ui_target(VkCommandBuffer, u32, u32) { return VK_NULL_HANDLE; }
void vk_hdr_ui_compose(VkCommandBuffer, VkImageView, VkFormat, u32, u32) {}
void vk_hdr_ui_release(void) {}
