// Whether guest memory lacks what the GPU wrote into a range, and until when the GPU works on it.
// Both run on the game's thread at every guest read, under the owned list's lock alone.
#include <algorithm>

#include "gfx/vk/tex/texels/texels_int.h"

int vk_texture_cpu_stale(u64 addr, u64 size) {
  if (size == 0) return 0;
  plat_mutex_lock_shared(&owned_lock);
  int stale = 0;
  if (tex_owned.n)
    each_dirty(addr, size, [&](const Tex *) {
      stale = 1;
      return false;
    });
  plat_mutex_unlock_shared(&owned_lock);
  return stale;
}

u64 vk_texture_dirty_fence(u64 addr, u64 size) {
  if (size == 0) return 0;
  plat_mutex_lock_shared(&owned_lock);
  u64 fence = 0;
  each_dirty(addr, size, [&](const Tex *e) {
    const u64 f = std::max(e->gpu_fence.load(std::memory_order_acquire), e->wr_fence.load(std::memory_order_acquire));
    if (f > fence) fence = f;
    return true;
  });
  plat_mutex_unlock_shared(&owned_lock);
  return fence;
}
