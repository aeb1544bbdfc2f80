// Issuing the pending binds and ordering them against the queue's submissions. Ordered (the
// default), binds and submissions take turns on one timeline semaphore: every bind waits for the
// latest value and signals the next, and every submission that takes an order waits for the last
// bind and signals the next value, so binds never overtake earlier submissions and submissions
// never start before the binds they need. Unordered, binds wait for the previous submission on the
// main timeline and signal a binary semaphore that the next submission waits on.
#include <algorithm>
#include <cstdlib>

#include "core/base/host.h"
#include "platform/plat_clock.h"
#include "gfx/vk/tex/sparse/sparse_int.h"

namespace {

u32 level_size(u32 size, u32 l) { return l < 32 && (size >> l) > 1 ? size >> l : 1; }
bool pow2(i64 n) { return n > 0 && (n & (n - 1)) == 0; }

struct Issue {
  VkSparseImageMemoryBindInfo *ii;
  VkSparseImageOpaqueMemoryBindInfo *oi;
  VkSparseImageMemoryBind *ib;
  VkSparseMemoryBind *ob;
  u32 nii, noi, nib, nob;
  int blocks, images, runs, single, longest;
};

// The slot block and index a block is bound to; null for none.
const SlotBlock *slot_place(const Slot *s, u32 *idx) {
  *idx = s ? s->idx : 0;
  return s ? s->blk : nullptr;
}

// The changed blocks of one image as runs: with merging, consecutive indices of one block row bound
// to consecutive slots of one slot block (or all unbound) make one bind.
void image_runs(SparseImg *si, int merge, Issue *is) REQUIRES(sp_lock) {
  if (merge) std::sort(si->dl, si->dl + si->ndl);
  VkSparseImageMemoryBind *first = is->ib + is->nib;
  for (u32 i = 0; i < si->ndl;) {
    const u32 b = si->dl[i];
    const u32 layer = b / si->nblk, rel = b % si->nblk;
    u32 level = 0;
    while (level + 1 < si->nlev && si->blk0[level + 1] <= rel) level++;
    const u32 at = rel - si->blk0[level], col = at % si->bx[level], row = at / si->bx[level];
    u32 idx0;
    const SlotBlock *blk = slot_place(si->bound[b], &idx0);
    u32 run = 1;
    while (merge && i + run < si->ndl && si->dl[i + run] == b + run && col + run < si->bx[level]) {
      u32 idx;
      const SlotBlock *next = slot_place(si->bound[b + run], &idx);
      if (next != blk || (blk && idx != idx0 + run)) break;
      run++;
    }
    const u32 lw = level_size(si->w, level), lh = level_size(si->h, level);
    const u32 x = col * si->gw, y = row * si->gh;
    VkSparseImageMemoryBind &m = is->ib[is->nib++];
    m = VkSparseImageMemoryBind{};
    m.subresource = {si->aspect, level, layer};
    m.offset = {(i32)x, (i32)y, 0};
    m.extent = {std::min(lw - x, run * si->gw), std::min(lh - y, si->gh), 1};
    if (blk) {
      m.memory = blk->m.mem;
      m.memoryOffset = blk->m.offset + (u64)idx0 * blk->slot_size;
    }
    for (u32 k = 0; k < run; k++) si->dirty[b + k] = 0;
    is->blocks += (int)run;
    is->runs++;
    if (run == 1) is->single++;
    is->longest = std::max(is->longest, (int)run);
    i += run;
  }
  const u32 n = (u32)(is->ib + is->nib - first);
  if (n) is->ii[is->nii++] = VkSparseImageMemoryBindInfo{si->img, n, first};
  si->ndl = 0;
  sp.ndirty--;
  is->images++;
}

void log_call(const Issue &is, u64 ns) REQUIRES(sp_lock) {
  const i64 n = sp.ncalls;
  if (n > 4 && !pow2(n)) return;
  rt_log("vk: sparse bind %lld: %d blocks in %d images as %d binds (%d single, longest %d; %lld blocks so far, %lld "
         "slots live, %lld MiB, %lld written), %.1f ms in the call (%.1f so far)",
         (long long)n, is.blocks, is.images, is.runs, is.single, is.longest, (long long)sp.n_binds,
         (long long)sp.n_slots, (long long)(sp.n_slots / 16), (long long)sp.n_written, (double)ns / 1e6,
         (double)sp.bind_ns / 1e6);
}

// Every pending bind in one vkQueueBindSparse. A fence of 0 (an upload batch outside a
// submission) counts the binds as in use until two values past the last one issued.
void issue(u64 fence, int ordered) REQUIRES(sp_lock) {
  const u64 t0 = plat_now_ns();
  const u64 in_use = fence ? fence : sp_sink->issued() + 2;
  const int merge = sp_merge_on();
  u32 nii = 0, noi = 0, nib = 0, nob = 0;
  for (SparseImg *si = sp.images; si; si = si->next) {
    if (si->tail_pending) {
      u32 a = 0, b = 0;
      tail_counts(si, &a, &b);
      nii++, noi++, nib += a, nob += b;
    }
    if (si->ndl) nii++, nib += si->ndl;
  }
  Issue is{};
  is.ii = static_cast<VkSparseImageMemoryBindInfo *>(calloc(nii + 1, sizeof(VkSparseImageMemoryBindInfo)));
  is.oi = static_cast<VkSparseImageOpaqueMemoryBindInfo *>(calloc(noi + 1, sizeof(VkSparseImageOpaqueMemoryBindInfo)));
  is.ib = static_cast<VkSparseImageMemoryBind *>(calloc(nib + 1, sizeof(VkSparseImageMemoryBind)));
  is.ob = static_cast<VkSparseMemoryBind *>(calloc(nob + 1, sizeof(VkSparseMemoryBind)));
  if (!is.ii || !is.oi || !is.ib || !is.ob) rt_fatal("vk: out of memory (sparse binds)");
  for (SparseImg *si = sp.images; si; si = si->next) {
    if (si->tail_pending) {
      VkSparseImageMemoryBind *ib = is.ib + is.nib;
      VkSparseMemoryBind *ob = is.ob + is.nob;
      u32 ni = 0, no = 0;
      tail_binds(si, ib, &ni, ob, &no);
      if (ni) is.ii[is.nii++] = VkSparseImageMemoryBindInfo{si->img, ni, ib};
      if (no) is.oi[is.noi++] = VkSparseImageOpaqueMemoryBindInfo{si->img, no, ob};
      is.nib += ni;
      is.nob += no;
      si->tail_pending = 0;
      sp.ntail_pending--;
      si->bind_fence = in_use;
    }
    if (si->ndl) {
      si->bind_fence = in_use;
      image_runs(si, merge, &is);
    }
  }

  VkSemaphore wait_sem[2], signal_sem;
  u64 wait_val[2] = {0, 0}, signal_val = 0;
  u32 nwait = 0;
  if (ordered) {
    signal_sem = sp_order_sem();
    if (sp.order_val) wait_sem[nwait] = signal_sem, wait_val[nwait++] = sp.order_val;
    signal_val = sp.order_val + 1;
  } else {
    // The previous submission on the main timeline (outside a submission: the last one issued,
    // unless it is known to be done); a binary signal nobody has waited on yet is taken over, so
    // that the semaphore is never signalled twice.
    u64 prev = fence ? fence - 1 : sp_sink->issued();
    if (!fence && prev <= sp_sink->done()) prev = 0;
    if (prev) wait_sem[nwait] = sp_sink->main_timeline(), wait_val[nwait++] = prev;
    signal_sem = sp_bind_sem();
    if (sp.binary_pending) wait_sem[nwait] = signal_sem, wait_val[nwait++] = 0;
  }
  VkTimelineSemaphoreSubmitInfo ti{VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO};
  ti.waitSemaphoreValueCount = nwait;
  ti.pWaitSemaphoreValues = wait_val;
  ti.signalSemaphoreValueCount = 1;
  ti.pSignalSemaphoreValues = &signal_val;
  VkBindSparseInfo bi{VK_STRUCTURE_TYPE_BIND_SPARSE_INFO};
  bi.pNext = &ti;
  bi.waitSemaphoreCount = nwait;
  bi.pWaitSemaphores = wait_sem;
  bi.imageBindCount = is.nii;
  bi.pImageBinds = is.ii;
  bi.imageOpaqueBindCount = is.noi;
  bi.pImageOpaqueBinds = is.oi;
  bi.signalSemaphoreCount = 1;
  bi.pSignalSemaphores = &signal_sem;
  const VkResult r = sp_sink->bind(&bi);
  if (r != VK_SUCCESS) {
    if (r == VK_ERROR_DEVICE_LOST) sp_sink->lost();
    rt_fatal("vk: vkQueueBindSparse of %d binds failed (%d)", (int)(is.nib + is.nob), (int)r);
  }
  if (ordered) {
    sp.order_val = signal_val;
    sp.bind_val = signal_val;
  } else {
    sp.binary_pending = 1;
  }
  free(is.ii);
  free(is.oi);
  free(is.ib);
  free(is.ob);
  const u64 ns = plat_now_ns() - t0;
  sp.n_binds += is.blocks;
  sp.ncalls++;
  sp.bind_ns += ns;
  log_call(is, ns);
}

}  // namespace

