// The device's side of sparse residency: images and their requirements, buffers and memory of the
// main allocator, the upload batch, semaphores, vkQueueBindSparse on the graphics queue under the
// queue lock, completion callbacks, and the pages of the virtual pools.
#include <vk_mem_alloc.h>

#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "gfx/vk/device/vk_caps.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/mem/pool/vk_pool.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/tex/sparse/sparse_int.h"

namespace {

// Carries out the sink's operations on the Vulkan device; the functions are private to this
// namespace and are reached through the sp_vk_sink table at the end. zero, fill and read_start
// record into the command buffer they are given, which batch_begin supplies and batch_end closes.
// Reading back takes a fixed order: read_start, batch_end, batch_wait, read_bytes, read_free.
// Memory for a buffer likewise goes from buffer_create through mem_alloc to buffer_bind.
constexpr VkAccessFlags2 kRW = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;

// Makes the copies and fills recorded so far visible to the given stages; without it later work
// could read the old contents.
void after_transfer(VkCommandBuffer cb, VkPipelineStageFlags2 dst, VkAccessFlags2 access) {
  rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT, dst, access);
}

int supported(void) {
  VkCtx *c = vk_ctx();
  if (!c) return 0;
  VkPhysicalDeviceFeatures f{};
  vkGetPhysicalDeviceFeatures(c->phys, &f);
  u32 n = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(c->phys, &n, nullptr);
  VkQueueFamilyProperties *q = static_cast<VkQueueFamilyProperties *>(calloc(n ? n : 1, sizeof *q));
  if (!q) return 0;
  vkGetPhysicalDeviceQueueFamilyProperties(c->phys, &n, q);
  // The device features alone do not suffice: bind submits on the graphics queue, so that queue's
  // own family must have the sparse binding bit.
  const bool queue = c->gfx_family < n && (q[c->gfx_family].queueFlags & VK_QUEUE_SPARSE_BINDING_BIT);
  free(q);
  return queue && f.sparseBinding && f.sparseResidencyImage2D && f.sparseResidencyAliased;
}

u32 format_props(const VkImageCreateInfo *ci, VkSparseImageFormatProperties *out, u32 max) {
  VkCtx *c = vk_ctx();
  u32 n = 0;
  // The first call only asks for the count. It is cut to max before the second call, so out is
  // never written past its end.
  vkGetPhysicalDeviceSparseImageFormatProperties(c->phys, ci->format, ci->imageType, ci->samples, ci->usage,
                                                 ci->tiling, &n, nullptr);
  if (n > max) n = max;
  if (n) vkGetPhysicalDeviceSparseImageFormatProperties(c->phys, ci->format, ci->imageType, ci->samples, ci->usage,
                                                        ci->tiling, &n, out);
  return n;
}

// On success the image has no memory bound yet; info carries the size, alignment and memory types
// needed to back it. On failure info is not touched.
VkResult image_create(const VkImageCreateInfo *ci, VkImage *img, SparseImageInfo *info) {
  VkCtx *c = vk_ctx();
  const VkResult r = vkCreateImage(c->device, ci, nullptr, img);
  if (r != VK_SUCCESS) return r;
  VkMemoryRequirements req;
  vkGetImageMemoryRequirements(c->device, *img, &req);
  *info = SparseImageInfo{req.size, req.alignment, req.memoryTypeBits, 0, {}};
  u32 n = 0;
  vkGetImageSparseMemoryRequirements(c->device, *img, &n, nullptr);
  // Only the first entry of the list is kept, and has_tail_req stays 0 when the list is empty.
  if (n) {
    auto *all = static_cast<VkSparseImageMemoryRequirements *>(calloc(n, sizeof(VkSparseImageMemoryRequirements)));
    if (all) {
      vkGetImageSparseMemoryRequirements(c->device, *img, &n, all);
      info->has_tail_req = 1;
      info->tail_req = all[0];
      free(all);
    }
  }
  return VK_SUCCESS;
}

// Asks for the size from the create info alone, so no image has to be made and destroyed for the
// question.
u64 image_size(const VkImageCreateInfo *ci) {
  VkCtx *c = vk_ctx();
  VkDeviceImageMemoryRequirements q{VK_STRUCTURE_TYPE_DEVICE_IMAGE_MEMORY_REQUIREMENTS};
  q.pCreateInfo = ci;
  VkMemoryRequirements2 req{VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2};
  vkGetDeviceImageMemoryRequirements(c->device, &q, &req);
  return req.memoryRequirements.size;
}

