// Which GPU the device is made on: every GPU is listed, those that cannot run the game are
// passed over with the reason, and a discrete GPU is preferred unless the user named one.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/device/vk_device_int.h"
#include "gfx/vk/device/vk_hooks.h"

const char *const vk_required_ext[3] = {VK_KHR_SWAPCHAIN_EXTENSION_NAME, VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME,
                                        VK_EXT_DEPTH_CLIP_CONTROL_EXTENSION_NAME};

int vk_name_matches(const char *name, const char *want) {
  if (!want || !want[0]) return 1;
  size_t n = strlen(name), w = strlen(want);
  for (size_t i = 0; i + w <= n; i++) {
    size_t j = 0;
    while (j < w && tolower((unsigned char)name[i + j]) == tolower((unsigned char)want[j])) j++;
    if (j == w) return 1;
  }
  return 0;
}

int vk_choose_gpu(const VkGpuCand *gpus, u32 n, int want_index, const char *want_name) {
  int best = -1, best_score = 0;
  const bool by_name = want_name && want_name[0];
  for (u32 k = 0; k < n; k++) {
    const VkGpuCand &g = gpus[k];
    rt_log("vk: gpu %u: %s (type %d, api %u.%u.%u)", k, g.name, (int)g.type, VK_API_VERSION_MAJOR(g.api),
           VK_API_VERSION_MINOR(g.api), VK_API_VERSION_PATCH(g.api));
    if (want_index >= 0 && (int)k != want_index) continue;
    if (by_name && !vk_name_matches(g.name, want_name)) continue;
    if (g.api < VK_API_VERSION_1_3) {
      rt_log("vk: gpu %u skipped: Vulkan below 1.3", k);
      continue;
    }
    if (g.missing_ext) {
      rt_log("vk: gpu %u skipped: missing extension %s", k, g.missing_ext);
      continue;
    }
    if (!g.has_family) {
      rt_log("vk: gpu %u skipped: no graphics+compute+present queue family", k);
      continue;
    }
    int score = want_index >= 0                                  ? 100
                : g.type == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU   ? 3
                : g.type == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU ? 2
                                                                   : 1;
    if (score > best_score) {  // on equal scores the earlier GPU stays
      best = (int)k;
      best_score = score;
    }
  }
  if (best >= 0) return best;
  if (want_index >= 0)
    rt_log("vk: KZV_GPU_INDEX=%d is not usable (see above)", want_index);
  else if (by_name)
    rt_log("vk: no usable gpu matches KZV_GPU_NAME=%s (see above)", want_name);
  else
    rt_log("vk: no device with Vulkan 1.3 and the required extensions (see above)");
  return -1;
}

namespace {

std::vector<VkExtensionProperties> device_extensions(VkPhysicalDevice phys) {
  u32 n = 0;
  vkEnumerateDeviceExtensionProperties(phys, nullptr, &n, nullptr);
  std::vector<VkExtensionProperties> v(n);
  if (n && vkEnumerateDeviceExtensionProperties(phys, nullptr, &n, v.data()) < 0) n = 0;
  v.resize(n);
  return v;
}

std::vector<VkQueueFamilyProperties> families(VkPhysicalDevice phys) {
  u32 n = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(phys, &n, nullptr);
  std::vector<VkQueueFamilyProperties> v(n);
  vkGetPhysicalDeviceQueueFamilyProperties(phys, &n, v.data());
  v.resize(n);
  return v;
}

constexpr VkQueueFlags kGfxCompute = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT;

// The first graphics+compute family that can present, or -1.
int gfx_family_of(VkInstance instance, VkPhysicalDevice phys, const std::vector<VkQueueFamilyProperties> &fams) {
  for (u32 f = 0; f < fams.size(); f++)
    if ((fams[f].queueFlags & kGfxCompute) == kGfxCompute && vk_hooks.window_vk_presentable(instance, phys, f))
      return (int)f;
  return -1;
}

}  // namespace

int vk_ext_offered(const std::vector<VkExtensionProperties> &offered, const char *name) {
  for (const VkExtensionProperties &e : offered)
    if (strcmp(e.extensionName, name) == 0) return 1;
  return 0;
}

int vk_dev_choose(VkCtx *ctx, VkInitState *st) {
  u32 n = 0;
  if (vkEnumeratePhysicalDevices(ctx->instance, &n, nullptr) < 0) n = 0;
  std::vector<VkPhysicalDevice> devs(n);
  if (n && vkEnumeratePhysicalDevices(ctx->instance, &n, devs.data()) < 0) n = 0;
  devs.resize(n);
  if (n == 0) {
    rt_log("vk: no Vulkan device");
    return 0;
  }
  const char *idx = cfg_get("KZV_GPU_INDEX");
  int want_index = idx && idx[0] ? atoi(idx) : -1;
  const char *want_name = cfg_get("KZV_GPU_NAME");

  std::vector<VkPhysicalDeviceProperties> props(n);
  std::vector<VkGpuCand> cands(n);
  for (u32 k = 0; k < n; k++) {
    vkGetPhysicalDeviceProperties(devs[k], &props[k]);
    VkGpuCand &c = cands[k];
    c.name = props[k].deviceName;
    c.type = props[k].deviceType;
    c.api = props[k].apiVersion;
    c.missing_ext = nullptr;
    std::vector<VkExtensionProperties> ext = device_extensions(devs[k]);
    for (const char *req : vk_required_ext)
      if (!vk_ext_offered(ext, req)) {
        c.missing_ext = req;
        break;
      }
    c.has_family = gfx_family_of(ctx->instance, devs[k], families(devs[k])) >= 0;
  }
  int k = vk_choose_gpu(cands.data(), n, want_index, want_name);
  if (k < 0) return 0;

  ctx->phys = devs[k];
  ctx->device_index = k;
  ctx->props = props[k];
  vkGetPhysicalDeviceMemoryProperties(ctx->phys, &ctx->mem_props);
  st->type = props[k].deviceType;
  std::vector<VkQueueFamilyProperties> fams = families(ctx->phys);
  ctx->gfx_family = (u32)gfx_family_of(ctx->instance, ctx->phys, fams);
  ctx->xfer_family = ctx->gfx_family;
  for (u32 f = 0; f < fams.size(); f++)
    if ((fams[f].queueFlags & VK_QUEUE_TRANSFER_BIT) && !(fams[f].queueFlags & kGfxCompute)) {
      ctx->xfer_family = f;
      break;
    }
  st->gfx_queue_count = fams[ctx->gfx_family].queueCount;
  st->offered = device_extensions(ctx->phys);
  rt_log("vk: using gpu %d: %s", ctx->device_index, ctx->props.deviceName);
  vk_hooks.mem_class_log(&ctx->props, &ctx->mem_props);
  return 1;
}
