// Binds and transfers of mirrored pools: the once-only decision whether a pool gets a mirror, and
// the sync that brings a mirror up to date once per submission.
#include <vk_mem_alloc.h>

#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/mem/mirror/mirror_int.h"
#include "gfx/vk/mem/mode/vk_mode.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "platform/plat_clock.h"

std::atomic<void (*)(PoolRec *, int)> mirror_decide_test;

namespace {

constexpr u64 kPage = 4096;
constexpr u64 kWatchTop = 1ull << 39;  // the end of the write-watched space

u8 state_of(PoolRec *r) { return std::atomic_ref<u8>(r->mstate).load(std::memory_order_acquire); }
void set_state(PoolRec *r, u8 s) { std::atomic_ref<u8>(r->mstate).store(s, std::memory_order_release); }
u32 acc_of(PoolRec *r) { return std::atomic_ref<u32>(r->acc_sub).load(std::memory_order_acquire); }
void set_acc(PoolRec *r, u32 v) { std::atomic_ref<u32>(r->acc_sub).store(v, std::memory_order_release); }

void refuse(PoolRec *r, int why, const char *text) {
  set_state(r, MS_REFUSED);
  const i64 n = m_refused_n[why].fetch_add(1) + 1;
  if (n <= 4) {
    char names[160];
    flag_names(r->flags, names, sizeof names);
    rt_log("mem: pool %#llx+%#llx (%s) stays imported: %s", (unsigned long long)r->lo,
           (unsigned long long)r->size, names, text);
  }
  m_refused_bytes[why].fetch_add((i64)(r->import_hi - r->import_lo));
}

// Whether r's index entry overlaps another entry; -1 when r is not indexed.
int index_overlap(PoolRec *r) REQUIRES_SHARED(vk_pool_lock) {
  const pidx &ix = vk_pool_index;
  int lo = 0, hi = ix.n;  // count of entries whose lo is at most r->lo
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (ix.e[mid].lo <= r->lo)
      lo = mid + 1;
    else
      hi = mid;
  }
  int i = lo - 1;
  while (i >= 0 && ix.e[i].buf != r) i--;
  if (i < 0) return -1;
  if (i > 0 && ix.maxhi[i - 1] > ix.e[i].lo) return 1;
  if (i + 1 < ix.n && ix.e[i + 1].lo < ix.e[i].hi) return 1;
  return 0;
}

void decide(PoolRec *r) REQUIRES(use_lock) {
  set_state(r, MS_REFUSED);
  mirror_gen.fetch_add(1);
  if (r->kind != POOL_IMPORT || !r->buf || r->import_hi <= r->import_lo) return;
  plat_mutex_lock_shared(&vk_pool_lock);
  const int ov = index_overlap(r);
  plat_mutex_unlock_shared(&vk_pool_lock);
  if (ov < 0) return;
  if (ov) return refuse(r, MR_OVERLAP, "it overlaps another pool");
  if (r->import_hi - 1 >= kWatchTop) return refuse(r, MR_UNTRACKED, "outside the write-watched address space");
  const u64 size = r->import_hi - r->import_lo;
  u64 used = 0, budget = 0;
  int exact = 0;
  if (vk_mem_vram(&used, &budget, &exact) && used + budget / 8 + size > budget) {
    char text[160];
    snprintf(text, sizeof text, "its %.1f MiB mirror does not fit the VRAM budget (%.0f of %.0f MiB in use)",
             size / 1048576.0, used / 1048576.0, budget / 1048576.0);
    return refuse(r, MR_BUDGET, text);
  }
  const u64 k0 = r->import_lo >> 21, k1 = (r->import_hi - 1) >> 21;
  gen_lock_x();
  mrep.sync_queries += snap_regions(k0, k1, mepoch);
  r->mgen = gen_now_get();
  int untracked = 0;
  for (u64 k = k0; k <= k1 && !untracked; ++k) untracked = snap_untracked_get(k);
  plat_mutex_unlock(&gen_lock);
  if (untracked) return refuse(r, MR_UNTRACKED, "its range is not write-watched");

  VkCtx *c = vk_ctx();
  VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bi.size = size;
  bi.usage = pool_usage(c);
  bi.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  VmaAllocationCreateInfo ai{};
  ai.usage = VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE;
  ai.requiredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
  // The buffer stays in locals until the pool is listed: finalising reads r->mbuf on the game's
  // thread once the pool has left the index.
  VkBuffer mbuf = VK_NULL_HANDLE;
  VmaAllocation malloc_ = nullptr;
  const VkResult vr = vmaCreateBuffer(c->vma, &bi, &ai, &mbuf, &malloc_, nullptr);
  if (vr != VK_SUCCESS) {
    char text[160];
    snprintf(text, sizeof text, "device-local allocation of %.1f MiB failed (%d)", size / 1048576.0, (int)vr);
    return refuse(r, MR_ALLOC, text);
  }
  if (auto fn = mirror_decide_test.load()) fn(r, MD_MADE);

  // The pool may have been finalised since it was found in the index. Finalising takes it out of
  // the index under the exclusive lock and forgets its mirror only when it finds it on then, and
  // drops its pending copies only when it has a mirror buffer: so the buffer is published, the
  // pool listed and turned on under that same lock, and only while the pool is still indexed.
  plat_mutex_lock(&vk_pool_lock);
  if (index_overlap(r) < 0) {
    plat_mutex_unlock(&vk_pool_lock);
    vmaDestroyBuffer(c->vma, mbuf, malloc_);  // never used; the pool stays refused
    return;
  }
  r->mbuf = mbuf;
  r->malloc_ = malloc_;
  int at = nm;
  while (at > 0 && mlist[at - 1]->import_lo > r->import_lo) at--;
  vk_mem_grow_t(&mlist, &mcap, nm + 1);
  memmove(&mlist[at + 1], &mlist[at], sizeof(PoolRec *) * (size_t)(nm - at));
  mlist[at] = r;
  nm++;
  m_live_n.fetch_add(1);
  m_live_bytes.fetch_add((i64)size);
  set_acc(r, msub.load());
  set_state(r, MS_ON);
  plat_mutex_unlock(&vk_pool_lock);
  if (auto fn = mirror_decide_test.load()) fn(r, MD_LISTED);
  mrange_add(&pend, r, 0, size);
  mrep.first_n++;
  mrep.first_bytes += size;
}

