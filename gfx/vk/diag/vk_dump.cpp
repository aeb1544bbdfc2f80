// The diagnostics' allocator.
#include "gfx/vk/diag/vk_dump.h"

#include <vk_mem_alloc.h>

#include "core/base/host.h"
#include "gfx/vk/device/vk_device.h"
#include "platform/plat_thread.h"

namespace {

PlatMutex lock;
VmaAllocator dvma_ GUARDED_BY(lock);

}  // namespace

VmaAllocator dvma(void) {
  plat_mutex_lock(&lock);
  if (!dvma_) {
    VkCtx *ctx = vk_ctx();
    VmaAllocatorCreateInfo aci{};
    if (ctx) {
      aci.physicalDevice = ctx->phys;
      aci.device = ctx->device;
      aci.instance = ctx->instance;
    }
    aci.vulkanApiVersion = VK_API_VERSION_1_3;
    if (!ctx || vmaCreateAllocator(&aci, &dvma_) != VK_SUCCESS) rt_fatal("vk_dump: vmaCreateAllocator failed");
  }
  VmaAllocator a = dvma_;
  plat_mutex_unlock(&lock);
  return a;
}

void vk_dump_shutdown(void) {
  plat_mutex_lock(&lock);
  if (dvma_) vmaDestroyAllocator(dvma_);
  dvma_ = nullptr;
  plat_mutex_unlock(&lock);
}
