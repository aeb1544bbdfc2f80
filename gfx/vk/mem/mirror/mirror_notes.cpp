// Notices that add to a mirror's work: the game's flushes of a pool's mapped range, and the
// ranges the GPU writes in a mirror during the submission being recorded.
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/vk/mem/mirror/mirror_int.h"

void vk_mem_pool_flushed(pool_t *p, u64 off, u64 size) {
  if (!size || !vk_mirror_on || !p->mem || !p->size) return;
  m_flush_calls.fetch_add(1);
  m_flush_bytes.fetch_add((i64)size);
  const u64 lo = p->mem + off, hi = p->mem + off + size;
  plat_mutex_lock_shared(&vk_pool_lock);
  PoolRec *r = pool_find_own(p);
  if (r && std::atomic_ref<u8>(r->mstate).load(std::memory_order_acquire) == MS_ON) {
    plat_mutex_lock(&flush_lock);
    if (!r->fl_hi) {
      r->fl_lo = lo;
      r->fl_hi = hi;
    } else {
      if (lo < r->fl_lo) r->fl_lo = lo;
      if (hi > r->fl_hi) r->fl_hi = hi;
    }
    plat_mutex_unlock(&flush_lock);
  }
  plat_mutex_unlock_shared(&vk_pool_lock);
}

void vk_mem_gpu_wrote(const VkMemSpan *sp, u64 size) {
  PoolRec *r = sp->pool;
  if (!r || !size || std::atomic_ref<u8>(r->mstate).load(std::memory_order_acquire) != MS_ON) return;
  if (sp->buffer != r->mbuf) return;
  plat_mutex_lock(&use_lock);
  mrange_add(&wbl, r, sp->offset, size);
  plat_mutex_unlock(&use_lock);
}
