// ADL: the adapter that is the rendering GPU and its PM-log sensors. The library exists for
// another system only; here the look-up says so once and the numbers stay unknown.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "core/diag/perfmon_int.h"

namespace {

// Finds the ADL adapter that is the rendering GPU and fills the GPU numbers of a sample from its
// PM log. A caller takes the table from adl_open, passes it to adl_find, and hands the context and
// adapter index it gets there to adl_sample for each sample. adl_open yields a table only when a
// test has set one; otherwise it answers null.
std::atomic<const AdlApi *> g_test_adl;
constexpr int kAdlVendor = 1002;

// The library allocates what it hands back from the host heap.
void *adl_alloc(int size) { return size > 0 ? malloc((size_t)size) : nullptr; }

bool sensor(const AdlPmLog &log, int id, float *out) {
  // An unsupported sensor leaves *out untouched, which lets adl_sample chain a second sensor with
  // ||.
  if (!log.sensors[id].supported) return false;
  *out = (float)log.sensors[id].value;
  return true;
}

}  // namespace

namespace {
std::atomic<int> g_said;
}  // namespace

void adl_reset(void) { g_said.store(0); }

const AdlApi *adl_open_platform(void) {
  // The exchange lets one caller log the line, until adl_reset clears the flag.
  if (!g_said.exchange(1)) rt_log("perfmon: ADL is not available on Linux");
  return nullptr;
}

const AdlApi *adl_open(void) {
  if (const AdlApi *t = g_test_adl.load()) return t;
  return adl_open_platform();
}

void perfmon_test_adl(const AdlApi *adl) { g_test_adl.store(adl); }

int adl_find(const AdlApi *api, const PerfmonGpu *gpu, void **ctx) {
  *ctx = nullptr;
  int n = 0;
  if (api->create(adl_alloc, 1, ctx) != 0 || api->adapters(*ctx, &n) != 0 || n < 1 || n > 256) return -1;
  AdlAdapterInfo *info = static_cast<AdlAdapterInfo *>(calloc((size_t)n, sizeof *info));
  if (!info) return -1;
  for (int i = 0; i < n; ++i) info[i].iSize = (int)sizeof *info;
  int index = -1;
  if (api->adapter_info(*ctx, info, n * (int)sizeof *info) == 0) {
    for (int i = 0; i < n; ++i) {
      AdlAdapterInfo &a = info[i];
      a.strAdapterName[sizeof a.strAdapterName - 1] = 0;
      if (a.iVendorID != kAdlVendor) continue;
      // A known bus number decides alone; names are compared only when the bus is -1.
      if (gpu->bus >= 0 ? a.iBusNumber != gpu->bus : !perfmon_names_match(a.strAdapterName, gpu->name)) continue;
      AdlPmLog log{};
      log.size = (int)sizeof log;
      // The result is the library's iAdapterIndex, not the position i, because pm_log takes the
      // former. The search ends at the first match even if its log query fails.
      if (api->pm_log(*ctx, a.iAdapterIndex, &log) == 0) index = a.iAdapterIndex;
      break;
    }
  }
  free(info);
  rt_log("perfmon: ADL %s", index >= 0 ? "found the rendering GPU" : "has no PM log for the rendering GPU");
  return index;
}

void adl_sample(const AdlApi *api, void *ctx, int adapter, PerfmonSample *s) {
  AdlPmLog log{};
  log.size = (int)sizeof log;
  if (api->pm_log(ctx, adapter, &log) != 0) return;
  float v = 0;
  // A load already measured by an earlier source is kept; -1 marks it as still open.
  if (s->gpu_pct < 0 && sensor(log, ADL_PMLOG_INFO_ACTIVITY_GFX, &v)) s->gpu_pct = v;
  // The edge sensor wins and the hotspot is read only without it; board power likewise goes before
  // ASIC power.
  if (sensor(log, ADL_PMLOG_TEMPERATURE_EDGE, &v) || sensor(log, ADL_PMLOG_TEMPERATURE_HOTSPOT, &v)) s->gpu_temp_c = v;
  if (sensor(log, ADL_PMLOG_BOARD_POWER, &v) || sensor(log, ADL_PMLOG_ASIC_POWER, &v)) s->gpu_power_w = v;
  if (sensor(log, ADL_PMLOG_CLK_GFXCLK, &v)) s->gpu_clock_mhz = v;
}
