// Internals of the overlay data: the state under one lock, the vendor GPU libraries' entry
// points, and the hooks of its tests.
#pragma once

#include "core/diag/perfmon.h"
#include "platform/plat_thread.h"

// --- NVML (libnvidia-ml.so.1): the entry points used, with the library's own record layouts ---

struct NvmlUtil {
  unsigned gpu, memory;  // percent
};
struct NvmlMemory {
  unsigned long long total, free, used;  // bytes
};
// Every call answers 0 on success.
struct NvmlApi {
  int (*init)(void);
  int (*count)(unsigned *n);
  int (*handle)(unsigned index, void **device);
  int (*name)(void *device, char *name, unsigned length);
  int (*utilization)(void *device, NvmlUtil *out);
  int (*temperature)(void *device, int sensor, unsigned *celsius);
  int (*memory)(void *device, NvmlMemory *out);
  int (*power)(void *device, unsigned *milliwatts);
  int (*clock)(void *device, int type, unsigned *mhz);
};

// --- ADL: the entry points used, with the library's own record layouts ---

struct AdlAdapterInfo {
  int iSize;
  int iAdapterIndex;
  char strUDID[256];
  int iBusNumber;
  int iDeviceNumber;
  int iFunctionNumber;
  int iVendorID;
  char strAdapterName[256];
  char strDisplayName[256];
  int iPresent;
  int iExist;
  char strDriverPath[256];
  char strDriverPathExt[256];
  char strPNPString[256];
  int iOSDisplayIndex;
};
static_assert(sizeof(AdlAdapterInfo) == 1572, "ADL's adapter record");
struct AdlSensor {
  int supported, value;
};
struct AdlPmLog {
  int size;
  AdlSensor sensors[256];
};
static_assert(sizeof(AdlPmLog) == 2052, "ADL's PM log");
enum AdlSensorId {
  ADL_PMLOG_CLK_GFXCLK = 1,
  ADL_PMLOG_TEMPERATURE_EDGE = 8,
  ADL_PMLOG_INFO_ACTIVITY_GFX = 19,
  ADL_PMLOG_ASIC_POWER = 23,
  ADL_PMLOG_TEMPERATURE_HOTSPOT = 27,
  ADL_PMLOG_BOARD_POWER = 73,
};
// Every call answers 0 on success.
struct AdlApi {
  int (*create)(void *(*alloc)(int size), int connected_only, void **ctx);
  int (*adapters)(void *ctx, int *n);
  int (*adapter_info)(void *ctx, AdlAdapterInfo *info, int bytes);
  int (*pm_log)(void *ctx, int adapter, AdlPmLog *out);
};

// What the sampler knows of the rendering GPU (a copy taken under the lock).
struct PerfmonGpu {
  char name[96];
  u8 luid[8];
  int luid_ok;
  int bus = -1;  // -1 unknown
  float vram_total_mb = -1;
};

// The machine numbers of one sample; -1 where unknown.
struct PerfmonSample {
  float cpu_total_pct, cpu_game_pct, cpu_temp_c;
  float ram_used_mb, ram_total_mb, ram_game_mb;
  float gpu_pct, gpu_temp_c, gpu_power_w, gpu_clock_mhz, vram_used_mb, vram_total_mb;
};

// NVML: the device whose name matches the rendering GPU's, or null (logs the outcome).
void *nvml_find(const NvmlApi *api, const char *gpu_name);
// Adds the NVML device's numbers to a sample.
void nvml_sample(const NvmlApi *api, void *device, PerfmonSample *s);
// ADL: the adapter index of the rendering GPU that answers a PM-log query, or -1 (logs the
// outcome); *ctx receives the context.
int adl_find(const AdlApi *api, const PerfmonGpu *gpu, void **ctx);
// Adds the ADL adapter's numbers to a sample.
void adl_sample(const AdlApi *api, void *ctx, int adapter, PerfmonSample *s);
// Both names non-empty and one holds the other.
bool perfmon_names_match(const char *a, const char *b);
// The libraries, once per process: the NVML table (null when the library or an entry point is
// missing) and the ADL table (null here, after saying so once).
const NvmlApi *nvml_open(void);
const AdlApi *adl_open(void);

// The sampler thread's body.
void perfmon_sampler(void *);

// --- State, all under perfmon_lock ---

struct PerfmonWindow {
  u64 t0, frames, gpu0;
  double replay, pipe, tex;
  i64 up0, up;
};
struct PerfmonState {
  PerfStats stats;
  float ring[120];
  u64 ring_at[120];
  int ring_pos, ring_n;
  u64 slow_at[4096];
  int slow_pos;
  u64 frames_total;
  PerfmonWindow win;
  PerfmonGpu gpu;
  int want, alive;
};
extern PlatMutex perfmon_lock;
extern PlatCond perfmon_cv;
extern PerfmonState perfmon GUARDED_BY(perfmon_lock);
extern std::atomic<int (*)(u64 *, u64 *, int *)> perfmon_vram;

// --- Test hooks ---

// perfmon_snapshot with the clock given.
void perfmon_snapshot_at(PerfStats *out, u64 now);
// Stand-ins for the thread start and for the vendor libraries (null: the platform's).
void perfmon_test_spawn(int (*spawn)(PlatThreadFn fn, void *arg, const char *name, u64 stack));
void perfmon_test_nvml(const NvmlApi *nvml);
void perfmon_test_adl(const AdlApi *adl);
// Called by a sampler under the lock as it stops being alive (null: nothing).
void perfmon_test_on_leave(void (*fn)(void));
// Whether a sampler thread is alive, and how many were started since the last reset.
int perfmon_test_alive(void);
int perfmon_test_started(void);
// Clears the whole state and forgets the vendor look-ups (no sampler may be alive).
void perfmon_test_reset(void);
void perfmon_sampler_reset(void);
// The platform's answer for ADL when no stand-in is set (it logs its line once).
const AdlApi *adl_open_platform(void);
// Lets the platform's answer for ADL be said again.
void adl_reset(void);
