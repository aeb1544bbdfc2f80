// The device's own check: it comes up, its allocator makes a host-writable buffer, and its
// timeline can be signalled and waited on from the host.
#include <vk_mem_alloc.h>

#include "core/base/host.h"
#include "gfx/vk/device/vk_device.h"

// Brings the device up and then exercises its allocator and its timeline semaphore from the host.
// Each step has its own exit code, so the result names the step that failed: 1 no device, 2
// buffer, 3 signal, 4 wait, 5 counter value, and 0 when the whole sequence passes. The steps share
// the context's timeline, and the counter is expected to read exactly 1 at the end.
int vk_selftest(void) {
  if (!vk_init()) return 1;
  VkCtx *ctx = vk_ctx();
  if (!ctx) return 1;

  VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bi.size = 65536;
  bi.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
  VmaAllocationCreateInfo ai{};
  ai.usage = VMA_MEMORY_USAGE_AUTO;
  ai.flags = VMA_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE_BIT;
  VkBuffer buf = VK_NULL_HANDLE;
  VmaAllocation alloc = nullptr;
  VkResult r = vmaCreateBuffer(ctx->vma, &bi, &ai, &buf, &alloc, nullptr);
  if (r != VK_SUCCESS) {
    rt_log("vk selftest: vmaCreateBuffer failed (%d)", r);
    return 2;
  }
  vmaDestroyBuffer(ctx->vma, buf, alloc);

  VkSemaphoreSignalInfo si{VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO};
  si.semaphore = ctx->timeline;
  // A timeline signal must raise the counter, so this needs a timeline still at 0.
  si.value = 1;
  r = vkSignalSemaphore(ctx->device, &si);
  if (r != VK_SUCCESS) {
    rt_log("vk selftest: vkSignalSemaphore failed (%d)", r);
    return 3;
  }
  u64 want = 1;
  VkSemaphoreWaitInfo wi{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
  wi.semaphoreCount = 1;
  wi.pSemaphores = &ctx->timeline;
  wi.pValues = &want;
  // The timeout is in nanoseconds, here one second; VK_TIMEOUT is not VK_SUCCESS, so running out
  // of time also returns 4.
  r = vkWaitSemaphores(ctx->device, &wi, 1000000000ull);
  if (r != VK_SUCCESS) {
    rt_log("vk selftest: vkWaitSemaphores failed (%d)", r);
    return 4;
  }
  u64 v = 0;
  r = vkGetSemaphoreCounterValue(ctx->device, ctx->timeline, &v);
  if (r != VK_SUCCESS || v != 1) {
    rt_log("vk selftest: timeline value %llu, expected 1", (unsigned long long)v);
    return 5;
  }
  return 0;
}
