// DLSS around instance and device creation, its shutdown, and the bridge's Vulkan entry points.
#include <cstdio>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/present/dlss/sl_shim.h"
#include "gfx/present/dlss/vk_dlss_int.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/sync/vk_sync.h"
#include "platform/plat_sys.h"

// Decides whether DLSS can run and carries it through the life of the Vulkan device. The steps
// before instance and device creation start the shim and add the extensions and queues it asks
// for; the step after creation hands it the handles and notes in D what is available. They must
// run in that order, since the last one does nothing without a started shim and uses the queue
// counts stored before. From then on, device waits and entry-point lookups go through the bridge
// while D.ok is set.
DlssState D;
std::atomic<u32> g_fg_overlay_pres;

namespace {

// Vulkan forbids enabling this extension together with its KHR form or the core feature, so it is
// left out even when the shim asks for it.
const char *const kBda = "VK_EXT_buffer_device_address";

bool upscaler_is_dlss(void) {
  const char *v = cfg_get("KZV_UPSCALER");
  return v && strcmp(v, "dlss") == 0;
}

// Gives the shim the program's folder, found by cutting the path at its last slash of either kind:
// "/opt/game/run" becomes "/opt/game". The frame-generation type is read only when the shim
// starts, so changing it later does not reach a running shim.
bool start_shim(void) {
  if (D.started) return true;
  char path[1024];
  if (!plat_exe_path(path, sizeof path)) return false;
  char *cut = nullptr;
  for (char *p = path; *p; p++)
    if (*p == '/' || *p == '\\') cut = p;
  if (!cut) return false;
  *cut = 0;
  const char *fg = cfg_get("KZV_FRAMEGEN_TYPE");
  if (!sl_shim_init(path, fg && strcmp(fg, "dlss") == 0)) return false;
  D.started = 1;
  return true;
}

// Does nothing unless started, so each failing path can call it without checking.
void shut_down(void) {
  if (!D.started) return;
  D.started = 0;
  D.sl_gfx_queues = D.sl_compute_queues = 0;
  sl_shim_shutdown();
}

bool among(const VkExtensionProperties *offered, u32 n, const char *name) {
  for (u32 i = 0; i < n; i++)
    if (strcmp(offered[i].extensionName, name) == 0) return true;
  return false;
}

bool listed(const char *const *names, u32 count, const char *name) {
  for (u32 i = 0; i < count; i++)
    if (strcmp(names[i], name) == 0) return true;
  return false;
}

}  // namespace

// The -1 values mean not known yet: compose objects untried, no settings version read, no
// frame-generation count set and no mode logged.
void vk_dlss_reset(void) {
  D = DlssState{};
  g_dg.logged_mode = g_dg.logged_model = -1;
  D.inited = -1;
  D.seen = (u32)-1;
  D.fg_set = (u32)-1;
  D.model = 1;
  g_fg_overlay_pres.store(0);
}

int vk_dlss_wanted(void) { return upscaler_is_dlss(); }

// Extends the caller's list in place, up to max. An extension that is not offered or does not fit
// is only logged here, whereas a device extension that does not fit ends DLSS.
u32 vk_dlss_pre_instance(const VkExtensionProperties *offered, u32 n, const char **names, u32 *count, u32 max) {
  D.wanted = upscaler_is_dlss();
  if (!D.wanted || !start_shim()) return count ? *count : 0;
  const char **ext = nullptr;
  u32 ne = 0;
  if (!sl_shim_instance_extensions(&ext, &ne)) return *count;
  for (u32 i = 0; i < ne; i++) {
    if (!among(offered, n, ext[i])) {
      rt_log("dlss: instance lacks extension %s asked by Streamline", ext[i]);
    } else if (listed(names, *count, ext[i])) {
      continue;
    } else if (*count < max) {
      names[(*count)++] = ext[i];
      rt_log("dlss: instance extension %s for Streamline", ext[i]);
    } else {
      rt_log("dlss: no room for instance extension %s for Streamline", ext[i]);
    }
  }
  return *count;
}

