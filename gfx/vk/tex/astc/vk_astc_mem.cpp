// The decoder's scratch memory: a private allocator (so that its large short-lived buffers do not
// fragment the main one), the fixed 64 MiB scratch reused by every call that fits, and buffers
// of one call's size for the calls that do not.
#include <vk_mem_alloc.h>

#include "core/base/host.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/tex/astc/vk_astc_int.h"
#include "platform/plat_clock.h"

AstcCounters astc_cnt;

namespace {

PlatMutex g_mem_lock;
VmaAllocator svma_ GUARDED_BY(g_mem_lock);
int svma_tried GUARDED_BY(g_mem_lock);
VkBuffer fx_buf GUARDED_BY(g_mem_lock);
VmaAllocation fx_alloc GUARDED_BY(g_mem_lock);
int fx_tried GUARDED_BY(g_mem_lock);

void svma_init(VkCtx *ctx) REQUIRES(g_mem_lock) {
  if (svma_tried) return;
  svma_tried = 1;
  VmaAllocatorCreateInfo aci{};
  aci.physicalDevice = ctx->phys;
  aci.device = ctx->device;
  aci.instance = ctx->instance;
  aci.vulkanApiVersion = VK_API_VERSION_1_3;
  if (vmaCreateAllocator(&aci, &svma_) != VK_SUCCESS) svma_ = nullptr;
}

VmaAllocator svma_locked(VkCtx *ctx) REQUIRES(g_mem_lock) {
  svma_init(ctx);
  return svma_ ? svma_ : ctx->vma;
}

VkResult scratch_buffer(VmaAllocator vma, u64 bytes, VkBuffer *b, VmaAllocation *a) {
  VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bi.size = bytes;
  bi.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
  VmaAllocationCreateInfo ai{};
  ai.usage = VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE;
  const VkResult r = vmaCreateBuffer(vma, &bi, &ai, b, a, nullptr);
  if (r != VK_SUCCESS) {
    *b = VK_NULL_HANDLE;
    *a = nullptr;
  }
  return r;
}

}  // namespace

VmaAllocator astc_svma(VkCtx *ctx) {
  plat_mutex_lock(&g_mem_lock);
  VmaAllocator v = svma_locked(ctx);
  plat_mutex_unlock(&g_mem_lock);
  return v;
}

VkBuffer astc_fixed_scratch(VkCtx *ctx) {
  plat_mutex_lock(&g_mem_lock);
  if (!fx_tried) {
    fx_tried = 1;
    scratch_buffer(svma_locked(ctx), ASTC_FIXED_BYTES, &fx_buf, &fx_alloc);
    rt_log("vk: ASTC fixed scratch of %llu MiB: %s", (unsigned long long)(ASTC_FIXED_BYTES >> 20),
           fx_buf ? "made" : "failed, one buffer per call");
  }
  VkBuffer b = fx_buf;
  plat_mutex_unlock(&g_mem_lock);
  return b;
}

VkBuffer astc_call_scratch(VkCtx *ctx, u64 bytes, VmaAllocation *alloc) {
  const VmaAllocator vma = astc_svma(ctx);
  const u64 t0 = plat_now_ns();
  VkBuffer b = VK_NULL_HANDLE;
  scratch_buffer(vma, bytes, &b, alloc);
  astc_cnt.alloc_ns.fetch_add(plat_now_ns() - t0, std::memory_order_relaxed);
  astc_cnt.alloc_n.fetch_add(1, std::memory_order_relaxed);
  if (!b && astc_cnt.n_fail.fetch_add(1, std::memory_order_relaxed) < 16)
    rt_log("vk: ASTC scratch buffer of %llu bytes failed: texture left undecoded", (unsigned long long)bytes);
  return b;
}

void astc_call_scratch_done(VkCtx *ctx, VkBuffer b, VmaAllocation alloc) {
  vk_defer_buffer_in(astc_svma(ctx), b, alloc);
}

int astc_mem_fixed_made(void) {
  plat_mutex_lock(&g_mem_lock);
  const int made = fx_buf != VK_NULL_HANDLE;
  plat_mutex_unlock(&g_mem_lock);
  return made;
}

void astc_mem_release(VkCtx *ctx) {
  plat_mutex_lock(&g_mem_lock);
  if (fx_buf) vmaDestroyBuffer(svma_ ? svma_ : ctx->vma, fx_buf, fx_alloc);
  fx_buf = VK_NULL_HANDLE;
  fx_alloc = nullptr;
  fx_tried = 0;
  if (svma_) {
    // Per-call buffers are destroyed through the memory code's deferred destruction, which ends
    // before the device does; one still alive keeps the allocator (and shows as a leak).
    VmaTotalStatistics st{};
    vmaCalculateStatistics(svma_, &st);
    if (st.total.statistics.allocationCount == 0) vmaDestroyAllocator(svma_);
    else rt_log("vk: ASTC scratch: %u buffers still alive at teardown", st.total.statistics.allocationCount);
  }
  svma_ = nullptr;
  svma_tried = 0;
  plat_mutex_unlock(&g_mem_lock);
}
