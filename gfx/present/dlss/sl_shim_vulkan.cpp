// Handing the Vulkan device to the vendor's interface and finding which features it offers.
#include "core/base/host.h"
#include "gfx/present/dlss/sl_shim_int.h"

namespace {

// Gives the created device to the interface and works out which features can be used on it.
// sl_shim_set_vulkan passes the handles and queue positions, then tests support and fetches each
// feature's functions with take, which stores them in g_sl. Upscaling is required; Reflex with its
// markers comes next, and frame generation is accepted only on top of it. The result is a set of
// SL_HAVE bits, returned and also published in g_sl.have. The two proc functions pass Vulkan
// lookups on to the interface.
template <typename F>
bool take(u32 feature, const char *name, F *out) {
  void *fn = nullptr;
  *out = nullptr;
  if (g_sl.ops->get_feature_function(feature, name, &fn) != 0 || !fn) return false;
  *out = (F)fn;
  return true;
}

// Calls through g_sl.reflex_options, so take must have succeeded for it before.
void reflex_off(void) {
  SlReflexOptions o{};
  o.version = 1;
  o.mode = SL_REFLEX_OFF;
  g_sl.reflex_options(&o);
}

}  // namespace

int sl_shim_set_vulkan(VkInstance instance, VkPhysicalDevice phys, VkDevice device, u32 gfx_family, u32 gfx_index,
                       u32 compute_family, u32 compute_index) {
  if (!g_sl.init.load()) return 0;
  // The optical flow fields are not set below and so stay zero.
  SlVulkanInfo vi{};
  vi.version = 3;
  vi.device = device;
  vi.instance = instance;
  vi.phys = phys;
  vi.compute_index = compute_index;
  vi.compute_family = compute_family;
  vi.graphics_index = gfx_index;
  vi.graphics_family = gfx_family;
  int e = g_sl.ops->set_vulkan_info(&vi);
  if (e != 0) {
    rt_log("dlss: slSetVulkanInfo failed (%d)", e);
    return 0;
  }
  e = g_sl.ops->is_supported(SL_FEATURE_DLSS, phys);
  if (e != 0) {
    rt_log("dlss: DLSS is not supported on this GPU or driver (%d)", e);
    return 0;
  }
  if (!take(SL_FEATURE_DLSS, "slDLSSGetOptimalSettings", &g_sl.optimal) ||
      !take(SL_FEATURE_DLSS, "slDLSSSetOptions", &g_sl.options))
    return 0;
  int have = SL_HAVE_DLSS;
  rt_log("dlss: DLSS super resolution supported");
  if (g_sl.want_fg) {
    const int rx = g_sl.ops->is_supported(SL_FEATURE_REFLEX, phys);
    // The chain stops at the first failure, so pointers later in it are not fetched on this call.
    const bool reflex = rx == 0 && take(SL_FEATURE_REFLEX, "slReflexSetOptions", &g_sl.reflex_options) &&
                        take(SL_FEATURE_REFLEX, "slReflexSleep", &g_sl.reflex_sleep) &&
                        g_sl.ops->is_supported(SL_FEATURE_PCL, phys) == 0 &&
                        take(SL_FEATURE_PCL, "slPCLSetMarker", &g_sl.pcl_marker);
    if (reflex) {
      have |= SL_HAVE_REFLEX;
      reflex_off();
      rt_log("dlss: Streamline Reflex and PCL markers supported");
    } else {
      // A logged 0 means that Reflex itself was supported and that one of its functions or the PCL
      // part was missing.
      rt_log("dlss: Streamline Reflex is not supported here (%d): DLSS frame generation unavailable", rx);
    }
    // Asked even when Reflex failed, so the log also shows frame generation's own answer.
    e = g_sl.ops->is_supported(SL_FEATURE_DLSS_G, phys);
    if (e != 0) {
      rt_log("dlss: DLSS frame generation is not supported on this GPU, driver or Windows setup (%d)", e);
    } else if ((have & SL_HAVE_REFLEX) && take(SL_FEATURE_DLSS_G, "slDLSSGSetOptions", &g_sl.fg_options) &&
               take(SL_FEATURE_DLSS_G, "slDLSSGGetState", &g_sl.fg_state)) {
      have |= SL_HAVE_FG;
      // Found but left unloaded: the SL_HAVE_FG bit says it can be used, not that it is running.
      g_sl.ops->set_feature_loaded(SL_FEATURE_DLSS_G, false);
      rt_log("dlss: DLSS frame generation supported");
    } else {
      rt_log("dlss: DLSS frame generation's functions or Reflex missing: unavailable");
    }
  }
  // Stored last, so a thread that reads a bit here finds the matching function pointers already
  // filled.
  g_sl.have.store(have);
  return have;
}

// A null result also covers an interface that is not started or a table without this lookup, so
// callers need to handle it.
PFN_vkVoidFunction sl_shim_device_proc(VkDevice device, const char *name) {
  if (!g_sl.init.load() || !g_sl.ops->gdpa) return nullptr;
  return g_sl.ops->gdpa(device, name);
}

PFN_vkVoidFunction sl_shim_instance_proc(VkInstance instance, const char *name) {
  if (!g_sl.init.load() || !g_sl.ops->gipa) return nullptr;
  return g_sl.ops->gipa(instance, name);
}
