// What the memory code asks of the texture code's images as a whole: room when device memory runs
// short, their census for the VRAM line, and their end when the device goes.
#pragma once

#include "gfx/vk/device/vk_hooks.h"
#include "platform/plat_types.h"

// Frees released textures from the oldest, then idle mirrored ones, until their own memory sums to
// bytes; destruction is deferred. 0 at once without a device or while another thread holds the
// texture registry; else 1 when the released list was not empty (and bytes not 0) or anything
// was freed.
int vk_texture_trim(u64 bytes);
// Counts the live and released textures and their own memory.
void vk_texture_census(VkTexCensus *s);
// Destroys every texture and sampler and empties the registry (memory shutdown).
void vk_texture_shutdown(void);
