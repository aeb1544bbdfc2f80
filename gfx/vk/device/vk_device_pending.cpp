// Stand-in until the full device bring-up lands: the first Vulkan 1.3 GPU, one queue, the
// allocator and the timeline. Replaced by vk_device*.cpp.
#include <vk_mem_alloc.h>

#include <cstring>
#include <vector>

#include "core/base/host.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "platform/plat_thread.h"

std::atomic<u64> vk_destroy_gen;

namespace {
// Written only under g_lock. Other code reaches it through vk_ctx, which hands it out only while
// g_ready is set.
VkCtx g_ctx;
std::atomic<int> g_ready;
PlatMutex g_lock;

// Also cleans up after an init_locked that stopped partway, so each handle is tested. When no GPU
// qualifies, for example, only the instance exists and only it is destroyed. The order is the
// reverse of creation, because the semaphore and the allocator need a live device.
void destroy_all(void) {
  if (g_ctx.device) vkDeviceWaitIdle(g_ctx.device);
  if (g_ctx.timeline) vkDestroySemaphore(g_ctx.device, g_ctx.timeline, nullptr);
  if (g_ctx.vma) vmaDestroyAllocator(g_ctx.vma);
  if (g_ctx.device) vkDestroyDevice(g_ctx.device, nullptr);
  if (g_ctx.instance) vkDestroyInstance(g_ctx.instance, nullptr);
  // Leaves no dead handle for a later destroy_all to destroy again. The cast is there because the
  // atomic member makes VkCtx a non-trivial type.
  memset((void *)&g_ctx, 0, sizeof g_ctx);
}

// Runs with g_lock held. On 0 it leaves whatever it had created in g_ctx, and vk_init then calls
// destroy_all.
int init_locked(void) {
  memset((void *)&g_ctx, 0, sizeof g_ctx);
  const char *ext[8];
  u32 next = vk_hooks.window_vk_extensions(ext, 8);
  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.pApplicationName = app.pEngineName = "Torvale PC";
  app.apiVersion = VK_API_VERSION_1_3;
  VkInstanceCreateInfo ici{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  ici.pApplicationInfo = &app;
  ici.enabledExtensionCount = next;
  ici.ppEnabledExtensionNames = ext;
  VkResult r = vkCreateInstance(&ici, nullptr, &g_ctx.instance);
  if (r != VK_SUCCESS) {
    rt_log("vk: vkCreateInstance failed (%d); is a Vulkan 1.3 driver installed?", r);
    return 0;
  }
  u32 n = 0;
  vkEnumeratePhysicalDevices(g_ctx.instance, &n, nullptr);
  std::vector<VkPhysicalDevice> devs(n);
  vkEnumeratePhysicalDevices(g_ctx.instance, &n, devs.data());
  // The first GPU that sets phys ends this loop; the break below leaves only the family loop.
  for (u32 k = 0; k < n && !g_ctx.phys; k++) {
    VkPhysicalDeviceProperties p;
    vkGetPhysicalDeviceProperties(devs[k], &p);
    // Versions are packed with the major number above the minor and the patch, so a plain compare
    // works: 1.2.198 is skipped, 1.3.0 and later pass.
    if (p.apiVersion < VK_API_VERSION_1_3) continue;
    u32 nf = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(devs[k], &nf, nullptr);
    std::vector<VkQueueFamilyProperties> fams(nf);
    vkGetPhysicalDeviceQueueFamilyProperties(devs[k], &nf, fams.data());
    for (u32 f = 0; f < nf; f++) {
      // Both bits must be in the same family. Flags 6 (compute and transfer) masked with 3 give 2
      // and fail; flags 7 give 3 and pass.
      if ((fams[f].queueFlags & (VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT)) ==
          (VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT)) {
        g_ctx.phys = devs[k];
        g_ctx.device_index = (int)k;
        g_ctx.gfx_family = g_ctx.xfer_family = f;
        g_ctx.props = p;
        break;
      }
    }
  }
  if (!g_ctx.phys) {
    rt_log("vk: no device with Vulkan 1.3 and the required extensions (see above)");
    return 0;
  }
  vkGetPhysicalDeviceMemoryProperties(g_ctx.phys, &g_ctx.mem_props);
  VkPhysicalDeviceVulkan13Features f13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
  f13.synchronization2 = VK_TRUE;
  f13.dynamicRendering = VK_TRUE;
  VkPhysicalDeviceVulkan12Features f12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
  f12.timelineSemaphore = VK_TRUE;
  // Device creation reads the chain dci, f12, f13. Core features stay off unless requested there,
  // and the timeline semaphore below needs timelineSemaphore.
  f12.pNext = &f13;
  float prio = 1.0f;
  VkDeviceQueueCreateInfo q{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  q.queueFamilyIndex = g_ctx.gfx_family;
  q.queueCount = 1;
  q.pQueuePriorities = &prio;
  VkDeviceCreateInfo dci{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  dci.pNext = &f12;
  dci.queueCreateInfoCount = 1;
  dci.pQueueCreateInfos = &q;
  r = vkCreateDevice(g_ctx.phys, &dci, nullptr, &g_ctx.device);
  if (r != VK_SUCCESS) {
    rt_log("vk: vkCreateDevice failed (%d)", r);
    return 0;
  }
  vkGetDeviceQueue(g_ctx.device, g_ctx.gfx_family, 0, &g_ctx.gfx_queue);
  g_ctx.xfer_queue = g_ctx.gfx_queue;
  g_ctx.xfer_shared = 1;
  VmaVulkanFunctions fns{};
  fns.vkGetInstanceProcAddr = vkGetInstanceProcAddr;
  fns.vkGetDeviceProcAddr = vkGetDeviceProcAddr;
  VmaAllocatorCreateInfo aci{};
  aci.physicalDevice = g_ctx.phys;
  aci.device = g_ctx.device;
  aci.instance = g_ctx.instance;
  aci.vulkanApiVersion = VK_API_VERSION_1_3;
  aci.pVulkanFunctions = &fns;
  r = vmaCreateAllocator(&aci, &g_ctx.vma);
  if (r != VK_SUCCESS) {
    rt_log("vk: vmaCreateAllocator failed (%d)", r);
    return 0;
  }
  // The zeroed initialValue starts the timeline at 0, so the first value signalled must be greater
  // than 0.
  VkSemaphoreTypeCreateInfo st{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
  st.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
  VkSemaphoreCreateInfo sci{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  sci.pNext = &st;
  r = vkCreateSemaphore(g_ctx.device, &sci, nullptr, &g_ctx.timeline);
  if (r != VK_SUCCESS) {
    rt_log("vk: timeline semaphore creation failed (%d)", r);
    return 0;
  }
  rt_log("vk: using gpu %d: %s", g_ctx.device_index, g_ctx.props.deviceName);
  return 1;
}
}  // namespace

// The first load keeps calls on a ready device free of the lock. The second, under the lock,
// catches a thread that finished the bring-up while this one waited. The release store publishes
// the filled g_ctx to the acquire loads here and in vk_ctx.
int vk_init(void) {
  if (g_ready.load(std::memory_order_acquire)) return 1;
  plat_mutex_lock(&g_lock);
  int ok = g_ready.load();
  if (!ok) {
    ok = init_locked();
    if (ok)
      g_ready.store(1, std::memory_order_release);
    else
      destroy_all();
  }
  plat_mutex_unlock(&g_lock);
  return ok;
}

VkCtx *vk_ctx(void) { return g_ready.load(std::memory_order_acquire) ? &g_ctx : nullptr; }

// Clears the flag before destroying, so vk_ctx already returns null during the teardown. A pointer
// fetched earlier still points at g_ctx, which ends up zeroed, so its users must have stopped by
// then.
void vk_shutdown(void) {
  plat_mutex_lock(&g_lock);
  if (g_ready.load()) {
    g_ready.store(0);
    destroy_all();
  }
  plat_mutex_unlock(&g_lock);
}

// init_locked creates no debug messenger, so there are no messages to count.
i64 vk_validation_errors_total(void) { return 0; }

void VKAPI_CALL vk_destroy_counted_buffer(VkDevice device, VkBuffer buffer, const VkAllocationCallbacks *cb) {
  // Must come before the destroy: the driver may give the same handle value to a new buffer
  // afterwards, and a late note would then hit the wrong one.
  vk_hooks.destroy_note((u64)buffer);
  vkDestroyBuffer(device, buffer, cb);
}
