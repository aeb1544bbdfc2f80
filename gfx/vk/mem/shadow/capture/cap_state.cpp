// What the diagnostics of indirect reads learn of an address: whether its pool is shadowed, under
// capture, and whether the replay has reached the pool's first captured submit.
#include "gfx/vk/mem/pool/vk_pool_int.h"
#include "gfx/vk/mem/shadow/capture/cap_int.h"
#include "gfx/vk/replay/vk_backend.h"

int vk_mem_shadow_state(u64 addr) {
  int state = 0;
  plat_mutex_lock_shared(&vk_pool_lock);
  const pidx_ent *e = pool_lookup(addr, addr + 1);
  if (e) {
    const PoolRec *r = (const PoolRec *)e->buf;
    if (!r || !r->smap) {
      state = 1;
    } else {
      plat_mutex_lock(&cap_lock);
      if (!r->cap_on) state = 2;
      else state = __atomic_load_n(&vk_replay_submit, __ATOMIC_ACQUIRE) < r->cap_from ? 3 : 4;
      plat_mutex_unlock(&cap_lock);
    }
  }
  plat_mutex_unlock_shared(&vk_pool_lock);
  return state;
}
