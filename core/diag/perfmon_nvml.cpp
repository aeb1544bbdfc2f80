// NVML, loaded by name: the device that matches the rendering GPU and its numbers.
#include <atomic>
#include <cstring>

#include "core/base/host.h"
#include "core/diag/perfmon_int.h"
#include "platform/plat_sys.h"

namespace {

// Loads NVML at run time, picks the device whose name matches the rendering GPU and adds its
// readings to a sample. nvml_open gives the call table, nvml_find initialises the library and
// returns a device handle, and nvml_sample uses both for each sample. A test table, when set, is
// returned before the library is looked for.
std::atomic<const NvmlApi *> g_test_nvml;

// The library's calls return a status word of type int and take the device as an opaque handle.
template <typename T>
bool sym(PlatLib *lib, const char *name, T *out) {
  *out = reinterpret_cast<T>(plat_lib_sym(lib, name));
  return *out != nullptr;
}

const NvmlApi *load(void) {
  // Static because callers keep the returned pointer after this call.
  static NvmlApi api;
  PlatLib *lib = plat_lib_open("libnvidia-ml.so.1");
  if (!lib) return nullptr;
  // The chain stops at the first missing entry point, and a partly filled table is never handed
  // out.
  const bool ok = sym(lib, "nvmlInit_v2", &api.init) && sym(lib, "nvmlDeviceGetCount_v2", &api.count) &&
                  sym(lib, "nvmlDeviceGetHandleByIndex_v2", &api.handle) && sym(lib, "nvmlDeviceGetName", &api.name) &&
                  sym(lib, "nvmlDeviceGetUtilizationRates", &api.utilization) &&
                  sym(lib, "nvmlDeviceGetTemperature", &api.temperature) &&
                  sym(lib, "nvmlDeviceGetMemoryInfo", &api.memory) && sym(lib, "nvmlDeviceGetPowerUsage", &api.power) &&
                  sym(lib, "nvmlDeviceGetClockInfo", &api.clock);
  return ok ? &api : nullptr;
}

}  // namespace

// Matching either way round copes with a vendor prefix on one side: "Acme X100" matches "X100".
// The empty check matters because strstr finds an empty string in any name.
bool perfmon_names_match(const char *a, const char *b) {
  return a[0] && b[0] && (strstr(a, b) || strstr(b, a));
}

const NvmlApi *nvml_open(void) {
  if (const NvmlApi *t = g_test_nvml.load()) return t;
  return load();
}

void *nvml_find(const NvmlApi *api, const char *gpu_name) {
  unsigned n = 0;
  if (api->init() != 0 || api->count(&n) != 0 || n == 0) return nullptr;
  void *found = nullptr;
  for (unsigned i = 0; i < n && !found; ++i) {
    void *dev = nullptr;
    char name[96] = {};
    // A device that fails to answer is skipped, so a later one can still match.
    if (api->handle(i, &dev) != 0 || api->name(dev, name, sizeof name) != 0) continue;
    name[sizeof name - 1] = 0;
    if (perfmon_names_match(name, gpu_name)) found = dev;
  }
  rt_log("perfmon: NVML %s", found ? "found the rendering GPU" : "has no device matching the rendering GPU");
  return found;
}

void nvml_sample(const NvmlApi *api, void *dev, PerfmonSample *s) {
  NvmlUtil u{};
  if (s->gpu_pct < 0 && api->utilization(dev, &u) == 0) s->gpu_pct = (float)u.gpu;
  NvmlMemory m{};
  if (api->memory(dev, &m) == 0) {
    // Usage found earlier is kept, while the total is replaced by NVML's. The shift turns bytes
    // into MiB: 3221225472 >> 20 is 3072.
    if (s->vram_used_mb < 0) s->vram_used_mb = (float)(m.used >> 20);
    s->vram_total_mb = (float)(m.total >> 20);
  }
  unsigned v = 0;
  if (api->temperature(dev, 0, &v) == 0) s->gpu_temp_c = (float)v;
  // Milliwatts to watts: 215500 becomes 215.5.
  if (api->power(dev, &v) == 0) s->gpu_power_w = (float)v / 1000.0f;
  if (api->clock(dev, 0, &v) == 0) s->gpu_clock_mhz = (float)v;
}

void perfmon_test_nvml(const NvmlApi *nvml) { g_test_nvml.store(nvml); }