u64 address_space(void) { return vk_ctx()->props.limits.sparseAddressSpaceSize; }

// The buffer comes back without memory: align and types are what mem_alloc needs, and buffer_bind
// then joins the two.
VkResult buffer_create(u64 size, VkBuffer *buf, u64 *align, u32 *types) {
  VkCtx *c = vk_ctx();
  VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bi.size = size;
  bi.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  const VkResult r = vkCreateBuffer(c->device, &bi, nullptr, buf);
  if (r != VK_SUCCESS) return r;
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(c->device, *buf, &req);
  *align = req.alignment;
  *types = req.memoryTypeBits;
  return VK_SUCCESS;
}

void buffer_destroy(VkBuffer buf) {
  // Does nothing once the context is gone, as do the other release functions here that test it.
  if (VkCtx *c = vk_ctx()) vkDestroyBuffer(c->device, buf, nullptr);
}

VkResult mem_alloc(u64 size, u64 align, u32 types, int prefer, SparseMem *out) {
  VkCtx *c = vk_ctx();
  const VkMemoryRequirements req{size, align, types};
  VmaAllocationCreateInfo ai{};
  // With prefer set, device-local is only a wish and the allocator may choose another type;
  // otherwise it is a demand and the call fails when it cannot be met. tail_alloc tries the two in
  // that order.
  if (prefer) ai.preferredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
  else ai.requiredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
  VmaAllocationInfo info{};
  VmaAllocation a = nullptr;
  const VkResult r = vmaAllocateMemory(c->vma, &req, &ai, &a, &info);
  if (r != VK_SUCCESS) return r;
  // Looks at the type really chosen, since a preferred allocation may land elsewhere; the last
  // field of out is 1 when the memory is not device-local.
  const VkMemoryPropertyFlags flags = c->mem_props.memoryTypes[info.memoryType].propertyFlags;
  *out = SparseMem{a, info.deviceMemory, info.offset, (u8)!(flags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT)};
  return VK_SUCCESS;
}

void mem_free(const SparseMem *m) {
  if (VkCtx *c = vk_ctx(); c && m->alloc) vmaFreeMemory(c->vma, m->alloc);
}

VkResult buffer_bind(VkBuffer buf, const SparseMem *m) { return vmaBindBufferMemory(vk_ctx()->vma, m->alloc, buf); }

VkCommandBuffer batch_begin(void) NO_THREAD_SAFETY_ANALYSIS { return vk_upload_begin(); }  // ended by batch_end
void batch_end(void) NO_THREAD_SAFETY_ANALYSIS { vk_upload_end(); }

// vkCmdFillBuffer works in 32-bit words, so off must be a multiple of 4, and so must size.
void zero(VkCommandBuffer cb, VkBuffer buf, u64 off, u64 size) {
  rc_vkCmdFillBuffer(cb, buf, off, size, 0);
  // Any later command may read or write this memory, hence the widest destination stage and
  // access.
  after_transfer(cb, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, kRW);
}

// The bytes are copied into staging memory before the return, so the caller may release its own
// copy at once, though the GPU copy runs later.
void fill(VkCommandBuffer cb, VkBuffer buf, u64 off, const void *bytes, u64 n) {
  VkBuffer staging = VK_NULL_HANDLE;
  void *map = vk_staging(n, &staging, nullptr);
  memcpy(map, bytes, n);
  const VkBufferCopy region{0, off, n};
  rc_vkCmdCopyBuffer(cb, staging, buf, 1, &region);
  after_transfer(cb, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, kRW);
}

