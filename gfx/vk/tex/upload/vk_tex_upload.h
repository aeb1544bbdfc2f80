// What the rest of the back end asks of the texture upload: totals for reports, the redraw of
// the button sheet at a present, and GPU decodes of ASTC boxes for the replay's texture copies.
#pragma once

#include <vulkan/vulkan.h>

#include "platform/plat_types.h"

struct tex_t;
struct VkTexImage;

// Under the registry lock: the number of entries, first uploads and re-uploads (null pointers are
// skipped).
void vk_texture_stats(u64 *images, u64 *uploads, u64 *reuploads);
// Whether the button sheet must be drawn again (the icon kind or the bindings changed): 0 until an
// upload was taken for the sheet and within 100 ms of the last check. The redraw uploads the
// sheet's entries again, so that vk_hooks.glyphs_apply paints them anew.
int vk_glyphs_due(void);
void vk_glyphs_redo(void);

// Records into the upload batch the GPU decode of a w x h box at (x, y) of level `level`, layers
// layer.. layer + layers - 1 of the ASTC texture src, into dst's level dlevel, layers dlayer..,
// at (dx, dy): bc7 as vk_astc_record takes it. 1 when recorded; 0 (nothing recorded) unless src
// is decoded ASTC with storage, x and y are on its blocks and dx, dy on 4-texel blocks.
int vk_texture_astc_copy(const tex_t *src, u32 level, u32 layer, u32 layers, u32 x, u32 y, u32 w, u32 h,
                         const VkTexImage *dst, VkImageAspectFlags aspect, u32 dlevel, u32 dlayer, i32 dx, i32 dy,
                         int bc7);
