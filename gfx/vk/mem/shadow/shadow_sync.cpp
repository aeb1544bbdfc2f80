// The shadow sync before each submission part: the pools the recording touched get the CPU's
// writes copied in, the part's new pending GPU writes join the pending list and get their merge
// bases, and the part counter moves on.
#include <cstdlib>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/mem/mode/vk_mode.h"
#include "gfx/vk/mem/pool/vk_pool_int.h"
#include "gfx/vk/mem/shadow/shadow_store_int.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/replay/vk_backend.h"
#include "platform/plat_clock.h"

namespace {
PoolRec **sbatch GUARDED_BY(shadow_lock);
int csbatch GUARDED_BY(shadow_lock);
int first_done GUARDED_BY(shadow_lock);

const char *mode_text(int m) { return m == 1 ? "on" : m == 2 ? "in the B blocks" : "off"; }
}  // namespace

void shadow_first_sync(void) {
  if (first_done) return;
  first_done = 1;
  race_level();
  watch_init();
  const int hot = rt_knob("SHADOW_HOT", "1");
  hot_mode.store(hot);
  rt_log("mem: hot shadow pools %s (KZV_SHADOW_HOT)", mode_text(hot));
  early_init();
}

void shadow_work_free(void) {
  free(sbatch);
  sbatch = nullptr;
  csbatch = 0;
  shadow_pools_free();
  first_done = 0;
}

void vk_mem_shadow_sync(u64 fence) {
  if (!shadow_on) return;
  const u64 t0 = plat_now_ns();
  sync_wants.fetch_add(1);
  plat_mutex_lock(&shadow_lock);
  sync_wants.fetch_sub(1);
  const u64 t1 = plat_now_ns();
  shs.t_lock += t1 - t0;

  sdone_drain();
  sync_fence = fence;
  shadow_first_sync();

  const u64 sub = __atomic_load_n(&vk_replay_submit, __ATOMIC_ACQUIRE);
  const u64 tc = plat_now_ns();
  cap_apply(sub);
  shs.t_cap += plat_now_ns() - tc;

  plat_mutex_lock(&touch_lock);
  const int n = nstouch + nslate;
  // Twice the need, so that a batch a little larger next time does not grow it again.
  if (n > csbatch) vk_mem_grow_as_t(&sbatch, &csbatch, 2 * n, "shadow sync");
  for (int i = 0; i < nstouch; i++) sbatch[i] = stouch[i];
  for (int i = 0; i < nslate; i++) sbatch[nstouch + i] = slate[i];
  nstouch = nslate = 0;
  plat_mutex_unlock(&touch_lock);

  sync_pools(sbatch, n, fence, sub);

  plat_mutex_lock(&touch_lock);
  spend_take_locked();
  s_part.fetch_add(1);
  plat_mutex_unlock(&touch_lock);

  const u64 tb = plat_now_ns();
  sync_bases(sbatch, n);
  n_early_base = 0;
  n_want = 0;
  shs.t_base += plat_now_ns() - tb;

  if (lost_level() > 0) lost_check();
  shs.ticks += plat_now_ns() - t0;
  plat_mutex_unlock(&shadow_lock);
}
