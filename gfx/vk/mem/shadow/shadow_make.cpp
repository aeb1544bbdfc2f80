// Making a shadow: a host-visible buffer over the pool's whole pages, filled with the guest
// bytes, that the GPU uses in place of guest memory.
#include <vk_mem_alloc.h>

#include "core/base/host.h"
#include "core/memory/mem_early.h"
#include "core/memory/memory.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/mem/mode/vk_mode.h"
#include "gfx/vk/mem/pool/vk_pool_int.h"
#include "gfx/vk/mem/shadow/shadow_store_int.h"

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
extern "C" void __tsan_ignore_thread_begin(void);
extern "C" void __tsan_ignore_thread_end(void);
#define KZV_TSAN 1
#endif
#endif

namespace {

inline void tsan_ignore_begin(void) {
#ifdef KZV_TSAN
  __tsan_ignore_thread_begin();
#endif
}
inline void tsan_ignore_end(void) {
#ifdef KZV_TSAN
  __tsan_ignore_thread_end();
#endif
}

std::atomic<int> fail_next;  // allocations still to fail (tests)
constexpr u64 kPage = 4096;

VkResult create(VkCtx *c, PoolRec *r, u64 n) {
  VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bi.size = n;
  bi.usage = pool_usage(c);
  bi.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  VmaAllocationCreateInfo ai{};
  ai.flags = VMA_ALLOCATION_CREATE_MAPPED_BIT;
  shadow_alloc_flags(c, &ai);
  for (int k = fail_next.load(); k > 0;)
    if (fail_next.compare_exchange_weak(k, k - 1)) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  VmaAllocationInfo info{};
  VkResult res = vmaCreateBuffer(c->vma, &bi, &ai, &r->buf, &r->salloc, &info);
  if (res == VK_SUCCESS && !info.pMappedData) {
    vmaDestroyBuffer(c->vma, r->buf, r->salloc);
    res = VK_ERROR_MEMORY_MAP_FAILED;
  }
  if (res == VK_SUCCESS) r->smap = static_cast<u8 *>(info.pMappedData);
  return res;
}
}  // namespace

void shadow_fail_allocs(int n) { fail_next.store(n); }

int shadow_pool(VkCtx *c, PoolRec *r, u64 addr, u64 size) {
  r->import_lo = addr & ~(kPage - 1);
  r->import_hi = (addr + size + kPage - 1) & ~(kPage - 1);
  const u64 n = r->import_hi - r->import_lo;
  const VkResult res = create(c, r, n);
  if (res != VK_SUCCESS) {
    rt_log("vk: pool %#llx+%#llx: shadow allocation failed (%d)", (unsigned long long)addr, (unsigned long long)size,
           (int)res);
    r->buf = VK_NULL_HANDLE;
    r->salloc = nullptr;
    r->smap = nullptr;
    plat_mutex_lock(&shadow_lock);
    const i64 nth = ++shs.reported;
    plat_mutex_unlock(&shadow_lock);
    if (nth <= 3) vram_log_now();  // the line reads the live shadows under shadow_lock
    return 0;
  }
  shadow_alloc_note(c, r);
  gen_lock_x();
  r->sgen = gen_now_get();
  plat_mutex_unlock(&gen_lock);
  // Writes from here on carry newer stamps, so the first sync copies them over this copy.
  mem_commit_range(r->import_lo, n);
  // The game may be writing the pool meanwhile: those writes carry newer stamps and the first sync
  // copies them over this copy, so the thread sanitizer is told not to see this read as a race.
  tsan_ignore_begin();
  mem_copy_out(r->smap, r->import_lo, n);
  tsan_ignore_end();
  shadow_flush(r, r->import_lo, r->import_hi);
  plat_mutex_lock(&shadow_lock);
  shs.live_n++;
  shs.live_bytes += (i64)n;
  plat_mutex_unlock(&shadow_lock);
  return 1;
}
