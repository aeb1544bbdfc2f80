// The levels of a sparse image outside the console's whole tiles and its mip tail: memory of their
// own, bound block by block (and the tail as opaque ranges), at once when binds are ordered.
#include <algorithm>
#include <cstdlib>

#include "core/base/host.h"
#include "gfx/vk/tex/sparse/sparse_int.h"

namespace {

// Gives the levels from nlev up to tail_end, and the mip tail after them, one memory allocation
// per image. tail_alloc computes its size, tail_counts the number of binds and tail_binds the
// offset of each, so all three must agree on the same blocks and regions. tail_alloc sets
// tail_pending, and tail_bind_now submits the binds in one call on the order timeline and clears
// it.
u32 level_size(u32 size, u32 l) { return l < 32 && (size >> l) > 1 ? size >> l : 1; }
u32 ceil_div(u32 a, u32 b) { return (a + b - 1) / b; }
// Division instead of a mask, so the alignment need not be a power of two: 70000 at 65536 gives
// 131072. An alignment of 0 leaves v as it is.
u64 align_up(u64 v, u64 a) { return a ? (v + a - 1) / a * a : v; }

// Mip-tail regions: one for a single tail, else one per layer; none without a tail.
u32 regions(const SparseImg *si) {
  // A tail that would begin at or past the last level holds no levels and needs no memory.
  if (!si->has_tail_req || si->tail_end >= si->nmips) return 0;
  return (si->tail_req.formatProperties.flags & VK_SPARSE_IMAGE_FORMAT_SINGLE_MIPTAIL_BIT) ? 1 : si->layers;
}

}  // namespace

void tail_counts(const SparseImg *si, u32 *nimg, u32 *nopaque) {
  *nimg = si->tail_alloc.alloc ? si->layers * si->tail_blocks : 0;
  *nopaque = si->tail_alloc.alloc ? regions(si) : 0;
}

void tail_alloc(SparseImg *si) {
  u64 blocks = 0;
  // Counts one layer's blocks, partial ones rounded up: a 512x200 level with 128x128 blocks takes
  // 4 x 2 = 8.
  for (u32 l = si->nlev; l < si->tail_end; l++)
    blocks += (u64)ceil_div(level_size(si->w, l), si->gw) * ceil_div(level_size(si->h, l), si->gh);
  si->tail_blocks = (u32)blocks;
  // The blocks of all layers come first, then each tail region rounded up to a whole slot;
  // tail_binds hands out offsets in this same order.
  const u64 bytes = (u64)si->layers * si->slot_size * blocks +
                    regions(si) * align_up(si->tail_req.imageMipTailSize, si->slot_size);
  if (!bytes) return;
  SparseMem m{};
  // The first attempt insists on device-local memory; only when it fails does the second accept
  // other memory, which is logged once through host_said.
  VkResult r = sp_sink->mem_alloc(bytes, si->slot_size, si->type_bits, 0, &m);
  if (r != VK_SUCCESS) {
    r = sp_sink->mem_alloc(bytes, si->slot_size, si->type_bits, 1, &m);
    if (r == VK_SUCCESS && !sp.host_said) {
      sp.host_said = 1;
      rt_log("vk: sparse: memory outside the GPU's own (device-local full or too small)");
    }
  }
  if (r != VK_SUCCESS) {
    // Running out is not fatal here: tail_alloc is left unset, and without it tail_counts gives
    // zeros and tail_binds adds nothing.
    rt_log("vk: sparse: no memory for the %llu KiB of levels outside the tiles (%ux%u layers %u)",
           (unsigned long long)(bytes >> 10), si->w, si->h, si->layers);
    return;
  }
  si->tail_alloc = m;
  si->tail_mem = m.mem;
  si->tail_base = m.offset;
  si->tail_pending = 1;
  const VkSparseImageMemoryRequirements &t = si->tail_req;
  rt_log("vk: sparse: %ux%u layers %u: levels %u-%u in blocks (%u a layer), mip tail from %u: offset %#llx size %#llx "
         "stride %#llx flags %#x",
         si->w, si->h, si->layers, si->nlev, si->tail_end ? si->tail_end - 1 : 0, si->tail_blocks, si->tail_end,
         (unsigned long long)t.imageMipTailOffset, (unsigned long long)t.imageMipTailSize,
         (unsigned long long)t.imageMipTailStride, (unsigned)t.formatProperties.flags);
}

