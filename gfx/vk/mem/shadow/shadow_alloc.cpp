// The memory of shadows: host-visible, coherent where the device offers coherent cached memory,
// otherwise cached with explicit flushes and invalidations by range.
#include <vk_mem_alloc.h>

#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/mem/pool/vk_pool_int.h"
#include "gfx/vk/mem/shadow/shadow_store_int.h"

// Chooses the memory type for shadows once, records per pool whether its memory needs explicit
// cache maintenance, and performs that maintenance by guest range. The choice feeds the allocation
// flags; after allocating, the note step looks at the type really obtained and sets the pool's
// snc, which flush and invalidate test first. The note must therefore come before either of them.
std::atomic<u64> shadow_flushes, shadow_invals;

namespace {
// -1 undecided, 0 coherent (cached if it has it), 1 cached mode.
std::atomic<int> cached_mode{-1};
std::atomic<int> noncoherent_logged;

constexpr VkMemoryPropertyFlags kVisible = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
constexpr VkMemoryPropertyFlags kCoherent = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
constexpr VkMemoryPropertyFlags kCached = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;

// One type must have all the wanted bits; bits spread over several types do not count.
int has_type(const VkCtx *c, VkMemoryPropertyFlags want) {
  for (u32 i = 0; i < c->mem_props.memoryTypeCount && i < VK_MAX_MEMORY_TYPES; i++)
    if ((c->mem_props.memoryTypes[i].propertyFlags & want) == want) return 1;
  return 0;
}

int decide(const VkCtx *c) {
  const char *v = cfg_get("KZV_SHADOW_CACHED");
  // Unset, empty or "auto" leaves the choice to the device. Other text is read as a decimal
  // number, so "1" forces cached mode and "0", or a word, the coherent one.
  if (v && *v && strcmp(v, "auto") != 0) return strtol(v, nullptr, 10) != 0;
  // Cached memory that is not coherent is only worth the explicit calls when no type is both.
  return has_type(c, kVisible | kCached) && !has_type(c, kVisible | kCoherent | kCached);
}

int cached(const VkCtx *c) {
  int m = cached_mode.load(std::memory_order_acquire);
  if (m >= 0) return m;
  m = decide(c);
  int expect = -1;
  // When threads decide at once, one exchange succeeds and logs; the others return its value from
  // the load below.
  if (cached_mode.compare_exchange_strong(expect, m))
    rt_log("mem: shadow storage in %s memory (KZV_SHADOW_CACHED)",
           m ? "cached (not necessarily coherent: explicit flush and invalidate)" : "coherent, cached if it has it");
  return cached_mode.load(std::memory_order_acquire);
}
}  // namespace

void shadow_alloc_flags(VkCtx *c, VmaAllocationCreateInfo *info) {
  if (cached(c)) {
    info->requiredFlags = kVisible | kCached;
    // Coherence is only a preference here, so cached mode may still get a coherent type.
    info->preferredFlags = kCoherent;
  } else {
    info->requiredFlags = kVisible | kCoherent;
    info->preferredFlags = kCached;
  }
}

void shadow_alloc_note(VkCtx *c, PoolRec *r) {
  VmaAllocationInfo ai{};
  vmaGetAllocationInfo(c->vma, r->salloc, &ai);
  const VkMemoryPropertyFlags f = ai.memoryType < c->mem_props.memoryTypeCount
                                      ? c->mem_props.memoryTypes[ai.memoryType].propertyFlags
                                      : 0;
  const int coherent = (f & kCoherent) != 0;
  // Cached mode keeps the explicit calls even on coherent memory.
  r->snc = cached(c) || !coherent;
  if (!coherent && !noncoherent_logged.exchange(1))
    rt_log("mem: shadow memory flags %#x: not coherent, flushed and invalidated by range", (unsigned)f);
}

void shadow_flush(PoolRec *r, u64 lo, u64 hi) {
  if (!r->snc || hi <= lo || !r->salloc) return;
  // The allocation starts at import_lo, so guest addresses become offsets by subtracting it.
  vmaFlushAllocation(vk_ctx()->vma, r->salloc, lo - r->import_lo, hi - lo);
  shadow_flushes.fetch_add(1, std::memory_order_relaxed);
}

void shadow_inval(PoolRec *r, u64 lo, u64 hi) {
  if (!r->snc || hi <= lo || !r->salloc) return;
  vmaInvalidateAllocation(vk_ctx()->vma, r->salloc, lo - r->import_lo, hi - lo);
  shadow_invals.fetch_add(1, std::memory_order_relaxed);
}

void shadow_settings_forget(void) {
  // The next allocation decides and logs anew.
  cached_mode.store(-1);
  noncoherent_logged.store(0);
}
