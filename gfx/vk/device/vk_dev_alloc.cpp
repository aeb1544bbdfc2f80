// The memory allocator: our own vkAllocateMemory (timed) and vkDestroyBuffer (noted for the draw
// caches), the headroom callbacks and the heap limits.
#include <vk_mem_alloc.h>

#include <atomic>
#include <vector>

#include "core/base/host.h"
#include "gfx/vk/device/vk_device_int.h"
#include "gfx/vk/device/vk_hooks.h"
#include "platform/plat_clock.h"
#include "platform/plat_sys.h"

namespace {

std::atomic<u64> g_alloc_ns, g_alloc_bytes, g_slow;

constexpr u64 kSlowNs = 5000000;

}  // namespace

VkResult VKAPI_CALL vk_timed_alloc(VkDevice device, const VkMemoryAllocateInfo *info,
                                   const VkAllocationCallbacks *callbacks, VkDeviceMemory *memory) {
  u64 t0 = plat_now_ns();
  VkResult r = vkAllocateMemory(device, info, callbacks, memory);
  u64 dt = plat_now_ns() - t0;
  u64 ns = g_alloc_ns.fetch_add(dt, std::memory_order_relaxed) + dt;
  u64 bytes = g_alloc_bytes.fetch_add(info->allocationSize, std::memory_order_relaxed) + info->allocationSize;
  if (dt >= kSlowNs) {
    u64 n = g_slow.fetch_add(1, std::memory_order_relaxed) + 1;
    if (n <= 8 || (n & (n - 1)) == 0)
      rt_log("vk: vkAllocateMemory of %.1f MiB (type %u) took %.1f ms on thread %u %s (%lld slow; %.0f ms for %.0f "
             "MiB in all so far)",
             (double)info->allocationSize / 1048576.0, info->memoryTypeIndex, (double)dt / 1e6, plat_thread_id(), "",
             (long long)n, (double)ns / 1e6, (double)bytes / 1048576.0);
  }
  return r;
}

int vk_dev_allocator(VkCtx *ctx, const VkInitState *st) {
  const u32 n = ctx->mem_props.memoryHeapCount;
  std::vector<VkHeapView> heaps(n);
  VkPhysicalDeviceMemoryBudgetPropertiesEXT budget{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_BUDGET_PROPERTIES_EXT};
  if (ctx->has_memory_budget) {
    VkPhysicalDeviceMemoryProperties2 mp2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_PROPERTIES_2};
    mp2.pNext = &budget;
    vkGetPhysicalDeviceMemoryProperties2(ctx->phys, &mp2);
  }
  for (u32 i = 0; i < n; i++) {
    heaps[i].size = ctx->mem_props.memoryHeaps[i].size;
    heaps[i].device_local = (ctx->mem_props.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) != 0;
    heaps[i].budget = ctx->has_memory_budget ? budget.heapBudget[i] : 0;
  }
  u64 carveout = 0, ram = 0;
  if (st->type == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU) {
    VkPhysicalDeviceIDProperties id{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES};
    VkPhysicalDeviceProperties2 p2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
    p2.pNext = &id;
    vkGetPhysicalDeviceProperties2(ctx->phys, &p2);
    carveout = plat_gpu_vram_mib(ctx->props.vendorID, ctx->props.deviceID, id.deviceLUIDValid ? (const void *)id.deviceLUID : nullptr);
    float total_mb = 0;
    plat_mem_info(nullptr, &total_mb, nullptr);
    ram = total_mb > 0 ? (u64)total_mb : 0;
  }
  VkDeviceSize limits[VK_MAX_MEMORY_HEAPS];
  int limited = vk_heap_limits(heaps.data(), n, st->type, ctx->has_memory_budget, ram, carveout, limits);

  VmaVulkanFunctions fns{};
  fns.vkAllocateMemory = vk_timed_alloc;
  fns.vkDestroyBuffer = vk_destroy_counted_buffer;
  VmaAllocatorCreateInfo aci{};
  if (ctx->has_buffer_device_address) aci.flags |= VMA_ALLOCATOR_CREATE_BUFFER_DEVICE_ADDRESS_BIT;
  if (ctx->has_memory_budget) aci.flags |= VMA_ALLOCATOR_CREATE_EXT_MEMORY_BUDGET_BIT;
  aci.physicalDevice = ctx->phys;
  aci.device = ctx->device;
  aci.instance = ctx->instance;
  aci.vulkanApiVersion = VK_API_VERSION_1_3;
  aci.pVulkanFunctions = &fns;
  aci.pDeviceMemoryCallbacks = vk_hooks.headroom_callbacks();
  aci.pHeapSizeLimit = limited ? limits : nullptr;
  VkResult r = vmaCreateAllocator(&aci, &ctx->vma);
  if (r != VK_SUCCESS) {
    ctx->vma = nullptr;
    rt_log("vk: vmaCreateAllocator failed (%d)", r);
    return 0;
  }
  return 1;
}
