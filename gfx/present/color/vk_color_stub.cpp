// Placeholder until the colour pass exists: pictures go on unadjusted.
#include "gfx/present/color/vk_color.h"

VkImage vk_color_record(VkCommandBuffer, int, VkImage, VkFormat, const int *) { return VK_NULL_HANDLE; }
void vk_color_release(void) {}
