// The per-thread record of one command buffer: made on the first need, completed by the
// completion thread once the command buffer's timeline value is reached.
#include <vk_mem_alloc.h>

#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/exec/res/res_int.h"
#include "gfx/vk/mem/shadow/vk_shadow.h"
#include "gfx/vk/sync/vk_sync.h"

PlatMutex spare_lock;
namespace {
Chunk spare_chunk[RES_SPARE_CHUNKS] GUARDED_BY(spare_lock);
int nspare_chunk GUARDED_BY(spare_lock);
VkDescriptorPool spare_pool[RES_SPARE_POOLS] GUARDED_BY(spare_lock);
int nspare_pool GUARDED_BY(spare_lock);

// cur is not cleared when cb_done frees the record, so it may be used only while cur_fence equals
// the command buffer's fence.
thread_local CbRes *cur;
thread_local u64 cur_fence;

void done_cb(void *arg) { cb_done(static_cast<CbRes *>(arg)); }
}  // namespace

void (*res_test_written)(u64, u64);
VkBuffer (*res_test_zero)(void);

VkBuffer res_zero_buffer(void) { return res_test_zero ? res_test_zero() : vk_exec_zero_buffer(); }

CbRes *cb_res_new(VkExec *ex) {
  if (cur && cur_fence == ex->fence) return cur;
  CbRes *r = static_cast<CbRes *>(calloc(1, sizeof(CbRes)));
  if (!r) rt_fatal("vk: out of memory");
  r->fence = ex->fence;
  cur = r;
  cur_fence = ex->fence;
  // Nothing is bound in a new command buffer.
  if (dtl_b) memset(dtl_b, 0, sizeof(DrawB));
  // From here the completion owns r: cb_done frees it and its arrays once the fence value is
  // reached.
  vk_completion_add(ex->fence, done_cb, r);
  return r;
}

CbRes *cb_res_of(VkExec *ex) { return cb_res_new(ex); }

void cb_done(CbRes *r) {
  VkCtx *c = vk_ctx();
  for (int i = 0; i < r->nwritten; i++) {
    if (res_test_written) res_test_written(r->written[i].addr, r->written[i].size);
    vk_gpu_written(r->written[i].addr, r->written[i].size);
  }
  for (int i = 0; i < r->npools; i++) {
    // The command buffer has finished, so its descriptor sets are out of use and the pool may be
    // reset. This comes before the pool is listed, so res_spare_pool hands out empty pools.
    vkResetDescriptorPool(c->device, r->pools[i], 0);
    plat_mutex_lock(&spare_lock);
    // Room is checked and taken under one lock; a pool that does not fit is destroyed after the
    // lock is released.
    const bool keep = nspare_pool < RES_SPARE_POOLS;
    if (keep) spare_pool[nspare_pool++] = r->pools[i];
    plat_mutex_unlock(&spare_lock);
    if (!keep) vkDestroyDescriptorPool(c->device, r->pools[i], nullptr);
  }
  for (int i = 0; i < r->nchunks; i++) {
    Chunk &k = r->chunks[i];
    bool keep = false;
    // Only chunks of exactly RES_CHUNK are kept, so all spares have one size; others are
    // destroyed.
    if (k.size == RES_CHUNK) {
      plat_mutex_lock(&spare_lock);
      keep = nspare_chunk < RES_SPARE_CHUNKS;
      if (keep) spare_chunk[nspare_chunk++] = k;
      plat_mutex_unlock(&spare_lock);
    }
    if (!keep) vmaDestroyBuffer(c->vma, k.buf, k.alloc);
  }
  free(r->chunks);
  free(r->pools);
  free(r->written);
  free(r->wslot);
  free(r);
}

// A spare chunk (used restarts at 0); 0 when the list is empty.
int res_spare_chunk(Chunk *out) {
  plat_mutex_lock(&spare_lock);
  const int got = nspare_chunk > 0;
  if (got) *out = spare_chunk[--nspare_chunk];
  plat_mutex_unlock(&spare_lock);
  // cb_done stores the chunk with its old fill mark, which would make it look partly full.
  if (got) out->used = 0;
  return got;
}

VkDescriptorPool res_spare_pool(void) {
  plat_mutex_lock(&spare_lock);
  // Takes the pool added last; null when none is spare.
  VkDescriptorPool p = nspare_pool > 0 ? spare_pool[--nspare_pool] : nullptr;
  plat_mutex_unlock(&spare_lock);
  return p;
}

void vk_exec_cb_shutdown(void) {
  VkCtx *c = vk_ctx();
  plat_mutex_lock(&spare_lock);
  for (int i = 0; i < nspare_pool; i++)
    if (c) vkDestroyDescriptorPool(c->device, spare_pool[i], nullptr);
  for (int i = 0; i < nspare_chunk; i++)
    if (c) vmaDestroyBuffer(c->vma, spare_chunk[i].buf, spare_chunk[i].alloc);
  // The counts go to 0 even without a device context, when nothing is destroyed, so later takers
  // find the lists empty.
  nspare_pool = nspare_chunk = 0;
  plat_mutex_unlock(&spare_lock);
}

// Drops only this thread's pointer, so the next cb_res_new makes a new record; the old one is
// still freed by its completion.
void res_test_forget(void) {
  cur = nullptr;
  cur_fence = 0;
}

void res_test_spares(int *chunks, int *pools) {
  plat_mutex_lock(&spare_lock);
  *chunks = nspare_chunk;
  *pools = nspare_pool;
  plat_mutex_unlock(&spare_lock);
}
