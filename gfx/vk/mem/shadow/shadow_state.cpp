// The shared state of shadow storage: its locks, touch lists and statistics, and the answers
// about it that need no sync.
#include "core/base/cfg.h"
#include "gfx/vk/mem/mode/vk_mode.h"
#include "gfx/vk/mem/shadow/shadow_store_int.h"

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

int vk_mem_shadow_on(void) { return shadow_on; }

void shadow_live(i64 *n, i64 *bytes) {
  plat_mutex_lock(&shadow_lock);
  *n = shs.live_n;
  *bytes = shs.live_bytes;
  plat_mutex_unlock(&shadow_lock);
}
