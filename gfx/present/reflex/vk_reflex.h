// Reflex: the game's thread sleeps at each frame's start until the driver says the frame should
// begin, and the frame's progress is reported with latency markers; either through the vendor's
// bridge (while its Reflex is usable) or through VK_NV_low_latency2 on the presenting swapchain.
#pragma once

#include <vulkan/vulkan.h>

#include "platform/plat_types.h"

int vk_reflex_supported(void);
void vk_reflex_swapchain(VkSwapchainKHR sc);  // attach (null: detach)
void vk_reflex_frame_start(u64 id);
void vk_reflex_input(void);
void vk_reflex_game_present(u64 id);
void vk_reflex_submitted(u64 id);
void vk_reflex_present(u64 id, int end);
int vk_reflex_on(void);
void vk_reflex_shown(u64 id);
void vk_reflex_release(void);
// Fills the Reflex entries of the hook records.
void vk_reflex_install(void);
