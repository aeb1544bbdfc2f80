// The system report's graphics lines come from the device once it exists.
#include <cstdio>

#include "core/base/sysinfo.h"
#include "gfx/vk/device/vk_device.h"

namespace {

int vk_sysinfo_gpu(SysinfoGpu *out) {
  VkCtx *ctx = vk_ctx();
  if (!ctx) return 0;
  const VkPhysicalDeviceProperties &p = ctx->props;
  snprintf(out->name, sizeof out->name, "%s", p.deviceName);
  out->vendor = p.vendorID;
  out->device = p.deviceID;
  out->local_bytes = 0;
  for (u32 i = 0; i < ctx->mem_props.memoryHeapCount; i++)
    if (ctx->mem_props.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT)
      out->local_bytes += ctx->mem_props.memoryHeaps[i].size;
  VkPhysicalDeviceDriverProperties drv{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES};
  VkPhysicalDeviceProperties2 p2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
  p2.pNext = &drv;
  vkGetPhysicalDeviceProperties2(ctx->phys, &p2);
  snprintf(out->driver_name, sizeof out->driver_name, "%s", drv.driverName);
  snprintf(out->driver_info, sizeof out->driver_info, "%s", drv.driverInfo);
  out->driver_version = p.driverVersion;
  out->api_version = p.apiVersion;
  return 1;
}

// The answer says "no device" until vk_init has succeeded, so it can stand from the start.
[[maybe_unused]] const bool installed = (sysinfo_set_gpu(vk_sysinfo_gpu), true);

}  // namespace
