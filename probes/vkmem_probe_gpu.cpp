// --probe-vkmem, the GPU part: the guest heap, the pool records, the cases in order and the pool
// accounting at the end; and the staging buffers and waited copies the cases share.
#include <vk_mem_alloc.h>

#include <cstdio>
#include <cstring>

#include "core/base/cfg.h"
#include "core/memory/memory.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/mem/shadow/vk_shadow.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/rec/vk_rec.h"
#include "probes/vkmem_probe_gpu_int.h"
#include "probes/vkmem_probe_int.h"

namespace vkmem_probe {

namespace {

// Fills the record by hand, with host left at 0. For the CPU-visible pools the caller passes the
// same address as mem and game_mem.
pool_t make_pool(u32 flags, u64 mem, u64 size, u64 game_mem, u64 span) {
  pool_t p{};
  p.magic = QGX_POOL_MAGIC;
  p.flags = flags;
  p.mem = mem;
  p.size = size;
  p.game_mem = game_mem;
  p.host = 0;
  p.span = span;
  return p;
}

// Every pool kind counted once per initialised record, and none after the pools are finished.
int accounting(Pools &P) {
  // The two imported pools are pool and tpool. All four records must have been initialised by now,
  // each exactly once, or the counts do not match.
  VkMemStats s{};
  vk_mem_stats(&s);
  if (s.imported_pools != 2 || s.physical_pools != 1 || s.virtual_pools != 1 || s.import_failures != 0) {
    fail("pool counts %llu/%llu/%llu, %llu import failures", (unsigned long long)s.imported_pools,
         (unsigned long long)s.physical_pools, (unsigned long long)s.virtual_pools,
         (unsigned long long)s.import_failures);
    return 1;
  }
  // The virtual pool goes first because it lies over the physical one.
  vk_pool_fini(&P.virt);
  vk_pool_fini(&P.phys);
  vk_pool_fini(&P.tpool);
  vk_pool_fini(&P.pool);
  vk_mem_stats(&s);
  if (s.imported_pools || s.physical_pools || s.virtual_pools) {
    fail("pools left after fini");
    return 1;
  }
  g_gpu_checks += 2;
  return 0;
}

}  // namespace

// The caller owns the result and must hand it to staging_free, directly or through a StagingScope.
Staging staging_make(u64 size) {
  Staging s;
  s.map = (u8 *)vk_staging(size, &s.buf, &s.alloc);
  return s;
}

// Needed when the memory is not host-coherent; VMA does nothing for coherent memory, so callers
// need not ask which kind they got.
void staging_flush(const Staging &s) { vmaFlushAllocation(vk_ctx()->vma, s.alloc, 0, VK_WHOLE_SIZE); }
void staging_invalidate(const Staging &s) { vmaInvalidateAllocation(vk_ctx()->vma, s.alloc, 0, VK_WHOLE_SIZE); }

// Resetting the record makes a second call harmless. The GPU must be done with the buffer, which
// copy_wait ensures for its own copies.
void staging_free(Staging &s) {
  if (s.buf) vmaDestroyBuffer(vk_ctx()->vma, s.buf, s.alloc);
  s = Staging{};
}

void copy_wait(VkBuffer src, u64 src_offset, VkBuffer dst, u64 dst_offset, u64 n) {
  VkCommandBuffer cb = vk_upload_begin();
  const VkBufferCopy region{src_offset, dst_offset, n};
  rc_vkCmdCopyBuffer(cb, src, dst, 1, &region);
  // Waiting for the GPU does not by itself make its writes visible to the CPU; this barrier to the
  // host stage does.
  rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_2_HOST_BIT,
          VK_ACCESS_2_HOST_READ_BIT);
  vk_upload_end();
  // Sends the whole shared batch, so fills recorded earlier by fill_later run as well, ahead of
  // this copy.
  vk_upload_flush(1);
}

void fill_later(VkBuffer buf, u64 offset, u64 n, u32 word) {
  VkCommandBuffer cb = vk_upload_begin();
  rc_vkCmdFillBuffer(cb, buf, offset, n, word);
  // Lets a copy recorded later in the batch read the filled bytes; without it the two could
  // overlap on the GPU.
  rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_CLEAR_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_2_COPY_BIT,
          VK_ACCESS_2_TRANSFER_READ_BIT);
  vk_upload_end();
}

int test_gpu(void) {
  u64 h = 0;
  if (mem_set_heap_size(16 * MiB, &h) != 0 || !h) {
    fail("SetHeapSize 16 MiB");
    return 1;
  }
  Pools P;
  // Offsets in the 16 MiB heap: this pool at 1 MiB, the texture pool at 4, the physical pool's
  // backing at 8 and the record copies at 12, with no overlap.
  P.pool = make_pool(QGX_MEMORY_POOL_FLAGS_CPU_CACHED | POOL_GPU_CACHED, h + 1 * MiB, 256 * KiB,
                     h + 1 * MiB, 0);
  P.tpool = make_pool(QGX_MEMORY_POOL_FLAGS_CPU_UNCACHED | POOL_GPU_CACHED, h + 4 * MiB, 1 * MiB,
                      h + 4 * MiB, 0);
  P.phys = make_pool(QGX_MEMORY_POOL_FLAGS_CPU_NO_ACCESS | QGX_MEMORY_POOL_FLAGS_GPU_NO_ACCESS |
                         POOL_COMPRESSIBLE | QGX_MEMORY_POOL_FLAGS_PHYSICAL,
                     0x8100000000ull, 256 * KiB, h + 8 * MiB, 256 * KiB);
  // game_mem is 0 because a virtual pool has no backing of its own; its range is twice the size of
  // the physical pool.
  P.virt = make_pool(QGX_MEMORY_POOL_FLAGS_CPU_NO_ACCESS | POOL_GPU_CACHED |
                         POOL_COMPRESSIBLE | QGX_MEMORY_POOL_FLAGS_VIRTUAL,
                     0x8200000000ull, 512 * KiB, 0, 512 * KiB);

  // test_import has to come first: it initialises P.pool, whose watched pages test_readfile then
  // reads into.
  if (test_import(&P.pool) || test_readfile(&P.pool) || test_virtual(&P.phys, &P.virt)) return 1;
  if (vk_mem_shadow_on() && test_merge(&P.pool)) return 1;
  if (!vk_pool_init(&P.tpool)) {
    fail("vk_pool_init of the texture pool");
    return 1;
  }
  if (test_textures(&P.tpool, &P.phys, h + 12 * MiB)) return 1;
  // The capture case runs only with the shadow on and the setting exactly "1"; an unset value
  // skips it.
  const char *submit = cfg_get("KZV_SHADOW_SUBMIT");
  if (vk_mem_shadow_on() && submit && strcmp(submit, "1") == 0 && test_capture(&P.pool)) return 1;
  return accounting(P);
}

}  // namespace vkmem_probe
