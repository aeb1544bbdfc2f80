// The contents of physical pools, which live only in device memory, for the graphics capture:
// every backed chunk read out, and a recorded chunk put back at its start.
#include <vk_mem_alloc.h>

#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/mem/pool/vk_backing_int.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/sync/vk_sync.h"

namespace {
// The entry is copied whole under the shared lock because back_chunk stores it under the exclusive
// one, so buf and alloc belong together. The caller checks that chunks exists and i is below
// nchunks.
PhysChunk chunk_at(const PoolRec *r, u32 i) {
  plat_mutex_lock_shared(&vk_pool_lock);
  PhysChunk ch = r->chunks[i];
  plat_mutex_unlock_shared(&vk_pool_lock);
  return ch;
}

void barrier(VkCommandBuffer cb, VkPipelineStageFlags2 dst_stage, VkAccessFlags2 dst_access) {
  rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT, dst_stage, dst_access);
}

// Copies len bytes from the start of a chunk's buffer into out, waiting for the GPU.
void read_chunk(VkCtx *c, VkBuffer chunk, u64 len, void *out) {
  VkBuffer sb;
  VmaAllocation sa;
  void *map = vk_staging(len, &sb, &sa);
  VkCommandBuffer cb = vk_upload_begin();
  VkBufferCopy region{0, 0, len};
  rc_vkCmdCopyBuffer(cb, chunk, sb, 1, &region);
  barrier(cb, VK_PIPELINE_STAGE_2_HOST_BIT, VK_ACCESS_2_HOST_READ_BIT);
  vk_upload_end();
  vk_upload_flush(1);
  // On memory that is not coherent, the CPU could otherwise read stale bytes instead of the GPU's
  // copy.
  vmaInvalidateAllocation(c->vma, sa, 0, VK_WHOLE_SIZE);
  memcpy(out, map, len);
  vmaDestroyBuffer(c->vma, sb, sa);
}
}  // namespace

// Returns the number of bytes emitted. The data pointer is reused for the next chunk, so emit has
// to finish with it before returning.
u64 vk_mem_phys_dump(void (*emit)(u64 addr, const void *data, u64 len, void *ctx), void *ctx) {
  VkCtx *c = vk_ctx();
  if (!c) return 0;
  vk_sync_fence_wait(vk_sync_issued(), ~0ull);
  plat_mutex_lock_shared(&vk_pool_lock);
  const int n = vk_pool_index.n;
  // At least one slot is requested, since malloc(0) may return null and would look like running
  // out of memory.
  PoolRec **list = static_cast<PoolRec **>(malloc(sizeof(PoolRec *) * (size_t)(n > 0 ? n : 1)));
  if (!list) rt_fatal("vk: out of memory");
  int k = 0;
  for (int i = 0; i < n; i++) {
    PoolRec *r = static_cast<PoolRec *>(vk_pool_index.e[i].buf);
    if (r && r->kind == POOL_PHYS && r->chunks) list[k++] = r;
  }
  plat_mutex_unlock_shared(&vk_pool_lock);
  const u64 ch = phys_chunk();
  void *block = nullptr;
  u64 cap = 0, total = 0;
  for (int j = 0; j < k; j++) {
    PoolRec *r = list[j];
    for (u32 i = 0; i < r->nchunks; i++) {
      PhysChunk chunk = chunk_at(r, i);
      // Chunks never backed are skipped, so the emitted addresses can have gaps.
      if (!chunk.alloc) continue;
      const u64 len = chunk_len(r, i);
      if (len > cap) {
        void *bigger = realloc(block, len);
        if (!bigger) rt_fatal("vk: out of memory for a chunk");
        block = bigger;
        cap = len;
      }
      read_chunk(c, chunk.buf, len, block);
      emit(r->lo + ch * i, block, len, ctx);
      total += len;
    }
  }
  free(block);
  free(list);
  return total;
}

int vk_mem_phys_load(u64 addr, const void *p, u64 n) {
  VkCtx *c = vk_ctx();
  // The last test rejects a range that wraps past the top of the address space.
  if (!c || !n || addr + n < addr) return 0;
  plat_mutex_lock_shared(&vk_pool_lock);
  const pidx_ent *e = pool_lookup(addr, addr + n);
  PoolRec *r = e ? static_cast<PoolRec *>(e->buf) : nullptr;
  plat_mutex_unlock_shared(&vk_pool_lock);
  if (!r || r->kind != POOL_PHYS || !r->chunks) return 0;
  const u64 ch = phys_chunk(), off = addr - r->lo;
  if (off % ch) return 0;  // recorded chunks begin where chunks begin
  // If chunks were 2 MiB, an offset of 6 MiB would give index 3, while 5 MiB was refused above.
  const u64 index = off / ch;
  if (index >= r->nchunks || n > chunk_len(r, (u32)index)) return 0;
  // Does nothing for a chunk already backed. It returns no result, so the entry is read again to
  // see whether memory is there. vk_pool_lock must be free here, as back_chunk takes it
  // exclusively.
  phys_back(r, (u32)index, (u32)index);
  PhysChunk chunk = chunk_at(r, (u32)index);
  if (!chunk.alloc) return 0;
  VkBuffer sb;
  VmaAllocation sa;
  void *map = vk_staging(n, &sb, &sa);
  memcpy(map, p, n);
  vmaFlushAllocation(c->vma, sa, 0, VK_WHOLE_SIZE);
  VkCommandBuffer cb = vk_upload_begin();
  VkBufferCopy region{0, 0, n};
  rc_vkCmdCopyBuffer(cb, sb, chunk.buf, 1, &region);
  barrier(cb, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT);
  vk_upload_end();
  vk_upload_flush(1);
  // The staging buffer may go only after the flush above, because the GPU copies from it.
  vmaDestroyBuffer(c->vma, sb, sa);
  return 1;
}
