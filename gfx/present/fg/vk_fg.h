// The program's own frame generation: from the previous and the current game picture it
// estimates motion on a luma pyramid and makes up to three pictures in between, which the present
// thread shows at even intervals before the game's picture. One command buffer per game picture.
#pragma once

#include <vulkan/vulkan.h>

#include "platform/plat_types.h"

// KZV_FRAMEGEN is not "off" and KZV_FRAMEGEN_TYPE is not "dlss".
int vk_fg_wanted(void);
// The mask for the next picture (pixels it marks are not moved); null for none.
void vk_fg_set_mask(VkImageView mask);
// Per game picture (GENERAL layout) on the present thread: n pictures to present in order (made
// ones first, the copy of the game's picture last, all R8G8B8A8_UNORM in GENERAL), their size and
// the interval between their flips in ns; 0 = present the game picture as it is.
int vk_fg_frame(VkImage picture, int w, int h, const int *crop, u64 at, VkImage *pictures, int *out_w, int *out_h,
                u64 *step);
// Records the passes for one picture into cb asking for `made` pictures in between; returns the
// made pictures + 1 (the copy of the game's picture last), or 0.
int vk_fg_record(VkCommandBuffer cb, VkImage picture, int w, int h, const int *crop, int made, VkImage *pictures,
                 int *out_w, int *out_h);
// Flow image of pyramid level 0 to 5 (R16G16_SFLOAT, GENERAL) and its grid size; null otherwise.
VkImage vk_fg_flow(int level, int *gw, int *gh);
// Destroys everything; the next use sets up again.
void vk_fg_release(void);
// Fills the presentation hooks' frame-generation entries.
void vk_fg_install(void);
