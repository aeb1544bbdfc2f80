// The report's graphics lines, from what the back end tells once its device exists.
#include <atomic>
#include <cstdio>

#include "core/base/sysinfo.h"
#include "core/base/sysinfo_int.h"

namespace {

std::atomic<SysinfoGpuFn> g_gpu{nullptr};

}  // namespace

void sysinfo_set_gpu(SysinfoGpuFn fn) { g_gpu.store(fn, std::memory_order_release); }

void sysinfo_gpu_lines(char *out, size_t n) {
  if (!out || !n) return;
  SysinfoGpu g = {};
  SysinfoGpuFn fn = g_gpu.load(std::memory_order_acquire);
  if (!fn || !fn(&g)) {
    snprintf(out, n, "GPU: no Vulkan device yet\n");
    return;
  }
  // The texts come from the driver; make sure they end.
  g.name[sizeof g.name - 1] = 0;
  g.driver_name[sizeof g.driver_name - 1] = 0;
  g.driver_info[sizeof g.driver_info - 1] = 0;
  snprintf(out, n,
           "GPU: %s (vendor 0x%04x, device 0x%04x), %.1f GB device-local memory\n"
           "Driver: %s %s, driver version 0x%08x, Vulkan %u.%u.%u\n",
           g.name, g.vendor, g.device, (double)g.local_bytes / (1024.0 * 1024.0 * 1024.0),
           g.driver_name, g.driver_info, g.driver_version, (g.api_version >> 22) & 0x7Fu,
           (g.api_version >> 12) & 0x3FFu, g.api_version & 0xFFFu);
}
