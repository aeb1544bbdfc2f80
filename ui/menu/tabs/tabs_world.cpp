// The running device and vendor features as the tabs see them. The vendor upscaler's bridge is
// a Windows library: on this system it is never beside the program, so its rows are never offered.
#include <vulkan/vulkan.h>

#include <atomic>
#include <cstring>

#include "gfx/present/dlss/vk_dlss.h"
#include "gfx/present/gfx_window.h"
#include "gfx/present/reflex/vk_reflex.h"
#include "gfx/present/win/gfx_win.h"
#include "gfx/vk/device/vk_device.h"
#include "sdk/fs/romfs.h"
#include "ui/menu/tabs/settings_tabs_int.h"

namespace {

int real_bridge(void) { return 0; }
const char *real_device_name(void) {
  VkCtx *c = vk_ctx();
  return c ? c->props.deviceName : nullptr;
}
int real_dlssg_preset_driver(void) { return vk_dlssg_preset_driver(nullptr); }
int real_monitor(int *w, int *h) { return gfx_window_monitor_size(w, h) ? 1 : 0; }

int real_validation(void) {
  uint32_t n = 0;
  if (vkEnumerateInstanceLayerProperties(&n, nullptr) != VK_SUCCESS || n == 0) return 0;
  VkLayerProperties props[64];
  if (n > 64) n = 64;
  if (vkEnumerateInstanceLayerProperties(&n, props) < 0) return 0;
  for (uint32_t i = 0; i < n; i++)
    if (strcmp(props[i].layerName, "VK_LAYER_KHRONOS_validation") == 0) return 1;
  return 0;
}

const TabsWorld kReal = {real_bridge,        real_device_name,   vk_dlss_active,
                         vk_dlssg_loaded,    vk_dlssg_frames,    vk_dlssg_max,
                         vk_dlssg_driver_mult, real_dlssg_preset_driver, vk_dlssg_preset_write,
                         vk_dlssg_running,   vk_reflex_supported, romfs_render_lines,
                         gfx_window_lines,   romfs_dlss_lines,   real_monitor,
                         real_validation};

std::atomic<const TabsWorld *> g_world{&kReal};

}  // namespace

void tabs_forget_once(void);

void tabs_test_world(const TabsWorld *w) {
  g_world.store(w ? w : &kReal);
  tabs_forget_once();
}

const TabsWorld &tabs_world(void) { return *g_world.load(); }
