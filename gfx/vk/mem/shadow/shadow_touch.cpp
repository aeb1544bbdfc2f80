// Listing the shadowed pools a recording uses: for the "vk shadow" thread while a part is being
// recorded, else for the sync at the part boundary. A pool is listed once until its sync.
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/mem/pool/vk_pool_int.h"
#include "gfx/vk/mem/shadow/shadow_store_int.h"
#include "gfx/vk/mem/upload/vk_upload.h"

namespace {
void append(PoolRec ***list, int *n, int *cap, PoolRec *r) REQUIRES(touch_lock) {
  vk_mem_grow_as_t(list, cap, *n + 1, "shadow sync");
  (*list)[(*n)++] = r;
}
}  // namespace

void shadow_touch(PoolRec *r) {
  const u64 f = vk_hooks.exec_recording_fence();
  if (f && std::atomic_ref<u64>(r->ssub).load(std::memory_order_acquire) == f) return;
  std::atomic_ref<u8> touched(r->stouched);
  plat_mutex_lock(&touch_lock);
  if (!touched.load(std::memory_order_relaxed)) {
    if (f && shadow_mode_now(early_mode.load(std::memory_order_relaxed))) {
      append(&stouch, &nstouch, &cstouch, r);
      r->sfence = f;
      touched.store(1, std::memory_order_relaxed);
      plat_cond_signal(&touch_cv);
    } else {
      append(&slate, &nslate, &cslate, r);
      touched.store(1, std::memory_order_relaxed);
    }
  }
  plat_mutex_unlock(&touch_lock);
}