void tail_binds(const SparseImg *si, VkSparseImageMemoryBind *ib, u32 *nib, VkSparseMemoryBind *ob, u32 *nob) {
  if (!si->tail_alloc.alloc) return;
  // off grows by one slot for each block and never restarts between levels or layers, so no two
  // binds share memory.
  u64 off = si->tail_base;
  for (u32 a = 0; a < si->layers; a++)
    for (u32 l = si->nlev; l < si->tail_end; l++) {
      const u32 lw = level_size(si->w, l), lh = level_size(si->h, l);
      for (u32 y = 0; y < lh; y += si->gh)
        for (u32 x = 0; x < lw; x += si->gw) {
          VkSparseImageMemoryBind &b = ib[(*nib)++];
          b = VkSparseImageMemoryBind{};
          b.subresource = {si->aspect, l, a};
          b.offset = {(i32)x, (i32)y, 0};
          // Blocks at the right and bottom edge are cut to the level: 200 texels with 128 wide
          // blocks give extents 128 and 72. The cut block still takes a whole slot of memory.
          b.extent = {std::min(si->gw, lw - x), std::min(si->gh, lh - y), 1};
          b.memory = si->tail_mem;
          b.memoryOffset = off;
          off += si->slot_size;
        }
    }
  const VkSparseImageMemoryRequirements &t = si->tail_req;
  for (u32 k = 0; k < regions(si); k++) {
    VkSparseMemoryBind &b = ob[(*nob)++];
    b = VkSparseMemoryBind{};
    // A single tail has only k = 0, so the stride counts only when each layer has its own region.
    b.resourceOffset = t.imageMipTailOffset + k * t.imageMipTailStride;
    b.size = t.imageMipTailSize;
    b.memory = si->tail_mem;
    b.memoryOffset = off;
    off += align_up(t.imageMipTailSize, si->slot_size);
  }
}

void tail_bind_now(SparseImg *si) {
  // The queue lock is taken before sp_lock and released after it; taking them the other way round
  // elsewhere could deadlock.
  sp_sink->queue_lock();
  plat_mutex_lock(&sp_lock);
  u32 nimg = 0, nopq = 0;
  tail_counts(si, &nimg, &nopq);
  // One spare element keeps calloc from being asked for zero bytes, where a null result would look
  // like running out of memory.
  auto *ib = static_cast<VkSparseImageMemoryBind *>(calloc(nimg + 1, sizeof(VkSparseImageMemoryBind)));
  auto *ob = static_cast<VkSparseMemoryBind *>(calloc(nopq + 1, sizeof(VkSparseMemoryBind)));
  if (!ib || !ob) rt_fatal("vk: out of memory (sparse tail binds)");
  u32 ni = 0, no = 0;
  tail_binds(si, ib, &ni, ob, &no);
  const VkSparseImageMemoryBindInfo ii{si->img, ni, ib};
  const VkSparseImageOpaqueMemoryBindInfo oi{si->img, no, ob};
  VkSemaphore sem = sp_order_sem();
  // Each bind waits for the last value and signals the next: with order_val 7 it waits for 7 and
  // signals 8. At 0 nothing has been signalled, so the wait is left out.
  const u64 wait = sp.order_val, signal = sp.order_val + 1;
  VkTimelineSemaphoreSubmitInfo ti{VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO};
  ti.waitSemaphoreValueCount = wait ? 1 : 0;
  ti.pWaitSemaphoreValues = &wait;
  ti.signalSemaphoreValueCount = 1;
  ti.pSignalSemaphoreValues = &signal;
  VkBindSparseInfo bi{VK_STRUCTURE_TYPE_BIND_SPARSE_INFO};
  bi.pNext = &ti;
  bi.waitSemaphoreCount = wait ? 1 : 0;
  // The same timeline semaphore is waited on and signalled, which works because the two values
  // differ.
  bi.pWaitSemaphores = &sem;
  bi.imageBindCount = ni ? 1 : 0;
  bi.pImageBinds = &ii;
  bi.imageOpaqueBindCount = no ? 1 : 0;
  bi.pImageOpaqueBinds = &oi;
  bi.signalSemaphoreCount = 1;
  bi.pSignalSemaphores = &sem;
  const VkResult r = sp_sink->bind(&bi);
  if (r != VK_SUCCESS) {
    if (r == VK_ERROR_DEVICE_LOST) sp_sink->lost();
    rt_fatal("vk: vkQueueBindSparse of the levels outside the tiles failed (%d)", (int)r);
  }
  // Stored while both locks are held, so whoever takes the next value waits for this bind.
  sp.order_val = signal;
  sp.bind_val = signal;
  si->bind_fence = sp_sink->issued() + 2;
  si->tail_pending = 0;
  // vkQueueBindSparse reads the arrays during the call, so they need not outlive it.
  free(ib);
  free(ob);
  plat_mutex_unlock(&sp_lock);
  sp_sink->queue_unlock();
}
