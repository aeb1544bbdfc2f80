// What the GPU cases of --probe-vkmem share: caller-owned staging buffers, the recorded copy that
// waits for the GPU, the pool records and the cases themselves.
#pragma once

#include <vulkan/vulkan.h>

#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/vk/mem/pool/vk_pool.h"
#include "platform/plat_types.h"

namespace vkmem_probe {

constexpr u64 KiB = 1024, MiB = 1024 * 1024;
// Pool flags the front end keeps without acting on them, so it names none of them.
constexpr u32 POOL_GPU_CACHED = 0x20, POOL_COMPRESSIBLE = 0x80;

// A mapped host-visible buffer the probe owns.
struct Staging {
  VkBuffer buf = VK_NULL_HANDLE;
  VmaAllocation alloc = nullptr;
  u8 *map = nullptr;
};
Staging staging_make(u64 size);
void staging_flush(const Staging &s);       // after CPU writes, before the GPU reads
void staging_invalidate(const Staging &s);  // after the GPU wrote, before the CPU reads
void staging_free(Staging &s);
// Frees the staging buffer when the case leaves, on its failures too.
struct StagingScope {
  Staging &s;
  ~StagingScope() { staging_free(s); }
};

// Copies n bytes between buffers in the shared upload batch, then sends the batch and waits.
void copy_wait(VkBuffer src, u64 src_offset, VkBuffer dst, u64 dst_offset, u64 n);
// Records a fill of n bytes (a multiple of 4) with word; left for the next flush.
void fill_later(VkBuffer buf, u64 offset, u64 n, u32 word);

// The four pool records: a CPU-visible imported pool, the texture pool, a physical pool and a
// virtual pool over it.
struct Pools {
  pool_t pool, tpool, phys, virt;
};

int test_import(pool_t *pool);
int test_readfile(pool_t *pool);
int test_virtual(pool_t *phys, pool_t *virt);
int test_merge(pool_t *pool);
int test_capture(pool_t *pool);
// The texture records name their pools by guest address: recs is 128 bytes of guest heap where
// copies of the two pool records go.
int test_textures(pool_t *tpool, pool_t *phys, u64 recs);

}  // namespace vkmem_probe
