// Whether guest memory lacks what the GPU wrote into a range, and until when the GPU works on it.
// Both run on the game's thread at every guest read, under the owned list's lock alone.
#include <algorithm>

#include "gfx/vk/tex/reg/tex_reg_int.h"

namespace {

// Calls fn for every dirty listed entry overlapping [addr, addr + size) until it answers false.
template <class Fn>
void each_dirty(u64 addr, u64 size, Fn fn) REQUIRES_SHARED(owned_lock) {
  const OwnedList &o = tex_owned;
  const u64 end = addr + size < addr ? ~0ull : addr + size;
  const u64 from = addr > o.max_size ? addr - o.max_size : 0;
  for (int i = owned_lower(from); i < o.n; i++) {
    const Tex *e = o.e[i];
    if (e->key.addr >= end) break;
    if (!e->gpu_dirty.load(std::memory_order_acquire)) continue;
    if (addr < e->key.addr + tex_storage_size(e) && !fn(e)) break;
  }
}

}  // namespace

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