// Each refusal shuts the shim down and leaves the caller's list and queue count as they would be
// without DLSS.
u32 vk_dlss_pre_device(u32 vendor, const VkExtensionProperties *offered, u32 n, const char **names, u32 *count,
                       u32 max, u32 *extra_queues) {
  if (extra_queues) *extra_queues = 0;
  D.sl_gfx_queues = D.sl_compute_queues = 0;
  D.wanted = upscaler_is_dlss();
  if (!D.wanted) return *count;
  if (vendor != 0x10DE) {
    rt_log("dlss: not an NVIDIA GPU: DLSS unavailable, the upscaler is FSR 1");
    shut_down();
    return *count;
  }
  const char **dev = nullptr, **inst = nullptr;
  u32 nd = 0, ni = 0, g = 0, c = 0;
  if (!start_shim() || !sl_shim_requirements(offered, n, &dev, &nd, &inst, &ni, &g, &c)) {
    shut_down();
    return *count;
  }
  // At most 15 extra queues are accepted.
  if (g + c >= 16) {
    rt_log("dlss: Streamline asks for %u graphics and %u compute queues: too many, DLSS unavailable", g, c);
    shut_down();
    return *count;
  }
  if (g || c) rt_log("dlss: %u graphics and %u compute queues for Streamline", g, c);
  // Lets a half-filled list be cut back: with 5 names on entry and no room for the third addition,
  // the count returns to 5.
  const u32 entry = *count;
  for (u32 i = 0; i < nd; i++) {
    if (strcmp(dev[i], kBda) == 0 || listed(names, *count, dev[i])) continue;
    if (*count >= max) {
      rt_log("dlss: no room for device extension %s: DLSS unavailable", dev[i]);
      *count = entry;
      shut_down();
      return *count;
    }
    names[(*count)++] = dev[i];
    rt_log("dlss: device extension %s for Streamline", dev[i]);
  }
  D.sl_gfx_queues = g;
  D.sl_compute_queues = c;
  if (extra_queues) *extra_queues = g + c;
  return *count;
}

void vk_dlss_abort_pre_device(void) { shut_down(); }

void vk_dlss_post_device(VkInstance instance, VkPhysicalDevice phys, VkDevice device, u32 family, u32 count) {
  if (!D.started) return;
  D.dev = device;
  const u32 g = D.sl_gfx_queues, c = D.sl_compute_queues;
  // The extra queues follow queue 0 in the same family, graphics first. For g = 1 and c = 1, a
  // count of 3 gives gi = 1 and ci = 2; a count of 2 leaves ci at 0, shared with the program.
  const u32 gi = g > 0 && count >= 2 ? 1 : 0;
  const u32 ci = c > 0 && g + 1 < count ? g + 1 : 0;
  if ((g || c) && count < g + c + 1) rt_log("dlss: graphics family has %u queue(s); Streamline sharing queue 0", count);
  D.have = sl_shim_set_vulkan(instance, phys, device, family, gi, family, ci);
  D.ok = (D.have & SL_HAVE_DLSS) != 0;
  if (D.have & SL_HAVE_FG) {
    u32 max = 0;
    // fg_max counts made pictures, so a value of 3 is shown as 4x.
    if (sl_shim_fg_state(&max, nullptr, nullptr, nullptr)) D.fg_max = max;
    rt_log("dlss: frame generation up to %ux on this GPU", D.fg_max + 1);
  }
}

int vk_dlss_active(void) { return D.ok && upscaler_is_dlss(); }

VkImageView vk_dlss_last_bias(void) { return D.last_bias; }

// Vulkan requires that no other thread uses the device's queues during this wait, hence the queue
// lock around it.
void vk_wait_device_idle(VkDevice device) {
  PFN_vkDeviceWaitIdle wait = vkDeviceWaitIdle;
  if (D.ok)
    if (PFN_vkVoidFunction f = sl_shim_device_proc(device, "vkDeviceWaitIdle")) wait = (PFN_vkDeviceWaitIdle)f;
  vk_queue_lock();
  wait(device);
  vk_queue_unlock();
}

PFN_vkVoidFunction vk_dlss_proc(const char *name) { return D.ok ? sl_shim_device_proc(D.dev, name) : nullptr; }

PFN_vkVoidFunction vk_dlss_instance_proc(const char *name) {
  if (!(D.have & SL_HAVE_FG)) return nullptr;
  VkCtx *c = vk_ctx();
  return sl_shim_instance_proc(c ? c->instance : VK_NULL_HANDLE, name);
}

void vk_dlss_shutdown(void) {
  sl_shim_shutdown();
  vk_dlss_release_objects();
  vk_dlss_reset();
}

// A known name wins; otherwise the ratio of the widths decides. 1920 from 1280 is 1.5 and gives 1,
// 3840 from 1920 is 2 and gives 3, and an in_w of 0 counts as ratio 1 and gives 0.
int dlss_mode_for(const char *q, u32 out_w, u32 in_w) {
  const char *const names[5] = {"dlaa", "quality", "balanced", "performance", "ultra"};
  for (int i = 0; q && i < 5; i++)
    if (strcmp(q, names[i]) == 0) return i;
  const float r = in_w ? (float)out_w / (float)in_w : 1.0f;
  if (r < 1.2f) return 0;
  if (r < 1.6f) return 1;
  if (r < 1.85f) return 2;
  if (r < 2.5f) return 3;
  return 4;
}

namespace {
// Sets the starting values during static initialisation. It has to stay below D, because objects
// in one source file are initialised in order.
[[maybe_unused]] const bool reset_once = (vk_dlss_reset(), true);
}  // namespace
