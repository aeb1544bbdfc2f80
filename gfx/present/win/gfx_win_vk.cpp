// What the Vulkan device asks of the window: the instance extensions a surface needs and whether
// a queue family can present to it. Without a display the device keeps its headless rule.
#include <SDL3/SDL.h>
#include <SDL3/SDL_vulkan.h>

#include <atomic>

#include "core/base/host.h"
#include "gfx/present/win/gfx_win_int.h"
#include "gfx/vk/device/vk_hooks.h"

namespace {

struct ExtReq {
  const char **out;
  u32 max;
  u32 n;
};

void extensions(void *arg) {
  ExtReq *r = static_cast<ExtReq *>(arg);
  Uint32 count = 0;
  const char *const *names = SDL_Vulkan_GetInstanceExtensions(&count);
  if (!names) {
    rt_log("gfx: SDL_Vulkan_GetInstanceExtensions failed (%s)", SDL_GetError());
    return;
  }
  r->n = count < r->max ? count : r->max;
  for (u32 i = 0; i < r->n; i++) r->out[i] = names[i];
}

struct PresentReq {
  VkInstance instance;
  VkPhysicalDevice phys;
  u32 family;
  int ok;
};

void presentable(void *arg) {
  PresentReq *r = static_cast<PresentReq *>(arg);
  r->ok = SDL_Vulkan_GetPresentationSupport(r->instance, r->phys, r->family) ? 1 : 0;
}

u32 (*headless_extensions)(const char **names, u32 max);
int (*headless_presentable)(VkInstance instance, VkPhysicalDevice phys, u32 family);
std::atomic<int> headless_told{0};

// Video does not work: one line, and the device's own rule from then on.
bool headless(void) {
  if (video_start()) return false;
  if (!headless_told.exchange(1))
    rt_log("gfx: no display (%s): the Vulkan device stays headless and nothing is presented", g_gw.video_error);
  return true;
}

u32 hook_extensions(const char **names, u32 max) {
  if (headless()) return headless_extensions(names, max);
  return gfx_window_vk_extensions(names, max);
}

int hook_presentable(VkInstance instance, VkPhysicalDevice phys, u32 family) {
  if (headless()) return headless_presentable(instance, phys, family);
  return gfx_window_vk_presentable(instance, phys, family);
}

}  // namespace

u32 gfx_window_vk_extensions(const char **out, u32 max) {
  if (!video_start() || max == 0) return 0;
  ExtReq r = {out, max, 0};
  run_on_window(extensions, &r);
  return r.n;
}

int gfx_window_vk_presentable(VkInstance instance, VkPhysicalDevice phys, u32 family) {
  if (!video_start()) return 0;
  PresentReq r = {instance, phys, family, 0};
  run_on_window(presentable, &r);
  return r.ok;
}

void gfx_win_install(void) {
  if (vk_hooks.window_vk_extensions == hook_extensions) return;
  headless_extensions = vk_hooks.window_vk_extensions;
  headless_presentable = vk_hooks.window_vk_presentable;
  vk_hooks.window_vk_extensions = hook_extensions;
  vk_hooks.window_vk_presentable = hook_presentable;
}
