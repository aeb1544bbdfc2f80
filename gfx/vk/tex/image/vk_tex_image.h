// Vulkan images of console textures, as seen from outside the texture folders: the texture
// memory pool made at device creation, the view format a render-target view may use on an image,
// and the control pipe's "tex" report.
#pragma once

#include <vulkan/vulkan.h>

#include "gfx/vk/device/vk_hooks.h"
#include "platform/plat_types.h"

// At device creation: starts the "vk tex pool" thread when the pool is wanted.
void vk_tex_pool_start(void);
// At device destruction: joins that thread and gives the pool up; the pool itself goes with the
// last image still allocated in it.
void vk_tex_pool_stop(void);
// The format a render-target view of img must use when want is asked for.
VkFormat vk_texture_view_format(const VkTexImage *img, VkFormat want);
// Logs the textures whose storage holds addr, or with addr 0 the pool-bound images that need
// more memory than their storage.
void vk_texture_report(u64 addr);
// Puts the pool's start and stop into the device's hook record.
void vk_tex_image_install(void);