int in_wbprev(PoolRec *r, u64 off) REQUIRES(use_lock) {
  for (int i = 0; i < wbprev.n; ++i)
    if (wbprev.e[i].r == r && off < wbprev.e[i].off + wbprev.e[i].size && wbprev.e[i].off < off + kPage) return 1;
  return 0;
}

// Pages of r stamped after since go to pend when the chosen stamps say the CPU wrote them.
void sync_pages(PoolRec *r, u64 since, int use_cpu) REQUIRES(use_lock) REQUIRES_SHARED(gen_lock) {
  const u64 k0 = r->import_lo >> 21, k1 = (r->import_hi - 1) >> 21;
  for (u64 k = k0; k <= k1; ++k) {
    if (reg_max_get(k) <= since) continue;
    const u64 lo = (k << 21) > r->import_lo ? (k << 21) : r->import_lo;
    const u64 hi = ((k + 1) << 21) < r->import_hi ? ((k + 1) << 21) : r->import_hi;
    for (u64 a = lo & ~(kPage - 1); a < hi; a += kPage) {
      const u64 *any = gen_slot(a, 0);
      if (!any) {  // no stamp table for this 256 MiB: nothing in it was written
        a = ((a >> 28) + 1) << 28;
        a -= kPage;
        continue;
      }
      if (*any <= since) continue;
      const u64 *chosen = use_cpu ? gen_cpu_slot(a) : any;
      if (chosen && *chosen > since) {
        mrange_add(&pend, r, a - r->import_lo, kPage);
        if (reup_diag && in_wbprev(r, a - r->import_lo)) mrep.reup_bytes += kPage;
      } else {
        mrep.gpu_kept_bytes += kPage;
      }
    }
  }
}

}  // namespace

void mirror_sync(PoolRec *r) {
  const u64 t0 = plat_now_ns();
  set_acc(r, msub.load());
  const u64 k0 = r->import_lo >> 21, k1 = (r->import_hi - 1) >> 21;
  const int use_cpu = mirror_cpu_gen == 1 || (mirror_cpu_gen == 2 && rt_ab());
  const u64 since = r->mgen;
  gen_lock_s();
  int fresh = 1;
  for (u64 k = k0; k <= k1 && fresh; ++k) fresh = snap_at_get(k) == mepoch;
  if (fresh) {
    sync_pages(r, since, use_cpu);
    r->mgen = gen_now_get();
    plat_mutex_unlock_shared(&gen_lock);
  } else {
    plat_mutex_unlock_shared(&gen_lock);
    gen_lock_x();
    mrep.sync_queries += snap_regions(k0, k1, mepoch);
    sync_pages(r, since, use_cpu);
    r->mgen = gen_now_get();
    plat_mutex_unlock(&gen_lock);
  }

  plat_mutex_lock(&flush_lock);
  u64 lo = r->fl_lo, hi = r->fl_hi;
  r->fl_lo = r->fl_hi = 0;
  plat_mutex_unlock(&flush_lock);
  if (hi) {
    if (lo < r->import_lo) lo = r->import_lo;
    if (hi > r->import_hi) hi = r->import_hi;
    lo &= ~(kPage - 1);
    hi = (hi + kPage - 1) & ~(kPage - 1);
    if (lo < hi) mrange_add(&pend, r, lo - r->import_lo, hi - lo);
  }
  mrep.syncs++;
  mrep.sync_t += plat_now_ns() - t0;
}

void vk_mem_use(VkMemSpan *sp) {
  PoolRec *r = sp->pool;
  if (!vk_mirror_on || !r) return;
  if (state_of(r) == MS_ON && acc_of(r) == msub.load()) {
    sp->buffer = r->mbuf;
    return;
  }
  plat_mutex_lock(&use_lock);
  if (state_of(r) == MS_NONE)
    decide(r);
  else if (state_of(r) == MS_ON && acc_of(r) != msub.load())
    mirror_sync(r);
  plat_mutex_unlock(&use_lock);
  if (state_of(r) == MS_ON) sp->buffer = r->mbuf;
}

void vk_mem_pick(VkMemSpan *sp) {
  PoolRec *r = sp->pool;
  if (!vk_mirror_on || !r || state_of(r) != MS_ON) return;
  if (acc_of(r) != msub.load()) {
    plat_mutex_lock(&use_lock);
    if (acc_of(r) != msub.load()) mirror_sync(r);
    plat_mutex_unlock(&use_lock);
  }
  sp->buffer = r->mbuf;
}

int vk_mem_mirror_probe(u64 addr) {
  if (!vk_mirror_on) return 0;
  VkMemSpan sp;
  if (!vk_mem_resolve(addr, 1, &sp) || !sp.pool) return 0;
  plat_mutex_lock(&use_lock);
  mepoch = mirror_next_epoch();
  plat_mutex_unlock(&use_lock);
  vk_mem_use(&sp);
  return state_of(sp.pool) == MS_ON;
}
