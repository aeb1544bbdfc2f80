// The guard's "free" test: a buffer the part being recorded still names is handed to deferred
// destruction, so that the lifetime checks can be seen to stop the process.
#include <vk_mem_alloc.h>

#include "core/base/host.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/sync/vk_guard.h"
#include "gfx/vk/sync/vk_sync.h"

namespace {
thread_local u32 free_calls;
}

void vk_guard_test_free(u64 use) {
  if (use == 0 || use != vk_sync_part_next()) return;
  if (++free_calls != 500) return;
  VkCtx *ctx = vk_ctx();
  if (!ctx) return;
  VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bi.size = 256;
  bi.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
  VmaAllocationCreateInfo ai{};
  ai.usage = VMA_MEMORY_USAGE_AUTO;
  VkBuffer buffer = VK_NULL_HANDLE;
  VmaAllocation alloc = nullptr;
  if (vmaCreateBuffer(ctx->vma, &bi, &ai, &buffer, &alloc, nullptr) != VK_SUCCESS) {
    rt_log("vk: KZV_GPU_GUARD_TEST=free: no buffer could be made; nothing committed");
    return;
  }
  rt_log("vk: KZV_GPU_GUARD_TEST=free: buffer %#llx queued for destruction with part %llu still recording",
         (unsigned long long)(uintptr_t)buffer, (unsigned long long)use);
  vk_hooks.mem_defer_idle(1);
  vk_hooks.mem_defer_use(use);
  vk_hooks.defer_buffer(buffer, alloc);
  vk_hooks.mem_defer_use(0);
  vk_hooks.mem_defer_idle(0);
}
