// The GPU list and the tests that decide which vendor rows are offered.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "ui/menu/tabs/settings_tabs_int.h"

// Lists the Vulkan devices once into a fixed table and answers which vendor rows the tabs may
// offer. The running device's name comes before the listed entry that KZV_GPU_INDEX selects. The
// series, upscaler and frame-generation tests all start from that name, while the low-latency test
// asks the world itself once a device runs. Before the listing, or after a failed one, the list
// yields no name.
char g_gpu_names[MAX_GPUS][256];
bool g_gpu_nvidia[MAX_GPUS];
// -1 means not listed yet. 0 is a finished listing that failed or found nothing, and it is not
// tried again.
int g_gpu_n = -1;

namespace {
int g_bridge = -1;  // the bridge test, made once
}

void tabs_forget_once(void) { g_bridge = -1; }

void settings_list_gpus(VkInstance inst) {
  if (g_gpu_n >= 0) return;
  uint32_t n = MAX_GPUS;
  VkPhysicalDevice devs[MAX_GPUS];
  const VkResult r = inst ? vkEnumeratePhysicalDevices(inst, &n, devs) : VK_ERROR_INITIALIZATION_FAILED;
  // VK_INCOMPLETE still fills the array: with more than MAX_GPUS devices the first eight are kept.
  if (r != VK_SUCCESS && r != VK_INCOMPLETE) {
    g_gpu_n = 0;
    return;
  }
  for (uint32_t i = 0; i < n && i < MAX_GPUS; i++) {
    VkPhysicalDeviceProperties p;
    vkGetPhysicalDeviceProperties(devs[i], &p);
    snprintf(g_gpu_names[i], sizeof g_gpu_names[i], "%s", p.deviceName);
    g_gpu_nvidia[i] = p.vendorID == 0x10DE;
  }
  g_gpu_n = (int)(n < MAX_GPUS ? n : MAX_GPUS);
}

const char *tabs_chosen_gpu(void) {
  const char *running = tabs_world().device_name();
  if (running) return running;
  if (g_gpu_n <= 0) return nullptr;
  int i = atoi(cfg_value("KZV_GPU_INDEX"));
  // A stale index falls back to entry 0, and so does text that atoi cannot read.
  if (i < 0 || i >= g_gpu_n) i = 0;
  return g_gpu_nvidia[i] ? g_gpu_names[i] : nullptr;
}

int gpu_rtx_series_of(const char *name) {
  if (!name) return 0;
  const char *at = strstr(name, "RTX ");
  if (at) {
    const long n = strtol(at + 4, nullptr, 10);
    // "RTX 4070" gives 4070 / 1000 * 10 = 40. A number below 1000 falls through to the
    // architecture names.
    if (n >= 1000) return (int)(n / 1000) * 10;
  }
  if (strstr(name, "Blackwell")) return 50;
  if (strstr(name, " Ada")) return 40;
  return 0;
}

int gpu_rtx_series(void) { return gpu_rtx_series_of(tabs_chosen_gpu()); }

bool dlss_offered(void) {
  if (g_bridge < 0) g_bridge = tabs_world().bridge_present() ? 1 : 0;
  if (!g_bridge) return false;
  const char *name = tabs_chosen_gpu();
  return name && strstr(name, "RTX");
}

bool dlssg_offered(void) {
  if (strcmp(cfg_value("KZV_FRAMEGEN_TYPE"), "dlss") != 0 || !dlss_offered()) return false;
  return tabs_world().dlssg_loaded() || gpu_rtx_series() >= 40;
}

bool reflex_available(void) {
  if (tabs_world().device_name()) return tabs_world().reflex_supported() != 0;
  if (g_gpu_n <= 0) return false;
  int i = atoi(cfg_value("KZV_GPU_INDEX"));
  if (i < 0 || i >= g_gpu_n) i = 0;
  return g_gpu_nvidia[i];
}

int dlssg_choice_top(char *note, size_t n) {
  const TabsWorld &w = tabs_world();
  const uint32_t max = w.dlssg_loaded() ? w.dlssg_max() : 0;
  int top;
  if (max) {
    // A reported maximum of 1 becomes 2, and 8 is cut to 6, the last multiplier the row lists.
    top = (int)(max < 2 ? 2 : max);
    if (top > 6) top = 6;
  } else {
    top = gpu_rtx_series() < 50 ? 2 : 4;
  }
  if (note && n) {
    const uint32_t drv = w.dlssg_driver_mult();
    if (drv)
      tabs_fmt(note, n, UI_MENU_DLSSG_BY_DRIVER, drv);
    else
      tabs_fmt(note, n, UI_MENU_DLSSG_MAX, top < 3 ? 2 : top);
  }
  return top;
}
