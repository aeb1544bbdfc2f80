// The pool records' statistics and their end at device teardown.
#include <cstdlib>

#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/mem/mirror/vk_mirror.h"
#include "gfx/vk/mem/pool/pool_state.h"
#include "gfx/vk/mem/shadow/shadow_int.h"
#include "gfx/vk/mem/shadow/vk_shadow.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/mem/wgen/vk_wgen.h"
#include "gfx/vk/sync/vk_sync.h"

void vk_mem_stats(VkMemStats *s) {
  *s = VkMemStats{};
  plat_mutex_lock_shared(&vk_pool_lock);
  for (i32 i = 0; i < vk_pool_index.n; i++) {
    const PoolRec *r = (const PoolRec *)vk_pool_index.e[i].buf;
    if (!r) continue;
    if (r->kind == POOL_IMPORT) s->imported_pools++;
    if (r->kind == POOL_PHYS) s->physical_pools++;
    if (r->kind == POOL_VIRT) s->virtual_pools++;
  }
  plat_mutex_unlock_shared(&vk_pool_lock);
  s->import_failures = (u64)n_import_failures.load();
  s->upload_batches = upload_batches();
}

void vk_mem_shutdown(void) {
  // The "vk shadow" thread syncs shadows and takes bases of pools destroyed below: it goes first.
  early_stop();
  VkCtx *c = vk_ctx();
  if (!c) return;
  // The completion thread runs a value's callbacks before it counts the value done, so after this
  // wait the write-backs and retirements of every issued value have run: an idle device alone
  // would leave them to run on records destroyed below.
  vk_sync_fence_wait(vk_sync_issued(), UINT64_MAX);
  vk_upload_flush(1);
  vk_queue_lock();
  vk_hooks.wait_device_idle(c->device);
  vk_queue_unlock();
  vk_hooks.texture_shutdown();
  upload_shutdown(c);

  plat_mutex_lock(&vk_pool_lock);
  for (i32 i = 0; i < vk_pool_index.n; i++)
    if (PoolRec *r = (PoolRec *)vk_pool_index.e[i].buf) destroy_rec(c, r);
  pidx_free(&vk_pool_index);
  shadow_reset(c);
  mirror_reset(c);
  pool_gen.fetch_add(1);
  free(phys_list);
  phys_list = nullptr;
  nphys = cap_phys = 0;
  plat_mutex_unlock(&vk_pool_lock);
  // Records whose value was not issued yet (those with a mirror wait for the submission being
  // recorded) go too; their callbacks, should they still run, find nothing.
  retiring_destroy_all(c);
  gen_reset();
}
