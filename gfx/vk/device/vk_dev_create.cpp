// The logical device: its queues, the upscaler bridge's additions (dropped again when the device
// cannot be made with them), and the queues fetched afterwards.
#include <cstring>

#include "core/base/host.h"
#include "gfx/vk/device/vk_caps.h"
#include "gfx/vk/device/vk_device_int.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/sync/vk_guard.h"

namespace {

// Turns the extension list and feature chain held in VkInitState into a logical device and leaves
// its queues in VkCtx. vk_dev_create first lets the bridge hook add extensions and ask for more
// graphics queues, then calls create, which runs a second time with the counts from before the
// hook if the larger request fails. st->n_ext changes only after success, and the queue fetches,
// the post-device hook and the caps setup follow because they come after a live device. st->chain
// must stay allocated until then, since create hands it to the driver.
void log_driver(VkPhysicalDevice phys) {
  VkPhysicalDeviceDriverProperties drv{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES};
  VkPhysicalDeviceProperties2 p2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
  p2.pNext = &drv;
  vkGetPhysicalDeviceProperties2(phys, &p2);
  rt_log("vk: driver: %s (%s)", drv.driverName, drv.driverInfo);
}

VkResult create(VkCtx *ctx, const VkInitState *st, u32 n_ext, u32 gfx_queues) {
  static const float kPrio[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  VkDeviceQueueCreateInfo q[2]{};
  q[0].sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
  q[0].queueFamilyIndex = ctx->gfx_family;
  q[0].queueCount = gfx_queues;
  q[0].pQueuePriorities = kPrio;
  u32 nq = 1;
  // Vulkan wants each queue family named once in this array, so the transfer entry exists only
  // when the families differ.
  if (ctx->xfer_family != ctx->gfx_family) {
    q[1].sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    q[1].queueFamilyIndex = ctx->xfer_family;
    q[1].queueCount = 1;
    q[1].pQueuePriorities = kPrio;
    nq = 2;
  }
  VkDeviceCreateInfo dci{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  dci.pNext = &st->chain->f2;
  dci.queueCreateInfoCount = nq;
  dci.pQueueCreateInfos = q;
  dci.enabledExtensionCount = n_ext;
  dci.ppEnabledExtensionNames = st->ext;
  rt_log("vk: calling vkCreateDevice (%u extensions, %u gfx queues)", n_ext, gfx_queues);
  vk_guard_gpu_ok();
  VkResult r = vkCreateDevice(ctx->phys, &dci, nullptr, &ctx->device);
  if (vk_hooks.dlss_wanted()) rt_log("vk: vkCreateDevice with %u extensions: %d", n_ext, r);
  // The handle is undefined after a failure, and destroy_all tests it to decide whether there is a
  // device to destroy.
  if (r != VK_SUCCESS) ctx->device = VK_NULL_HANDLE;
  return r;
}

}  // namespace

int vk_dev_create(VkCtx *ctx, VkInitState *st) {
  const u32 base_ext = st->n_ext;
  u32 n_ext = st->n_ext;
  u32 extra = 0;
  vk_hooks.dlss_pre_device(ctx->props.vendorID, st->offered.data(), (u32)st->offered.size(), st->ext, &n_ext,
                           VK_MAX_DEVICE_EXT, &extra);
  if (n_ext > VK_MAX_DEVICE_EXT) n_ext = VK_MAX_DEVICE_EXT;
  u32 gfx_queues = 1;
  // One queue stays with the renderer, so extra = 3 asks for 4. A family with 16 gives 4; a family
  // with 1 is logged and stays at 1. The limit of 16 is the length of kPrio.
  if (extra) {
    u32 have = st->gfx_queue_count;
    if (have < extra + 1 || extra + 1 > 16)
      rt_log("vk: Streamline asks for %u queues, the graphics family has %u", extra + 1, have);
    else
      gfx_queues = extra + 1;
  }
  log_driver(ctx->phys);
  char libs[256];
  if (vk_hook_libs_text(libs, sizeof libs)) rt_log("vk: loaded hook/overlay DLLs: %s", libs);

  VkResult r = create(ctx, st, n_ext, gfx_queues);
  if (r != VK_SUCCESS) {
    // Without added extensions or queues, a second attempt would repeat the same request, so the
    // failure is final.
    if (n_ext == base_ext && gfx_queues == 1) {
      rt_log("vk: vkCreateDevice failed (%d)", r);
      return 0;
    }
    rt_log("vk: vkCreateDevice with Streamline failed (%d): retrying without DLSS", r);
    vk_hooks.dlss_abort_pre_device();
    n_ext = base_ext;
    gfx_queues = 1;
    r = create(ctx, st, n_ext, gfx_queues);
    if (r != VK_SUCCESS) {
      rt_log("vk: vkCreateDevice failed (%d)", r);
      return 0;
    }
  }
  st->n_ext = n_ext;
  vkGetDeviceQueue(ctx->device, ctx->gfx_family, 0, &ctx->gfx_queue);
  if (ctx->xfer_family != ctx->gfx_family) {
    vkGetDeviceQueue(ctx->device, ctx->xfer_family, 0, &ctx->xfer_queue);
  } else {
    ctx->xfer_queue = ctx->gfx_queue;
    ctx->xfer_shared = 1;
  }
  vk_hooks.dlss_post_device(ctx->instance, ctx->phys, ctx->device, ctx->gfx_family, gfx_queues);
  if (ctx->has_emh) {
    VkPhysicalDeviceExternalMemoryHostPropertiesEXT emh{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_MEMORY_HOST_PROPERTIES_EXT};
    VkPhysicalDeviceProperties2 p2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
    p2.pNext = &emh;
    vkGetPhysicalDeviceProperties2(ctx->phys, &p2);
    ctx->min_imported_host_alignment = (u32)emh.minImportedHostPointerAlignment;
  }
  vk_caps_init(ctx);
  return 1;
}
