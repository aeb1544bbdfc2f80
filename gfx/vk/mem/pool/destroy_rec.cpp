// Destroys a pool record and everything it holds; a pool mapped in place gets ordinary pages
// back with the bytes it had.
#include <vk_mem_alloc.h>

#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "core/memory/mem_trap.h"
#include "core/memory/memory.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/mem/pool/vk_backing_int.h"
#include "gfx/vk/mem/wgen/vk_wgen.h"
#include "gfx/vk/sync/vk_guard.h"
#include "platform/plat_vm.h"

namespace {
u64 handle(VkBuffer b) { return (u64)(uintptr_t)b; }

// Called only where the pool is finalised or the device goes (never on the completion thread),
// so the guest sees its pages change only at those moments.
void unplace(VkCtx *c, PoolRec *r) {
  const u64 lo = r->import_lo, n = r->import_hi - r->import_lo;
  mem_thaw(lo, n);
  void *saved = malloc(n);
  if (!saved) rt_fatal("vk: out of memory releasing a placed pool");
  memcpy(saved, reinterpret_cast<const void *>(lo), n);
  BackingFns f = backing_fns(c);
  VkMemoryUnmapInfoKHR ui{VK_STRUCTURE_TYPE_MEMORY_UNMAP_INFO_KHR};
  ui.flags = VK_MEMORY_UNMAP_RESERVE_BIT_EXT;  // the range stays reserved for the fresh pages
  ui.memory = r->mem;
  if (!f.unmap2 || f.unmap2(c->device, &ui) != VK_SUCCESS || !plat_mem_replace_anon(lo, n))
    rt_fatal("vk: pool %#llx: placed map could not be undone", (unsigned long long)r->lo);
  mem_thaw(lo, n);
  memcpy(reinterpret_cast<void *>(lo), saved, n);
  free(saved);
  // Fresh pages are watched again, and the copy back counts as written.
  gen_placed_remove(lo, lo + n);
  r->placed = 0;
  placed_n.fetch_sub(1);
  placed_bytes.fetch_sub((i64)n);
}
}  // namespace

void destroy_rec(VkCtx *c, PoolRec *r) {
  if (!r) return;
  const u64 ch = phys_chunk();
  if (vk_guard_on()) {
    if (r->kind != POOL_VIRT) vk_guard_dead("pool", handle(r->buf), r->lo, r->use);
    for (u32 i = 0; r->chunks && i < r->nchunks; i++)
      if (r->chunks[i].alloc)
        vk_guard_dead("physical pool chunk", handle(r->chunks[i].buf), r->lo + ch * i, r->chunks[i].use);
  }
  if (r->mbuf) vmaDestroyBuffer(c->vma, r->mbuf, r->malloc_);
  r->mbuf = VK_NULL_HANDLE;
  r->malloc_ = nullptr;
  if (r->smap && r->import_hi > r->import_lo) mem_untrap(r->import_lo, r->import_hi - r->import_lo);
  if (r->salloc) {
    vk_hooks.destroy_note(handle(r->buf));
    vmaDestroyBuffer(c->vma, r->buf, r->salloc);
    r->buf = VK_NULL_HANDLE;
    r->salloc = nullptr;
  }
  if (r->placed) unplace(c, r);
  if (r->buf) {
    vk_hooks.destroy_note(handle(r->buf));
    vkDestroyBuffer(c->device, r->buf, nullptr);
  }
  if (r->mem) vkFreeMemory(c->device, r->mem, nullptr);
  for (u32 i = 0; r->chunks && i < r->nchunks; i++) {
    if (r->chunks[i].buf) {
      vk_hooks.destroy_note(handle(r->chunks[i].buf));
      vkDestroyBuffer(c->device, r->chunks[i].buf, nullptr);
    }
    if (r->chunks[i].alloc) vmaFreeMemory(c->vma, r->chunks[i].alloc);
  }
  free(r->chunks);
  free(r->pseen);
  free(r->pt);
  free(r);
}
