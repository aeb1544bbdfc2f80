// Stand-in for the released list and eviction: the list itself, and no idle eviction. Replaced by
// the eviction code itself.
#include <vk_mem_alloc.h>

#include <cstdlib>

#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/tex/reg/tex_reg_int.h"

// Links entries through their own rel_prev and rel_next, so unlinking needs no search;
// released_bytes stays the sum of the linked entries' rel_bytes, while nreleased is left to
// callers.
Tex *rel_head;
Tex *rel_tail;
int nreleased;
u64 released_bytes;

void rel_append(Tex *e) {
  VkCtx *c = vk_ctx();
  // Stays 0 without a device or an own allocation, adding nothing to the total.
  e->rel_bytes = 0;
  if (c && e->alloc) {
    VmaAllocationInfo info{};
    vmaGetAllocationInfo(c->vma, e->alloc, &info);
    e->rel_bytes = info.size;
  }
  released_bytes += e->rel_bytes;
  e->rel_prev = rel_tail;
  e->rel_next = nullptr;
  if (rel_tail) rel_tail->rel_next = e;
  else rel_head = e;
  rel_tail = e;
}

void rel_unlink(Tex *e) {
  // Subtracts the size recorded at append, so the total balances without asking the allocator
  // again.
  released_bytes -= e->rel_bytes;
  e->rel_bytes = 0;
  if (e->rel_prev) e->rel_prev->rel_next = e->rel_next;
  else rel_head = e->rel_next;
  if (e->rel_next) e->rel_next->rel_prev = e->rel_prev;
  else rel_tail = e->rel_prev;
  e->rel_prev = e->rel_next = nullptr;
}

VkResult evict_idle(VkCtx *, const VkImageCreateInfo *, const VmaAllocationCreateInfo *, VkImage *, VmaAllocation *) {
  // Nothing is freed or retried, and both outputs stay unwritten.
  return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}

void sweep_released(void) {}
