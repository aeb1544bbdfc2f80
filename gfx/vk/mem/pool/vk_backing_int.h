// Shared state of the pool backing files, and the hooks its tests use. Not for other components.
#pragma once

#include <vulkan/vulkan.h>

#include <atomic>

typedef struct VmaAllocator_T *VmaAllocator;
struct VmaAllocationCreateInfo;
struct VmaAllocationInfo;

#include "gfx/vk/mem/pool/vk_pool_int.h"
#include "platform/plat_thread.h"

// Serialises every chunk backing; the chunk counters below change under it.
extern PlatMutex phys_lock;
extern i64 phys_backed_n GUARDED_BY(phys_lock), phys_backed_bytes GUARDED_BY(phys_lock);
extern i64 phys_failed_n GUARDED_BY(phys_lock), phys_host_n GUARDED_BY(phys_lock);
extern std::atomic<i64> placed_n, placed_bytes, n_lazy_backed, lazy_backed_bytes;

// The device's entry points of placed maps and host-pointer imports (test replacements applied);
// null where the device has none.
struct BackingFns {
  PFN_vkMapMemory2KHR map2;
  PFN_vkUnmapMemory2KHR unmap2;
  PFN_vkGetMemoryHostPointerPropertiesEXT host_props;
};
BackingFns backing_fns(const VkCtx *c);

// import_pool without the placed map: a placed map is only made when the pool is initialised,
// never from a resolve.
int import_pool_unplaced(VkCtx *c, PoolRec *r, u64 addr, u64 size);

// Tests: replaces the looked-up map entry points (null puts the looked-up ones back).
void backing_test_map_fns(PFN_vkMapMemory2KHR map2, PFN_vkUnmapMemory2KHR unmap2);
// Tests: replaces the allocator's vmaAllocateMemory for chunks (null puts it back).
typedef VkResult (*ChunkAllocFn)(VmaAllocator vma, const VkMemoryRequirements *req,
                                 const VmaAllocationCreateInfo *info, VmaAllocation *out, VmaAllocationInfo *ai);
void backing_test_chunk_alloc(ChunkAllocFn fn);
// Tests: the settings decided once (chunk size, lazy chunks, lazy pools, zeroing) are read again
// at their next use.
void backing_test_reread(void);
