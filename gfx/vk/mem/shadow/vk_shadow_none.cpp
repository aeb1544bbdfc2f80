// Shadow storage while no pool gets a shadow: every CPU-visible pool is imported host memory, the
// GPU reads and writes guest memory itself, and syncs have nothing to copy.
#include "core/base/cfg.h"
#include "gfx/vk/mem/pool/vk_pool_int.h"
#include "gfx/vk/mem/shadow/shadow_int.h"

PlatMutex shadow_lock;
PlatMutex touch_lock;
PlatCond touch_cv;
PoolRec **stouch, **slate;
int nstouch, cstouch, nslate, cslate;
std::atomic<i32> sync_wants;
u64 sync_fence;
ShadowStats shs;
std::atomic<int> hot_mode;

int shadow_mode_now(int m) { return m == 1 || (m == 2 && rt_ab()); }

int vk_mem_shadow_on(void) { return 0; }
void vk_mem_shadow_sync(u64) {}
int shadow_pool(VkCtx *, PoolRec *, u64, u64) { return 0; }
void shadow_forget(PoolRec *) {}
void shadow_reset(VkCtx *) {}
void shadow_touch(PoolRec *) {}
void shadow_log(u64) {}
void shadow_live(i64 *n, i64 *bytes) {
  *n = 0;
  *bytes = 0;
}
void shadow_flush(PoolRec *, u64, u64) {}
void shadow_inval(PoolRec *, u64, u64) {}
void sync_pools(PoolRec **, int, u64, u64) {}
void shadow_query_pools(PoolRec **, u8 *tracked, int n, int) {
  for (int i = 0; i < n; i++) tracked[i] = 0;
}
void shadow_copy(PoolRec *, u64, u64, int, const u8 *) {}
void shadow_apply_run(PoolRec *, u64, u64, const u8 *) {}