VkSemaphore semaphore(int timeline) {
  VkSemaphoreTypeCreateInfo ti{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
  ti.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
  VkSemaphoreCreateInfo sci{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  // Without this link Vulkan makes a binary semaphore. A timeline one starts at 0, the
  // initialValue left by the braces, which fits tail_bind_now skipping its wait at 0.
  if (timeline) sci.pNext = &ti;
  VkSemaphore s = VK_NULL_HANDLE;
  if (vkCreateSemaphore(vk_ctx()->device, &sci, nullptr, &s) != VK_SUCCESS) return VK_NULL_HANDLE;
  return s;
}

void semaphore_destroy(VkSemaphore s) {
  if (VkCtx *c = vk_ctx()) vkDestroySemaphore(c->device, s, nullptr);
}

VkResult bind(const VkBindSparseInfo *info) {
  VkCtx *c = vk_ctx();
  // Vulkan wants one thread at a time on a queue, so the caller must hold queue_lock. No fence is
  // passed: completion can only be followed through the semaphores in info.
  return vkQueueBindSparse(c->gfx_queue, 1, info, VK_NULL_HANDLE);
}

VkSemaphore main_timeline(void) { return vk_ctx()->timeline; }
void queue_lock(void) NO_THREAD_SAFETY_ANALYSIS { vk_queue_lock(); }  // released by queue_unlock
void queue_unlock(void) NO_THREAD_SAFETY_ANALYSIS { vk_queue_unlock(); }
void lost(void) { vk_hooks.exec_recent_log(); }

u64 default_mib(void) {
  VkCtx *c = vk_ctx();
  // Finds the largest device-local heap, not the sum of them, and passes it in MiB: a heap of 8
  // GiB gives 8192.
  u64 heap = 0;
  for (u32 i = 0; i < c->mem_props.memoryHeapCount; i++)
    if ((c->mem_props.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) && c->mem_props.memoryHeaps[i].size > heap)
      heap = c->mem_props.memoryHeaps[i].size;
  return vk_default_sparse_mib(c->props.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, heap >> 20);
}

void destroy_note(u64 handle) { vk_hooks.destroy_note(handle); }

void idle(void) {
  vk_sync_fence_wait(vk_sync_issued(), ~0ull);
  vk_upload_flush(1);
}

// A host-visible copy of a buffer range.
struct Ticket {
  VkBuffer buf;
  VmaAllocation alloc;
  void *map;
};

// Only records the copy; the ticket's bytes mean nothing until the batch has been ended and waited
// for. The caller owns the ticket until read_free.
void *read_start(VkCommandBuffer cb, VkBuffer buf, u64 off, u64 size) {
  auto *t = static_cast<Ticket *>(calloc(1, sizeof(Ticket)));
  if (!t) rt_fatal("vk: out of memory (sparse)");
  t->map = vk_staging(size, &t->buf, &t->alloc);
  const VkBufferCopy region{off, 0, size};
  rc_vkCmdCopyBuffer(cb, buf, t->buf, 1, &region);
  // The wait alone does not make the copied bytes visible to the CPU; this barrier to the host
  // stage does.
  after_transfer(cb, VK_PIPELINE_STAGE_2_HOST_BIT, VK_ACCESS_2_HOST_READ_BIT);
  return t;
}

void batch_wait(void) { vk_upload_flush(1); }

const void *read_bytes(void *ticket, u64 size) {
  auto *t = static_cast<Ticket *>(ticket);
  // Memory that is not host-coherent may leave stale bytes in the CPU's cache, so the range is
  // invalidated before the pointer is given out. This must come after the copy has finished.
  vmaInvalidateAllocation(vk_ctx()->vma, t->alloc, 0, size);
  return t->map;
}

void read_free(void *ticket) {
  auto *t = static_cast<Ticket *>(ticket);
  // Destroys the buffer together with its memory, so the pointer from read_bytes ends here too.
  vmaDestroyBuffer(vk_ctx()->vma, t->buf, t->alloc);
  free(t);
}

}  // namespace

// Table entries such as issued, done, completion and phys point straight at functions of other
// modules, so a change of signature there has to match SparseSink as well.
const SparseSink sp_vk_sink = {
    .supported = supported,
    .format_props = format_props,
    .image_create = image_create,
    .image_size = image_size,
    .address_space = address_space,
    .buffer_create = buffer_create,
    .buffer_destroy = buffer_destroy,
    .mem_alloc = mem_alloc,
    .mem_free = mem_free,
    .buffer_bind = buffer_bind,
    .batch_begin = batch_begin,
    .batch_end = batch_end,
    .zero = zero,
    .fill = fill,
    .semaphore = semaphore,
    .semaphore_destroy = semaphore_destroy,
    .bind = bind,
    .main_timeline = main_timeline,
    .issued = vk_sync_issued,
    .done = vk_sync_fence_done,
    .queue_lock = queue_lock,
    .queue_unlock = queue_unlock,
    .completion = vk_completion_add,
    .lost = lost,
    .phys = vk_mem_virt_phys,
    .default_mib = default_mib,
    .destroy_note = destroy_note,
    .idle = idle,
    .read_start = read_start,
    .batch_wait = batch_wait,
    .read_bytes = read_bytes,
    .read_free = read_free,
};
