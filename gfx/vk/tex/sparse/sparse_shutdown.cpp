// Device teardown: every slot, slot block, tail allocation and semaphore goes, and what still
// waits on the completion thread is disarmed (it may run after the device is gone).
#include <cstdlib>
#include <cstring>

#include "gfx/vk/tex/sparse/sparse_int.h"

namespace {

void free_map(qgx_hmap *m) {
  for (u32 i = 0; i < m->cap; i++) free(m->vals[i]);
  free(m->keys);
  free(m->vals);
  *m = qgx_hmap{};
}

}  // namespace

void vk_sparse_shutdown(void) {
  plat_mutex_lock(&sp_lock);
  for (SpPending *p = sp.pending; p; p = p->next) {
    p->slot = nullptr;
    if (p->tail.alloc) sp_sink->mem_free(&p->tail);
    p->tail = SparseMem{};
  }
  // Images still here belong to textures that outlive the device; only their tables are ours.
  while (SparseImg *si = sp.images) {
    sp.images = si->next;
    if (si->tail_alloc.alloc) sp_sink->mem_free(&si->tail_alloc);
    free(si->bound);
    free(si->dirty);
    free(si->dl);
    free(si);
  }
  free_map(&sp.slots);
  free_map(&sp.cap_pending);
  while (SlotBlock *b = sp.blocks) {
    sp.blocks = b->next;
    if (b->buf) {
      sp_sink->destroy_note((u64)b->buf);
      sp_sink->buffer_destroy(b->buf);
    }
    sp_sink->mem_free(&b->m);
    free(b);
  }
  for (int i = 0; i < sp.ndying_tails; i++) sp_sink->mem_free(&sp.dying_tails[i]);
  free(sp.dying);
  free(sp.dying_tails);
  if (sp.order_tl) sp_sink->semaphore_destroy(sp.order_tl);
  if (sp.bind_sem) sp_sink->semaphore_destroy(sp.bind_sem);
  SpPending *keep = sp.pending;  // disarmed records stay reachable until their callbacks run
  sp = SpState{};
  sp.pending = keep;
  sp_live.store(0, std::memory_order_release);
  plat_mutex_unlock(&sp_lock);
}
