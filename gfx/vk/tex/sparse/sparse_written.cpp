// GPU writes into sparse images: the slots under the region remember that they hold the GPU's
// contents (a capture takes those); a first write to a level outside the tiles is reported once.
#include <algorithm>

#include "core/base/host.h"
#include "gfx/vk/tex/sparse/sparse_int.h"

namespace {

u32 level_size(u32 size, u32 l) { return l < 32 && (size >> l) > 1 ? size >> l : 1; }
u32 ceil_div(u64 a, u32 b) { return (u32)((a + b - 1) / b); }

}  // namespace

void vk_sparse_written(VkImage image, u32 level, u32 layer0, u32 layers, u32 x, u32 y, u32 w, u32 h) {
  if (!image || sp_live.load(std::memory_order_acquire) == 0) return;
  plat_mutex_lock(&sp_lock);
  SparseImg *si = sp_find(image);
  if (!si) {
    plat_mutex_unlock(&sp_lock);
    return;
  }
  if (level >= si->nlev) {
    if (level <= 31 && !(si->tail_written & (1u << level))) {
      si->tail_written |= 1u << level;
      sp.n_tail_writes++;
      rt_log("vk: sparse: first write to level %u of %ux%u layers %u (outside the tiles; %s)", level, si->w, si->h,
             si->layers, si->tail_alloc.alloc ? "has memory" : "no memory: lost");
    }
    plat_mutex_unlock(&sp_lock);
    return;
  }
  const u32 lw = level_size(si->w, level), lh = level_size(si->h, level);
  if (!w) x = y = 0, w = lw, h = lh;
  const u32 c0 = x / si->gw, c1 = std::min(ceil_div((u64)x + w, si->gw), si->bx[level]);
  const u32 r0 = y / si->gh, r1 = std::min(ceil_div((u64)y + h, si->gh), ceil_div(lh, si->gh));
  const u32 a1 = (u32)std::min<u64>((u64)layer0 + layers, si->layers);
  for (u32 a = layer0; a < a1; a++)
    for (u32 r = r0; r < r1; r++)
      for (u32 c = c0; c < c1; c++) {
        Slot *s = si->bound[si->nblk * a + si->blk0[level] + c + si->bx[level] * r];
        if (!s || s->written) continue;
        s->written = 1;
        sp.n_written++;
      }
  plat_mutex_unlock(&sp_lock);
}
