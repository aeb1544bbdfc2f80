// Transient memory of a command buffer: a bump allocator in mapped chunks of 4 MiB (a larger
// request gets a chunk of its own size), valid until the command buffer completes.
#include <vk_mem_alloc.h>

#include <cstdlib>

#include "core/base/host.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/exec/res/res_int.h"
#include "gfx/vk/mem/upload/vk_upload.h"

namespace {

// The chunk is zeroed first and gets its map and size only on success, so after a failure
// add_chunk can call this again with the same Chunk.
VkResult make_chunk(u64 size, Chunk *k) {
  VkCtx *c = vk_ctx();
  VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bi.size = size;
  bi.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT |
             VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT | VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
  bi.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  VmaAllocationCreateInfo ai{};
  ai.usage = VMA_MEMORY_USAGE_AUTO_PREFER_HOST;
  // The buffer stays mapped for its whole life, which lets scratch hand out CPU pointers without a
  // map call.
  ai.flags = VMA_ALLOCATION_CREATE_MAPPED_BIT | VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT;
  VmaAllocationInfo info{};
  *k = Chunk{};
  const VkResult r = vmaCreateBuffer(c->vma, &bi, &ai, &k->buf, &k->alloc, &info);
  if (r != VK_SUCCESS) return r;
  k->map = static_cast<u8 *>(info.pMappedData);
  k->size = size;
  return VK_SUCCESS;
}

// Appends a chunk with room for the request and returns a pointer into the array. The pointer
// holds only until the next call, since growing the array may move it.
Chunk *add_chunk(CbRes *res, u64 rounded) {
  if (res->nchunks == res->cchunks) {
    if (res->cchunks > RES_MAX_ENTRIES) rt_fatal("vk: out of memory");
    const int cap = res->cchunks ? 2 * res->cchunks : 8;
    void *p = realloc(res->chunks, (u64)cap * sizeof(Chunk));
    if (!p) rt_fatal("vk: out of memory");
    res->chunks = static_cast<Chunk *>(p);
    res->cchunks = cap;
  }
  Chunk k{};
  // A request above 4 MiB skips the spares and gets a buffer of exactly its rounded size; a
  // smaller one takes a spare or a new standard chunk.
  if (rounded > RES_CHUNK || !res_spare_chunk(&k)) {
    const u64 size = rounded > RES_CHUNK ? rounded : RES_CHUNK;
    VkResult r = make_chunk(size, &k);
    if (r != VK_SUCCESS) {
      // One retry after asking for twice the size plus 8 MiB, which is 16 MiB for a standard
      // chunk.
      vk_mem_relieve(2 * size + (8ull << 20), "a transient buffer");
      r = make_chunk(size, &k);
      if (r != VK_SUCCESS) rt_fatal("vk: transient buffer of %llu bytes failed (%d)", (unsigned long long)size, (int)r);
    }
  }
  res->chunks[res->nchunks] = k;
  return &res->chunks[res->nchunks++];
}

}  // namespace

// The returned CPU pointer and the buffer and offset pair name the same bytes. A refused request
// returns null with a null buffer, so callers must test the result.
void *scratch(VkExec *ex, u64 size, VkBuffer *buf, u64 *off) {
  *buf = nullptr;
  *off = 0;
  if (size > RES_SCRATCH_MAX) {
    rt_log("vk: transient request of %llu bytes refused (more than %llu)", (unsigned long long)size,
           (unsigned long long)RES_SCRATCH_MAX);
    return nullptr;
  }
  CbRes *res = cb_res_new(ex);
  // Sizes are rounded up to 256 so that every offset is a multiple of 256, the largest uniform
  // buffer alignment Vulkan lets a device demand. A request of 300 bytes takes 512.
  const u64 rounded = (size + 255) & ~u64(255);
  // Only the newest chunk is tried; space left at the end of an earlier one stays unused until
  // completion.
  Chunk *k = res->nchunks ? &res->chunks[res->nchunks - 1] : nullptr;
  if (!k || k->used + rounded > k->size) k = add_chunk(res, rounded);
  *buf = k->buf;
  *off = k->used;
  u8 *p = k->map + k->used;
  k->used += rounded;
  return p;
}
