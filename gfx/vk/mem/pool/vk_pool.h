// The Vulkan back end's record of every memory pool the game initialises, the index of those
// records by guest address, and the resolve of a guest GPU address range to a buffer and offset.
#pragma once

#include <vulkan/vulkan.h>

#include "platform/plat_types.h"

typedef struct VmaAllocation_T *VmaAllocation;
struct pool_t;
struct qgx_mapping_t;
struct PoolRec;

// Memory classes of a span.
enum : int {
  VK_MCLS_NONE = 0,
  VK_MCLS_HOST_NOACC = 1,
  VK_MCLS_HOST_UNC = 2,
  VK_MCLS_HOST_CACHED = 3,
  VK_MCLS_DEVICE = 4,
  VK_MCLS_SCRATCH = 5,
};

// Where a guest range lives for the GPU.
struct VkMemSpan {
  VkBuffer buffer;       // the buffer to bind
  u64 offset;            // of the address in buffer
  u64 avail;             // bytes valid from the address on
  VmaAllocation alloc;   // the allocation behind buffer when it is a physical chunk, else null
  u64 alloc_offset;      // of the address in alloc
  int cls;               // VK_MCLS_*
  PoolRec *pool;         // null when not a pool
};

struct VkMemStats {
  u64 imported_pools, physical_pools, virtual_pools, import_failures, upload_batches;
};

// The graphics back-end slots. vk_pool_init: 0 on failure (no device, no room for a page or chunk
// table), else 1, also when a CPU-visible pool got no buffer.
int vk_pool_init(pool_t *p);
// 1 when the pool is imported memory with a memory object: the replay queue must drain first.
int vk_pool_needs_drain(const pool_t *p);
void vk_pool_fini(pool_t *p);
// Applies n mapping requests to a virtual pool; all or none: 0 and nothing changed on failure.
int vk_pool_map_virtual(pool_t *v, int n, const qgx_mapping_t *requests);

// 1 and a filled span, or 0 and a zeroed span. Any thread.
int vk_mem_resolve(u64 addr, u64 size, VkMemSpan *out);
// The guest address of the physical page behind an address of a virtual pool; 0 (and *phys 0)
// when the address is in no virtual pool or its page is unmapped.
int vk_mem_virt_phys(u64 addr, u64 *phys);
// Bindings derived from resolves stay valid while this value is unchanged.
u64 vk_mem_gen(void);
void vk_mem_stats(VkMemStats *s);
// Device teardown: destroys every record.
void vk_mem_shutdown(void);

// Capture support: every backed physical chunk handed to emit (which copies the bytes before it
// returns); the bytes dumped. Load puts n bytes at the start of the chunk that begins at addr.
u64 vk_mem_phys_dump(void (*emit)(u64 addr, const void *data, u64 len, void *ctx), void *ctx);
int vk_mem_phys_load(u64 addr, const void *p, u64 n);
