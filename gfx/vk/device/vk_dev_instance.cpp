// The instance: the window system's extensions, the colour-space extension when a surface can use
// it, the upscaler bridge's additions, and the validation layer with its messenger when asked or
// when it is turned on from outside.
#include <cstring>
#include <vector>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/device/vk_device_int.h"
#include "gfx/vk/device/vk_hooks.h"

namespace {

constexpr u32 kMaxInstanceExt = 22;
constexpr const char *kValidationLayer = "VK_LAYER_KHRONOS_validation";

std::vector<VkExtensionProperties> instance_extensions(void) {
  u32 n = 0;
  if (vkEnumerateInstanceExtensionProperties(nullptr, &n, nullptr) < 0) n = 0;
  std::vector<VkExtensionProperties> v(n);
  if (n && vkEnumerateInstanceExtensionProperties(nullptr, &n, v.data()) < 0) n = 0;
  v.resize(n);
  return v;
}

// The validation layer's spec version, 0 when it is not installed.
u32 validation_layer_spec(void) {
  u32 n = 0;
  if (vkEnumerateInstanceLayerProperties(&n, nullptr) < 0) return 0;
  std::vector<VkLayerProperties> v(n);
  if (n && vkEnumerateInstanceLayerProperties(&n, v.data()) < 0) return 0;
  for (u32 i = 0; i < n; i++)
    if (strcmp(v[i].layerName, kValidationLayer) == 0) return v[i].specVersion ? v[i].specVersion : 1;
  return 0;
}

// The validation layer's spec version when the instance runs it, 0 when it does not. An instance
// runs the layers it names and those turned on from outside (VK_LOADER_LAYERS_ENABLE,
// VK_INSTANCE_LAYERS, an implicit layer); vkEnumerateDeviceLayerProperties lists them all.
u32 validation_layer_running(VkInstance inst) {
  u32 n = 1;
  VkPhysicalDevice pd = VK_NULL_HANDLE;
  const VkResult r = vkEnumeratePhysicalDevices(inst, &n, &pd);
  if ((r != VK_SUCCESS && r != VK_INCOMPLETE) || !n || !pd) return 0;
  u32 m = 0;
  if (vkEnumerateDeviceLayerProperties(pd, &m, nullptr) < 0) return 0;
  std::vector<VkLayerProperties> v(m);
  if (m && vkEnumerateDeviceLayerProperties(pd, &m, v.data()) < 0) return 0;
  for (u32 i = 0; i < m && i < v.size(); i++)
    if (strcmp(v[i].layerName, kValidationLayer) == 0) return v[i].specVersion ? v[i].specVersion : 1;
  return 0;
}

VkResult create_instance(VkCtx *ctx, const char *const *ext, u32 n, const char *const *layers, u32 n_layers) {
  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.pApplicationName = app.pEngineName = "Torvale PC";
  app.apiVersion = VK_API_VERSION_1_3;
  VkInstanceCreateInfo ici{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  ici.pApplicationInfo = &app;
  ici.enabledExtensionCount = n;
  ici.ppEnabledExtensionNames = ext;
  ici.enabledLayerCount = n_layers;
  ici.ppEnabledLayerNames = layers;
  const VkResult r = vkCreateInstance(&ici, nullptr, &ctx->instance);
  if (r != VK_SUCCESS) ctx->instance = VK_NULL_HANDLE;
  return r;
}

}  // namespace

int vk_dev_instance(VkCtx *ctx, VkInitState *st) {
  const char *ext[kMaxInstanceExt];
  u32 n = vk_hooks.window_vk_extensions(ext, 8);
  if (n > 8) n = 8;
  std::vector<VkExtensionProperties> offered = instance_extensions();
  // The swapchain colour spaces extend the surface: without VK_KHR_surface enabled the extension
  // (and the HDR metadata that follows from it) is invalid to enable.
  bool surface = false;
  for (u32 i = 0; i < n; i++) surface |= strcmp(ext[i], VK_KHR_SURFACE_EXTENSION_NAME) == 0;
  if (surface && vk_ext_offered(offered, VK_EXT_SWAPCHAIN_COLOR_SPACE_EXTENSION_NAME)) {
    ext[n++] = VK_EXT_SWAPCHAIN_COLOR_SPACE_EXTENSION_NAME;
    ctx->has_colorspace = 1;
  }
  vk_hooks.dlss_pre_instance(offered.data(), (u32)offered.size(), ext, &n, kMaxInstanceExt - 1);

  const char *layers[1];
  u32 n_layers = 0;
  if (cfg_bool("KZV_VK_VALIDATION")) {
    st->validation_layer_spec = validation_layer_spec();
    if (st->validation_layer_spec) {
      layers[n_layers++] = kValidationLayer;
      ext[n++] = VK_EXT_DEBUG_UTILS_EXTENSION_NAME;
      ctx->validation = 1;
    } else {
      rt_log("vk: KZV_VK_VALIDATION set but %s is not installed; continuing without", kValidationLayer);
    }
  }

  vk_hooks.rdoc_init();
  VkResult r = create_instance(ctx, ext, n, layers, n_layers);
  if (r == VK_SUCCESS && !ctx->validation) {
    // Validation turned on from outside is validation all the same: the structures the layer
    // rejects must be hidden and its messages counted, which needs the messenger, so the
    // instance is made again naming the layer and the messenger's extension.
    if (const u32 spec = validation_layer_running(ctx->instance)) {
      rt_log("vk: %s is on from outside (VK_LOADER_LAYERS_ENABLE, VK_INSTANCE_LAYERS or an implicit layer): a "
             "validated run",
             kValidationLayer);
      vkDestroyInstance(ctx->instance, nullptr);
      ctx->instance = VK_NULL_HANDLE;
      st->validation_layer_spec = spec;
      layers[n_layers++] = kValidationLayer;
      ext[n++] = VK_EXT_DEBUG_UTILS_EXTENSION_NAME;
      ctx->validation = 1;
      r = create_instance(ctx, ext, n, layers, n_layers);
    }
  }
  if (r != VK_SUCCESS) {
    rt_log("vk: vkCreateInstance failed (%d); is a Vulkan 1.3 driver installed?", r);
    vk_hooks.dlss_abort_pre_device();
    return 0;
  }
  if (!ctx->validation) return 1;
  auto create = (PFN_vkCreateDebugUtilsMessengerEXT)vkGetInstanceProcAddr(ctx->instance,
                                                                           "vkCreateDebugUtilsMessengerEXT");
  VkDebugUtilsMessengerCreateInfoEXT mci{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
  mci.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
  mci.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                    VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
  mci.pfnUserCallback = vk_debug_cb;
  mci.pUserData = ctx;
  if (create && create(ctx->instance, &mci, nullptr, &ctx->messenger) != VK_SUCCESS) ctx->messenger = VK_NULL_HANDLE;
  ctx->set_name =
      (PFN_vkSetDebugUtilsObjectNameEXT)vkGetInstanceProcAddr(ctx->instance, "vkSetDebugUtilsObjectNameEXT");
  return 1;
}
