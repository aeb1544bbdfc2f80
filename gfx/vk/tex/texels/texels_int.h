// Inside the texel code: a region resolved against a texture's format, the copies between the
// caller's buffer and guest storage or the Vulkan image, and the write-back of one entry.
#pragma once

#include <atomic>

#include "gfx/vk/tex/reg/tex_reg_int.h"
#include "gfx/vk/tex/texels/vk_tex_texels.h"
#include "platform/plat_types.h"

// A texel region resolved against a texture's format; every later step works from it.
struct Region {
  u32 level;   // mip level of the guest texture (the view's base level when it sets levels)
  u32 layer0;  // first array layer (the view's first layer when it sets layers)
  i32 nz;      // slices (3D) or layers to copy: the depth, 1 for depth 0
  i32 is3d;
  i32 bw, bh;  // block size of the format (1 for plain formats)
  i32 bpb;     // bytes per block
  u64 wb;      // bytes of one block row of the region
  u64 hb;      // block rows of the region
  u64 row;     // caller's row pitch
  u64 img;     // caller's slice pitch
  u64 x0;      // byte offset of the region in a block row
  u64 y0;      // first block row
};

// 1 with *g filled when the region can be resolved; 0 for an unknown format, an empty or negative
// size, a negative offset or pitch, or offsets that are not block multiples.
int region_of(const tex_t *t, const view_t *v, const QGXcopyRegion *r, i64 row, i64 img, Region *g);
// Bytes the region spans in the caller's buffer.
u64 region_span(const Region *g);
// Copies between the caller's buffer and guest storage (to_storage 1 writes the storage); 0 at
// the first slice whose box leaves its level.
int storage_texels(const tex_t *t, const QGXcopyRegion *r, const Region *g, u8 *buf, int to_storage);
// Copies between the caller's buffer and the Vulkan image: 1 when done (or, for a write, when
// nothing needs doing), 0 when not.
int image_texels(Tex *e, const QGXcopyRegion *r, const Region *g, u8 *buf, int write) REQUIRES(tex_lock);
// Zeroes the region's rows in the caller's buffer.
void zero_rows(const Region *g, u8 *buf);
// Writes one entry's image back into its guest storage and clears its dirty mark.
void write_back(Tex *e) REQUIRES(tex_lock);

// Calls fn for every dirty listed entry overlapping [addr, addr + size) until it answers false:
// from the first entry that may reach addr (the largest storage listed decides how far back) to
// the first one starting at or past the range's end.
template <class Fn>
void each_dirty(u64 addr, u64 size, Fn fn) REQUIRES_SHARED(owned_lock) {
  const OwnedList &o = tex_owned;
  const u64 end = addr + size < addr ? ~0ull : addr + size;
  const u64 from = addr > o.max_size ? addr - o.max_size : 0;
  for (int i = owned_lower(from); i < o.n; i++) {
    Tex *e = o.e[i];
    if (e->key.addr >= end) break;
    if (!e->gpu_dirty.load(std::memory_order_acquire)) continue;
    if (addr < e->key.addr + tex_storage_size(e) && !fn(e)) break;
  }
}

// Log counters shared by call sites in pairs.
extern std::atomic<int> n_log_astc, n_log_read_region, n_log_write, n_log_ds, n_log_pitch, n_log_outside;

// Tests: the regions recorded so far into image copies (reads and writes).
u64 texels_test_copies(void);
