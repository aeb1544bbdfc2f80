// The counters of pool backing, the device entry points it looks up, and its figures for the
// vram line.
#include "core/base/host.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/mem/pool/vk_backing_int.h"

PlatMutex phys_lock;
i64 phys_backed_n, phys_backed_bytes, phys_failed_n, phys_host_n;
std::atomic<i64> placed_n, placed_bytes, n_lazy_backed, lazy_backed_bytes;

namespace {
PlatMutex fns_lock;
PFN_vkMapMemory2KHR test_map2 GUARDED_BY(fns_lock);
PFN_vkUnmapMemory2KHR test_unmap2 GUARDED_BY(fns_lock);
}  // namespace

// Looked up at each use rather than kept: pools are backed and destroyed seldom, and a device
// made again (after a loss, in tests) may come with other entry points at other addresses.
BackingFns backing_fns(const VkCtx *c) {
  BackingFns f;
  f.map2 = (PFN_vkMapMemory2KHR)vkGetDeviceProcAddr(c->device, "vkMapMemory2KHR");
  f.unmap2 = (PFN_vkUnmapMemory2KHR)vkGetDeviceProcAddr(c->device, "vkUnmapMemory2KHR");
  f.host_props = (PFN_vkGetMemoryHostPointerPropertiesEXT)vkGetDeviceProcAddr(
      c->device, "vkGetMemoryHostPointerPropertiesEXT");
  plat_mutex_lock(&fns_lock);
  if (test_map2) f.map2 = test_map2;
  if (test_unmap2) f.unmap2 = test_unmap2;
  plat_mutex_unlock(&fns_lock);
  return f;
}

void backing_test_map_fns(PFN_vkMapMemory2KHR map2, PFN_vkUnmapMemory2KHR unmap2) {
  plat_mutex_lock(&fns_lock);
  test_map2 = map2;
  test_unmap2 = unmap2;
  plat_mutex_unlock(&fns_lock);
}

void pool_backing_counts(PoolBackingCounts *out) {
  *out = PoolBackingCounts{};
  out->placed_n = placed_n.load();
  out->placed_bytes = placed_bytes.load();
  out->lazy_backed_n = n_lazy_backed.load();
  out->lazy_backed_bytes = lazy_backed_bytes.load();
  plat_mutex_lock(&phys_lock);
  out->phys_backed_n = phys_backed_n;
  out->phys_backed_bytes = phys_backed_bytes;
  out->phys_failed_n = phys_failed_n;
  out->phys_host_n = phys_host_n;
  plat_mutex_unlock(&phys_lock);
}
