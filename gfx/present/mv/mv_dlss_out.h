// What the motion-vector code hands a temporal upscaler each frame: one link record.
#pragma once

#include <vulkan/vulkan.h>

#include "gfx/vk/device/vk_mv_view.h"
#include "platform/plat_types.h"

// The inputs of the frame just finished, made ready for an upscaler: 1 and f filled when the
// camera, the picture before the HUD and the depth are known for it; 0 otherwise (f untouched).
// crop is the picture's {x, y, w, h}; the work is recorded into cb, which must see the scene depth
// and the pictures in the general layout. Without the captures armed: 0.
int vk_mv_frame_inputs(VkCommandBuffer cb, u32 slot, const int *crop, VkMvFrame *f);
// Pictures the caller compares instead of the ones before the HUD, for one call (null: none).
void vk_mv_set_pictures(VkImageView cur, VkImageView prev);
