// The one Vulkan device of the process: brought up once, in steps that each log why they fail,
// and torn down in the reverse order of what depends on what.
#include <vk_mem_alloc.h>

#include <cstring>

#include "core/base/host.h"
#include "gfx/vk/device/vk_caps.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_device_int.h"
#include "gfx/vk/device/vk_hooks.h"
#include "platform/plat_thread.h"

std::atomic<u64> vk_destroy_gen;

namespace {

VkCtx g_ctx;
std::atomic<int> g_ready;
PlatMutex g_lock;
// The stop of the headroom thread this device started: the hooks may have been replaced since
// (tests reset them between devices), and a thread left running would allocate from a destroyed
// allocator.
void (*g_headroom_stop)(void) GUARDED_BY(g_lock);
std::atomic<i64> g_errors_total;  // validation errors of devices already destroyed
// What runs before a device ends. Not among the hooks: a reset of the hooks between devices would
// lose them, and a later device would meet objects of the one before.
constexpr int kEndFns = 8;
std::atomic<void (*)(void)> g_end_fns[kEndFns];

void zero_ctx(void) { memset((void *)&g_ctx, 0, sizeof g_ctx); }

void destroy_all(void) REQUIRES(g_lock) {
  VkCtx &c = g_ctx;
  vk_hooks.window_release_vk();
  if (c.device) {
    vk_hooks.wait_device_idle(c.device);
    vk_hooks.astc_release();
    vk_hooks.crumbs_release();
  }
  if (c.timeline) vkDestroySemaphore(c.device, c.timeline, nullptr);
  if (g_headroom_stop) g_headroom_stop();
  g_headroom_stop = nullptr;
  vk_hooks.tex_pool_stop();
  vk_hooks.sparse_shutdown();
  vk_hooks.dlss_shutdown();
  if (c.vma) vmaDestroyAllocator(c.vma);
  if (c.device) vkDestroyDevice(c.device, nullptr);
  if (c.messenger) {
    auto destroy = (PFN_vkDestroyDebugUtilsMessengerEXT)vkGetInstanceProcAddr(c.instance,
                                                                              "vkDestroyDebugUtilsMessengerEXT");
    if (destroy) destroy(c.instance, c.messenger, nullptr);
  }
  if (c.instance) vkDestroyInstance(c.instance, nullptr);
  g_errors_total.fetch_add(c.validation_errors.load(), std::memory_order_relaxed);
  zero_ctx();
}

int create_timeline(VkCtx *ctx) {
  VkSemaphoreTypeCreateInfo st{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
  st.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
  st.initialValue = 0;
  VkSemaphoreCreateInfo sci{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  sci.pNext = &st;
  VkResult r = vkCreateSemaphore(ctx->device, &sci, nullptr, &ctx->timeline);
  if (r != VK_SUCCESS) {
    ctx->timeline = VK_NULL_HANDLE;
    rt_log("vk: timeline semaphore creation failed (%d)", r);
    return 0;
  }
  return 1;
}

int init_locked(void) REQUIRES(g_lock) {
  zero_ctx();
  vk_caps = VkCaps{};
  VkInitState st{};
  int ok = vk_dev_instance(&g_ctx, &st) && vk_dev_choose(&g_ctx, &st) && vk_dev_extensions(&g_ctx, &st);
  if (ok) {
    vk_dev_feedback(&g_ctx, &st);
    ok = vk_dev_create(&g_ctx, &st) && vk_dev_allocator(&g_ctx, &st) && create_timeline(&g_ctx);
  }
  vk_init_state_free(&st);
  return ok;
}

}  // namespace

int vk_init(void) {
  if (g_ready.load(std::memory_order_acquire)) return 1;
  plat_mutex_lock(&g_lock);
  int ok = g_ready.load(std::memory_order_relaxed);
  if (!ok) {
    ok = init_locked();
    if (ok) {
      g_ready.store(1, std::memory_order_release);
      vk_hooks.crumbs_init();
      vk_hooks.headroom_start();
      g_headroom_stop = vk_hooks.headroom_stop;
      vk_hooks.tex_pool_start();
    } else {
      destroy_all();
    }
  }
  plat_mutex_unlock(&g_lock);
  return ok;
}

VkCtx *vk_ctx(void) { return g_ready.load(std::memory_order_acquire) ? &g_ctx : nullptr; }

void vk_device_on_end(void (*fn)(void)) {
  for (std::atomic<void (*)(void)> &slot : g_end_fns) {
    void (*had)(void) = nullptr;
    if (slot.compare_exchange_strong(had, fn) || had == fn) return;
  }
  rt_fatal("vk: more than %d users ask to be told of the device's end", kEndFns);
}

void vk_shutdown(void) {
  // Before the lock: they use the device, and may wait for threads that use it too.
  if (g_ready.load(std::memory_order_acquire))
    for (std::atomic<void (*)(void)> &slot : g_end_fns)
      if (void (*fn)(void) = slot.load()) fn();
  plat_mutex_lock(&g_lock);
  if (g_ready.load(std::memory_order_relaxed)) {
    destroy_all();
    g_ready.store(0, std::memory_order_release);
  }
  plat_mutex_unlock(&g_lock);
}

i64 vk_validation_errors_total(void) {
  i64 n = g_errors_total.load(std::memory_order_relaxed);
  if (g_ready.load(std::memory_order_acquire)) n += g_ctx.validation_errors.load(std::memory_order_relaxed);
  return n;
}

void VKAPI_CALL vk_destroy_counted_buffer(VkDevice device, VkBuffer buffer, const VkAllocationCallbacks *cb) {
  vk_hooks.destroy_note((u64)buffer);
  vkDestroyBuffer(device, buffer, cb);
}
