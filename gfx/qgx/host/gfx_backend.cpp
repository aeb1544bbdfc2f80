/*
 * Picks the graphics back end on first use and keeps the pointer for later calls. The setters only
 * store pointers, which gfx_backend reads when it chooses. A table or hook set afterwards
 * therefore changes nothing for its callers until the choice is forgotten.
 */
#include <atomic>
#include <cstring>

#include "core/base/host.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/qgx/host/gfx_int.h"
#include "platform/plat_thread.h"

namespace {
std::atomic<const GfxBackend *> chosen;
std::atomic<const GfxBackend *> vulkan;
std::atomic<const GfxBackend *(*)(const GfxBackend *)> wrap_fn;
// Makes the choice once, so that the capture hook runs once.
PlatMutex choice_lock;
}  // namespace

const GfxBackend *cap_wrap(const GfxBackend *be) {
  const GfxBackend *(*fn)(const GfxBackend *) = wrap_fn.load(std::memory_order_acquire);
  return fn ? fn(be) : be;
}
void gfx_set_cap_wrap(const GfxBackend *(*fn)(const GfxBackend *)) { wrap_fn.store(fn, std::memory_order_release); }
int gfx_cap_wrap_set(void) { return wrap_fn.load(std::memory_order_acquire) != nullptr; }

void gfx_set_vulkan_backend(const GfxBackend *be) { vulkan.store(be, std::memory_order_release); }
const GfxBackend *gfx_vulkan_backend(void) { return vulkan.load(std::memory_order_acquire); }

const GfxBackend *gfx_backend(void) {
  const GfxBackend *be = chosen.load(std::memory_order_acquire);
  if (be) return be;
  plat_mutex_lock(&choice_lock);
  // Another thread may have chosen while this one waited for the lock.
  be = chosen.load(std::memory_order_acquire);
  if (!be) {
    const char *gpu = rt_config()->gpu;
    if (gpu && strcmp(gpu, "null") == 0) {
      // The null table bypasses the capture hook.
      be = &gfx_null_backend;
    } else {
      const GfxBackend *vk = gfx_vulkan_backend();
      if (!vk) {
        plat_mutex_unlock(&choice_lock);
        rt_fatal("gfx: no Vulkan back end in this build");
      }
      be = cap_wrap(vk);
    }
    // Pairs with the acquire load before the lock, so a thread that sees the pointer also sees
    // what the hook wrote to the table.
    chosen.store(be, std::memory_order_release);
  }
  plat_mutex_unlock(&choice_lock);
  return be;
}

void gfx_backend_forget(void) { chosen.store(nullptr, std::memory_order_release); }
