// Texture entries as other components reach them: the image of a console texture, the notice that
// the GPU wrote one, the front end's release, the memory code's pool teardown, and what capture
// and the binding dump ask.
#pragma once

#include "gfx/vk/device/vk_hooks.h"
#include "platform/plat_types.h"

// The image of a texture, made and brought up to date with its storage; null for a null record,
// a record without storage, or an image that cannot be made.
VkTexImage *vk_texture_get(const tex_t *t);
// The replay wrote the texture on the GPU (pass end, clears, transfers).
void vk_texture_gpu_written(const tex_t *t);
// The front end released the texture: its entry waits on the released list until it is looked up
// again or swept.
void vk_texture_release(tex_t *t);
// A memory pool went away: destroys the entries whose storage address lies in [lo, lo + size),
// and with alloc those bound into that allocation.
void vk_texture_range_gone(u64 lo, u64 size, void *alloc);
// For capture; never creates an entry. 0 without a live entry with an image; else bit 1 the GPU
// wrote it, 4 a sparse image, plus 2 when it was checked within the last recent submit epochs.
int vk_texture_capture_state(const tex_t *t, u32 recent);
enum : int { VK_TEXCAP_GPU = 1, VK_TEXCAP_RECENT = 2, VK_TEXCAP_SPARSE = 4 };
// For the binding dump: uploads, the last change check, and for a mirrored uploaded image whether
// its storage was written since (1 yes, 0 no, -1 cannot tell), else 0.
void vk_texture_debug(const VkTexImage *img, u32 *uploads, int *last_change, int *pages_written);
