// Physical pools live in device-local chunks, each allocated when first needed and zeroed
// before the GPU sees it.
#include <vk_mem_alloc.h>

#include "core/base/host.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/mem/mode/vk_mode.h"
#include "gfx/vk/mem/pool/vk_backing_int.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/rec/vk_rec.h"

namespace {
constexpr u64 kMiB = 1ull << 20;

std::atomic<ChunkAllocFn> test_alloc{nullptr};

unsigned long long ull(u64 v) { return v; }

VkResult allocate_once(VkCtx *c, const VkMemoryRequirements &q, const VmaAllocationCreateInfo &ai, VmaAllocation *a) {
  ChunkAllocFn fn = test_alloc.load(std::memory_order_acquire);
  return fn ? fn(c->vma, &q, &ai, a, nullptr) : vmaAllocateMemory(c->vma, &q, &ai, a, nullptr);
}

// What a chunk's memory must satisfy: its buffer, and a typical texture, so that images of the
// texture code can alias chunk memory.
VkMemoryRequirements chunk_requirements(VkCtx *c, VkBuffer buf) {
  VkMemoryRequirements br;
  vkGetBufferMemoryRequirements(c->device, buf, &br);
  VkImageCreateInfo ii{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ii.imageType = VK_IMAGE_TYPE_2D;
  ii.format = VK_FORMAT_R8G8B8A8_UNORM;
  ii.extent = {256, 256, 1};
  ii.mipLevels = 1;
  ii.arrayLayers = 1;
  ii.samples = VK_SAMPLE_COUNT_1_BIT;
  ii.tiling = VK_IMAGE_TILING_OPTIMAL;
  ii.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  ii.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  ii.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  VkDeviceImageMemoryRequirements di{VK_STRUCTURE_TYPE_DEVICE_IMAGE_MEMORY_REQUIREMENTS};
  di.pCreateInfo = &ii;
  VkMemoryRequirements2 ir{VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2};
  vkGetDeviceImageMemoryRequirements(c->device, &di, &ir);
  u64 align = 64 * 1024;
  if (br.alignment > align) align = br.alignment;
  if (ir.memoryRequirements.alignment > align) align = ir.memoryRequirements.alignment;
  VkMemoryRequirements q;
  q.alignment = align;
  q.size = (br.size + align - 1) / align * align;
  q.memoryTypeBits = br.memoryTypeBits & ir.memoryRequirements.memoryTypeBits;
  if (!q.memoryTypeBits) q.memoryTypeBits = br.memoryTypeBits;
  return q;
}

// Writes zeros over the whole buffer in the shared upload batch, before any later GPU work.
void zero_fill(VkBuffer buf) {
  VkCommandBuffer cb = vk_upload_begin();
  rc_vkCmdFillBuffer(cb, buf, 0, VK_WHOLE_SIZE, 0);
  rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                    VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT);
  vk_upload_end();
}

// Device-local memory for a chunk; when it is full, textures are trimmed a few times before the
// chunk settles for other memory. *device_local tells which requirement the result is of.
VkResult allocate(VkCtx *c, u64 len, const VkMemoryRequirements &q, VmaAllocation *a, int *device_local)
    REQUIRES(phys_lock) {
  VmaAllocationCreateInfo ai{};
  ai.requiredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
  ai.preferredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
  if (len > 64 * kMiB) ai.flags = VMA_ALLOCATION_CREATE_DEDICATED_MEMORY_BIT;
  *device_local = 1;
  VkResult res = allocate_once(c, q, ai, a);
  for (int k = 0; res == VK_ERROR_OUT_OF_DEVICE_MEMORY && k < 4; k++) {
    if (!vk_hooks.texture_trim(2 * len + 8 * kMiB)) break;
    vk_mem_collect();
    res = allocate_once(c, q, ai, a);
  }
  if (res != VK_ERROR_OUT_OF_DEVICE_MEMORY) return res;
  ai.requiredFlags = 0;
  *device_local = 0;
  res = allocate_once(c, q, ai, a);
  if (res == VK_SUCCESS && ++phys_host_n <= 4)
    rt_log("vk: physical pool chunk of %#llx bytes in memory outside the GPU's own (device-local full)", ull(len));
  return res;
}

// Backs chunk i; 1 when it failed.
int back_chunk(VkCtx *c, PoolRec *r, u32 i) REQUIRES(phys_lock) {
  const u64 len = chunk_len(r, i);
  VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bi.size = len;
  bi.usage = pool_usage(c);
  bi.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  VkBuffer buf = VK_NULL_HANDLE;
  VkResult res = vkCreateBuffer(c->device, &bi, nullptr, &buf);
  if (res != VK_SUCCESS) {
    rt_log("vk: physical pool: vkCreateBuffer failed (%d)", (int)res);
    ++phys_failed_n;
    return 1;
  }
  VmaAllocation a = nullptr;
  int device_local = 1;
  res = allocate(c, len, chunk_requirements(c, buf), &a, &device_local);
  if (res == VK_SUCCESS) res = vmaBindBufferMemory(c->vma, a, buf);
  if (res != VK_SUCCESS) {
    rt_log("vk: physical pool chunk of %#llx bytes: %s allocation failed (%d)", ull(len),
           device_local ? "device-local" : "any memory", (int)res);
    if (a) vmaFreeMemory(c->vma, a);
    vkDestroyBuffer(c->device, buf, nullptr);
    ++phys_failed_n;
    return 1;
  }
  if (vk_fix_zero()) zero_fill(buf);
  plat_mutex_lock(&vk_pool_lock);
  r->chunks[i] = PhysChunk{buf, a, 0};
  pool_gen.fetch_add(1);
  plat_mutex_unlock(&vk_pool_lock);
  i64 n = ++phys_backed_n;
  phys_backed_bytes += (i64)len;
  if (n <= 4 || (n & (n - 1)) == 0)
    rt_log("vk: %lld physical pool chunks backed, %.0f MiB (last: chunk %u of %u of pool %#llx+%#llx flags %#x)",
           (long long)n, (double)phys_backed_bytes / (double)kMiB, i, r->nchunks, ull(r->lo), ull(r->size), r->flags);
  return 0;
}
}  // namespace

void backing_test_chunk_alloc(ChunkAllocFn fn) { test_alloc.store(fn, std::memory_order_release); }

void phys_back(PoolRec *r, u32 first, u32 last) {
  VkCtx *c = vk_ctx();
  if (!c || !r->chunks) return;
  int vram_lines = 0;
  plat_mutex_lock(&phys_lock);
  // Only this lock's holder stores chunks, so the table is read here without vk_pool_lock.
  for (u64 i = first; i <= last && i < r->nchunks; i++) {
    if (r->chunks[i].alloc) continue;
    if (back_chunk(c, r, (u32)i) && phys_failed_n <= 8) vram_lines++;
  }
  plat_mutex_unlock(&phys_lock);
  // The vram line reads the chunk counters under phys_lock.
  for (; vram_lines > 0; vram_lines--) vram_log(0);
}