VkSparseOrder vk_sparse_order(u64 fence, int binds) {
  const int ordered = sp_order_on();
  if (!ordered && binds != 1) return VkSparseOrder{};
  plat_mutex_lock(&sp_lock);
  VkSparseOrder o{};
  // Until the first sparse image there is nothing to order: a bind made later cannot touch memory
  // an earlier submission uses (slot memory is only reused after its reap).
  if (!sp.order_tl && !sp.bind_sem && !sp.images && !sp.ndying && !sp.ndying_tails) {
    plat_mutex_unlock(&sp_lock);
    return o;
  }
  if (ordered && binds == 0) {
    o.wait = o.signal = sp_order_sem();
    o.wait_value = sp.bind_val;
    o.signal_value = ++sp.order_val;
    plat_mutex_unlock(&sp_lock);
    return o;
  }
  if (fence) sp_reap_at(fence);
  if (sp.ndirty || sp.ntail_pending) issue(fence, ordered);
  if (binds == 2) {
    plat_mutex_unlock(&sp_lock);
    return o;
  }
  if (ordered) {
    o.wait = o.signal = sp_order_sem();
    o.wait_value = sp.bind_val;
    o.signal_value = ++sp.order_val;
  } else if (sp.binary_pending) {
    o.wait = sp.bind_sem;
    if (fence) {
      sp.binary_pending = 0;
    } else {
      // An upload batch outside a submission waits for the binds and signals the semaphore again
      // for the submission that follows, which must wait for them too.
      o.signal = sp.bind_sem;
    }
  }
  plat_mutex_unlock(&sp_lock);
  return o;
}
