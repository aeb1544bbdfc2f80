// The end of a shadow: its pool leaves the touch lists, submit capture and lost-write
// diagnosis, and its pending GPU writes stay pending without a pool or bases (their write-back
// then has nothing to merge from). At memory shutdown every list is emptied.
#include <cstdlib>

#include "gfx/vk/mem/pool/vk_pool_int.h"
#include "gfx/vk/mem/shadow/shadow_store_int.h"

namespace {
void drop(PoolRec **list, int *n, PoolRec *r) REQUIRES(touch_lock) {
  int k = 0;
  for (int i = 0; i < *n; i++)
    if (list[i] != r) list[k++] = list[i];
  *n = k;
}
}  // namespace

void shadow_forget(PoolRec *r) {
  if (!r) return;
  plat_mutex_lock(&shadow_lock);
  plat_mutex_lock(&touch_lock);
  drop(stouch, &nstouch, r);
  drop(slate, &nslate, r);
  std::atomic_ref<u8>(r->stouched).store(0, std::memory_order_relaxed);
  spend_take_locked();
  // A completion reads the pending entries' pools under touch_lock alone, so they change under it.
  for (int i = 0; i < nspend; i++) {
    SRange &p = spend[i];
    if (p.pool != r) continue;
    if (p.mbase) n_mbase.fetch_sub(1);
    if (p.lazy) lazy_free(p.lazy);
    else free(p.mbase);
    free(p.base);
    p.pool = nullptr;
    p.mbase = nullptr;
    p.lazy = nullptr;
    p.base = nullptr;
  }
  plat_mutex_unlock(&touch_lock);
  cap_forget(r);
  lost_forget(r);
  if (r->smap) {
    shs.live_n--;
    shs.live_bytes -= (i64)(r->import_hi - r->import_lo);
  }
  plat_mutex_unlock(&shadow_lock);
}

void shadow_reset(VkCtx *) {
  plat_mutex_lock(&shadow_lock);
  plat_mutex_lock(&touch_lock);
  free(stouch);
  free(slate);
  stouch = slate = nullptr;
  nstouch = cstouch = nslate = cslate = 0;
  plat_mutex_unlock(&touch_lock);
  wback_reset();
  cap_reset();
  diag_reset();
  shadow_work_free();
  shs = ShadowStats{};
  sync_fence = 0;
  plat_mutex_unlock(&shadow_lock);
  gen_lock_x();
  shq = ShadowQueryStats{};
  plat_mutex_unlock(&gen_lock);
}
