// Binding a range of a sparse image's storage: each 64 KiB page to its level, layer and tile, the
// physical page behind it, and each Vulkan block of the tile to the slot of that page (none when
// the page is unmapped). Only what changes is marked; binds go out at the next order.
#include <algorithm>

#include "core/base/host.h"
#include "gfx/vk/tex/sparse/sparse_int.h"

namespace {

u32 level_size(u32 size, u32 l) { return l < 32 && (size >> l) > 1 ? size >> l : 1; }

// The last level whose first tile is at most rel.
u32 level_of(const SparseImg *si, u32 rel) {
  u32 l = 0;
  while (l + 1 < si->nnvn && si->tile0[l + 1] <= rel) l++;
  return l;
}

}  // namespace

void mark_dirty(SparseImg *si, u32 block) {
  if (si->dirty[block]) return;
  si->dirty[block] = 1;
  if (si->ndl == 0) sp.ndirty++;
  int cap = (int)si->cdl;
  sp_grow_t(&si->dl, &cap, (int)si->ndl + 1, "sparse");
  si->cdl = (u32)cap;
  si->dl[si->ndl++] = block;
}

void slot_unref(Slot *s) {
  if (--s->refs) return;
  sp_grow_t(&sp.dying, &sp.cdying, sp.ndying + 1, "sparse");
  sp.dying[sp.ndying++] = s;
  s->reaps++;
}

void bind_range(SparseImg *si, u64 lo, u64 hi, VkCommandBuffer cb) {
  if (!si->stride || !si->nlev) return;
  const u64 start = std::max(lo, si->addr), end = std::min(hi, si->addr + si->size);
  if (start >= end) return;
  const u64 k0 = (start - si->addr) / SP_PAGE, k1 = (end - si->addr + SP_PAGE - 1) / SP_PAGE;
  const u32 cols = si->ntw / si->gw, rows = si->nth / si->gh;
  for (u64 k = k0; k < k1; k++) {
    const u64 layer = k / si->stride;
    if (layer >= si->layers) break;
    const u32 rel = (u32)(k % si->stride);
    const u32 level = level_of(si, rel);
    if (level >= si->nlev) continue;
    const u32 tile = rel - si->tile0[level];
    const u32 ty = tile / si->tiles_x[level], tx = tile % si->tiles_x[level];
    u64 pa = 0;
    const int mapped = sp_sink->phys(si->addr + k * SP_PAGE, &pa);
    const u32 lw = level_size(si->w, level), lh = level_size(si->h, level);
    for (u32 sy = 0; sy < rows; sy++)
      for (u32 j = 0; j < cols; j++) {
        const u32 x = si->ntw * tx + si->gw * j, y = si->nth * ty + si->gh * sy;
        if (x >= lw || y >= lh) continue;
        const u32 block = si->nblk * (u32)layer + si->blk0[level] + x / si->gw + si->bx[level] * (y / si->gh);
        Slot *want = nullptr;
        if (mapped) {
          const SlotKey key{pa, j + cols * sy, (i32)si->fmt};
          want = static_cast<Slot *>(qgx_hm_get(&sp.slots, &key));
          if (!want) want = slot_get(key, si, (u32)layer, level, ty, sy, x, cb);
        }
        Slot *&cur = si->bound[block];
        if (cur == want) continue;
        if (want) want->refs++;
        if (cur) slot_unref(cur);
        cur = want;
        mark_dirty(si, block);
      }
  }
}
