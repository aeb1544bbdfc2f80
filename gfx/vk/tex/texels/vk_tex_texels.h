// The texel entry points of the Vulkan back end: the game's reads and writes of texel regions,
// reads through the image alone (self-tests), and the rules that keep guest memory in step with
// textures the GPU wrote.
#pragma once

#include "gfx/qgx/api/qgx_obj.h"
#include "platform/plat_types.h"

// Texels and write-back: whether GPU results are missing from guest memory in a range, and the
// timeline value that must be reached before they can be read back.
int vk_texture_cpu_stale(u64 addr, u64 size);
u64 vk_texture_dirty_fence(u64 addr, u64 size);
// The game's texel reads and writes of a region (pitches 0: tightly packed).
void vk_read_texels(tex_t *t, const view_t *v, const QGXcopyRegion *r, void *dst, i64 row, i64 img);
void vk_write_texels(tex_t *t, const view_t *v, const QGXcopyRegion *r, const void *src, i64 row, i64 img);
// Reads through the Vulkan image only: 1 when done, else 0 (the region zero-filled when valid).
int vk_texture_read_image(tex_t *t, const view_t *v, const QGXcopyRegion *r, void *dst, i64 row, i64 img);
// Bytes a region spans in the caller's buffer; 0 for an invalid region.
u64 vk_texture_texel_span(tex_t *t, const view_t *v, const QGXcopyRegion *r, i64 row, i64 img);
// The timeline value of the last submission that wrote or bound the texture; 0 without an entry.
u64 vk_texture_last_write(const tex_t *t);
// Writes the GPU's results back into guest storage: every dirty entry overlapping a range, or the
// small and pitch-linear ones whose GPU write is complete at a fence.
void vk_texture_write_back(u64 addr, u64 size);
int vk_texture_small_dirty(void);
void vk_texture_write_back_small(u64 fence);
