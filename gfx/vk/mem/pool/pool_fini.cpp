// Finalising a pool (the graphics back end's pool_fini slot): its record leaves the index, the
// textures and virtual pages that named it let go, and it is destroyed at once or once the GPU
// has passed the last submission that may use it.
#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "core/base/host.h"
#include "core/memory/mem_trap.h"
#include "core/memory/memory.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/mem/mirror/vk_mirror.h"
#include "gfx/vk/mem/pool/pool_state.h"
#include "gfx/vk/mem/shadow/vk_shadow.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/sync/vk_guard.h"
#include "gfx/vk/sync/vk_sync.h"

namespace {

// A record waiting for the GPU. Its completion callback names it by ticket, never by address: a
// callback still queued when shutdown has destroyed the record then finds nothing, even if a
// later record got the same address.
struct Retiring {
  PoolRec *r;
  u64 ticket;
};
PlatMutex retire_lock;
Retiring *retiring GUARDED_BY(retire_lock);
int nretiring GUARDED_BY(retire_lock);
int cretiring GUARDED_BY(retire_lock);
u64 last_ticket GUARDED_BY(retire_lock);

u64 retiring_put(PoolRec *r) EXCLUDES(retire_lock) {
  plat_mutex_lock(&retire_lock);
  if (nretiring == cretiring) {
    const int cap = cretiring ? cretiring * 2 : 16;
    Retiring *l = (Retiring *)realloc(retiring, sizeof(Retiring) * (size_t)cap);
    if (!l) rt_fatal("vk: out of memory for the retiring pool list");
    retiring = l;
    cretiring = cap;
  }
  const u64 t = ++last_ticket;
  retiring[nretiring++] = Retiring{r, t};
  plat_mutex_unlock(&retire_lock);
  return t;
}

// Takes the entry of a record (by address, or by ticket when r is null) off the list.
PoolRec *retiring_take(PoolRec *r, u64 ticket) EXCLUDES(retire_lock) {
  PoolRec *found = nullptr;
  plat_mutex_lock(&retire_lock);
  for (int i = 0; i < nretiring; i++) {
    if (r ? retiring[i].r != r : retiring[i].ticket != ticket) continue;
    found = retiring[i].r;
    retiring[i] = retiring[--nretiring];
    break;
  }
  plat_mutex_unlock(&retire_lock);
  return found;
}

// The completion callback of a retiring record.
void retire_due(void *ticket) {
  if (PoolRec *r = retiring_take(nullptr, (u64)(uintptr_t)ticket)) destroy_rec(vk_ctx(), r);
}

void retire_after(PoolRec *r, u64 value) {
  const u64 t = retiring_put(r);
  vk_completion_add(value, retire_due, (void *)(uintptr_t)t);
}

// The virtual pages that name a physical record become unmapped (their offsets stay).
void unmap_pages_of(const PoolRec *phys) REQUIRES(vk_pool_lock) {
  for (i32 i = 0; i < vk_pool_index.n; i++) {
    PoolRec *v = (PoolRec *)vk_pool_index.e[i].buf;
    if (!v || v->kind != POOL_VIRT) continue;
    for (u64 k = 0; k < v->npages; k++)
      if (v->pt[k].phys == phys) v->pt[k].phys = nullptr;
  }
}

// Takes the record out under the lock; null when p has none. pool_gen is raised either way.
PoolRec *unindex(pool_t *p) EXCLUDES(vk_pool_lock) {
  plat_mutex_lock(&vk_pool_lock);
  const pidx_ent *e = pool_entry_of(p);
  PoolRec *r = e ? (PoolRec *)e->buf : nullptr;
  const int found = e != nullptr;
  if (found) pidx_remove(&vk_pool_index, p);
  pool_gen.fetch_add(1);
  if (r) {
    gone_note(r->lo, r->lo + r->size);
    if (std::atomic_ref<u8>(r->mstate).load() == MS_ON) mirror_forget(r);
    if (r->kind == POOL_PHYS) {
      phys_list_drop(r);
      unmap_pages_of(r);
    }
  }
  plat_mutex_unlock(&vk_pool_lock);
  return r;
}

}  // namespace

int pool_take_out(pool_t *p) {
  VkCtx *c = vk_ctx();
  PoolRec *r = unindex(p);
  if (!r) return 0;
  if (r->smap) {
    shadow_forget(r);
    mem_untrap(r->import_lo, r->import_hi - r->import_lo);
  }
  if (r->kind == POOL_IMPORT) mem_thaw(r->lo, r->size);
  if (r->mbuf) mirror_forget_pending(r);

  vk_hooks.texture_range_gone(r->lo, r->size, nullptr);
  for (u32 i = 0; i < r->nchunks; i++)
    if (r->chunks[i].alloc) vk_hooks.texture_range_gone(0, 0, r->chunks[i].alloc);

  const int used = std::atomic_ref<i32>(r->used).load() != 0;
  int at_once = 0;
  if (used && r->kind == POOL_IMPORT && r->mem) {
    // Imported or placed memory goes back to the guest at once: nothing may still read it.
    vk_upload_flush(1);
    vk_queue_lock();
    const VkResult res = vkQueueWaitIdle(c->gfx_queue);
    vk_queue_unlock();
    if (res != VK_SUCCESS) rt_fatal("vk: vkQueueWaitIdle failed (%d) finalising pool %#llx", (int)res, (unsigned long long)r->lo);
    at_once = 1;
  } else if (used && r->kind != POOL_VIRT) {
    vk_upload_flush(1);
  }
  vk_mem_collect();

  if (r->mbuf && !r->placed) {
    // The submission being recorded may still copy into or out of the mirror.
    retire_after(r, vk_sync_issued() + 1);
  } else if (at_once || !used || r->kind == POOL_VIRT || r->placed) {
    // A placed map is undone here and nowhere later: undoing it on the completion thread would
    // race the game's writes into the range. The replay has drained before a placed pool goes
    // (it has a memory object) and the queue is idle, so its mirror is unused too.
    destroy_rec(c, r);
  } else if (vk_guard_on()) {
    u64 part = 0;
    const u64 v = vk_sync_issued_pair(&part);
    vk_guard_tie("pool", (u64)r->buf, r->lo, r->use, part);
    const u64 ch = phys_chunk();
    for (u32 i = 0; i < r->nchunks; i++)
      if (r->chunks[i].alloc)
        vk_guard_tie("physical pool chunk", (u64)r->chunks[i].buf, r->lo + ch * i, r->chunks[i].use, part);
    retire_after(r, v);
  } else {
    retire_after(r, vk_sync_issued());
  }
  return 1;
}

void vk_pool_fini(pool_t *p) {
  if (!vk_ctx()) return;
  pool_take_out(p);
}

void mirror_retiring(PoolRec *r) { retiring_put(r); }

int retiring_count(void) {
  plat_mutex_lock(&retire_lock);
  const int n = nretiring;
  plat_mutex_unlock(&retire_lock);
  return n;
}

void mirror_retire(void *r) {
  if (PoolRec *rec = retiring_take((PoolRec *)r, 0)) destroy_rec(vk_ctx(), rec);
}

void retiring_destroy_all(VkCtx *c) {
  plat_mutex_lock(&retire_lock);
  Retiring *l = retiring;
  const int n = nretiring;
  retiring = nullptr;
  nretiring = cretiring = 0;
  plat_mutex_unlock(&retire_lock);
  for (int i = 0; i < n; i++) destroy_rec(c, l[i].r);
  free(l);
}
