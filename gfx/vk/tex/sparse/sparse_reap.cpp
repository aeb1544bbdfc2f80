// The end of slots and images: a slot no image block references waits for the submission that
// unbinds it and then gives its place back (a slot bound again meanwhile lives on); an image that
// goes drops its references and hands its tail memory to the same wait. Remaps bind again.
#include <cstdlib>

#include "core/base/host.h"
#include "gfx/vk/tex/sparse/sparse_int.h"

namespace {

void slot_reap(Slot *s) REQUIRES(sp_lock) {
  if (--s->reaps || s->refs) return;
  qgx_hm_del(&sp.slots, &s->key);
  SlotBlock *b = s->blk;
  b->busy[s->idx] = 2;
  b->used--;
  sp.n_slots--;
  sp.n_written -= s->written;
  free(s);
}

// On the completion thread: a reap or a tail's release, unless a shutdown disarmed it.
void complete(void *arg) {
  auto *p = static_cast<SpPending *>(arg);
  plat_mutex_lock(&sp_lock);
  if (p->prev) p->prev->next = p->next;
  else sp.pending = p->next;
  if (p->next) p->next->prev = p->prev;
  if (p->slot) slot_reap(p->slot);
  if (p->tail.alloc) sp_sink->mem_free(&p->tail);
  plat_mutex_unlock(&sp_lock);
  free(p);
}

void arm(u64 value, Slot *s, const SparseMem *tail) REQUIRES(sp_lock) {
  auto *p = static_cast<SpPending *>(calloc(1, sizeof(SpPending)));
  if (!p) rt_fatal("vk: out of memory (sparse)");
  p->slot = s;
  if (tail) p->tail = *tail;
  p->next = sp.pending;
  if (sp.pending) sp.pending->prev = p;
  sp.pending = p;
  sp_sink->completion(value, complete, p);
}

}  // namespace

void sp_reap_at(u64 value) {
  for (int i = 0; i < sp.ndying; i++) arm(value, sp.dying[i], nullptr);
  for (int i = 0; i < sp.ndying_tails; i++) arm(value, nullptr, &sp.dying_tails[i]);
  sp.ndying = sp.ndying_tails = 0;
}

u64 vk_sparse_destroy(VkImage image) {
  if (!image || sp_live.load(std::memory_order_acquire) == 0) return 0;
  plat_mutex_lock(&sp_lock);
  SparseImg **at = &sp.images;
  while (*at && (*at)->img != image) at = &(*at)->next;
  SparseImg *si = *at;
  if (!si) {
    plat_mutex_unlock(&sp_lock);
    return 0;
  }
  *at = si->next;
  const u64 n = (u64)si->layers * si->nblk;
  for (u64 b = 0; b < n; b++)
    if (si->bound[b]) slot_unref(si->bound[b]);
  if (si->ndl) sp.ndirty--;
  if (si->tail_pending) sp.ntail_pending--;
  if (si->tail_alloc.alloc) {
    sp_grow_t(&sp.dying_tails, &sp.cdying_tails, sp.ndying_tails + 1, "sparse");
    sp.dying_tails[sp.ndying_tails++] = si->tail_alloc;
  }
  for (Lane &l : sp.lanes)
    if (l.img == si) l = Lane{};
  sp.sparse_va -= si->va_size;
  sp.n_images--;
  sp_live.fetch_sub(1, std::memory_order_release);
  const u64 fence = si->bind_fence;
  free(si->bound);
  free(si->dirty);
  free(si->dl);
  free(si);
  plat_mutex_unlock(&sp_lock);
  return fence;
}

void vk_sparse_remap(u64 lo, u64 size) {
  if (!size || sp_live.load(std::memory_order_acquire) == 0) return;
  const u64 hi = lo + size;
  auto overlaps = [&](const SparseImg *si) { return si->addr < hi && lo < si->addr + si->size; };
  // The batch is opened (its lock comes before sp_lock) only when an image is there to bind.
  bool any = false;
  plat_mutex_lock(&sp_lock);
  for (const SparseImg *si = sp.images; si && !any; si = si->next) any = overlaps(si);
  plat_mutex_unlock(&sp_lock);
  if (!any) return;
  VkCommandBuffer cb = sp_sink->batch_begin();
  plat_mutex_lock(&sp_lock);
  for (SparseImg *si = sp.images; si; si = si->next)
    if (overlaps(si)) bind_range(si, lo, hi, cb);
  plat_mutex_unlock(&sp_lock);
  sp_sink->batch_end();
}
