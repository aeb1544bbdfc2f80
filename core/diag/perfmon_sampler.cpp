// The "perfmon" sampling thread: machine numbers every 500 ms while the overlay shows full
// statistics. It holds the lock only to copy its settings, publish a sample and wait.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "core/base/host.h"
#include "core/base/sysinfo.h"
#include "core/diag/perfmon_int.h"
#include "platform/plat_sys.h"

namespace {

constexpr u64 kPeriodNs = 500000000ull;

// Processor time of the two threads whose work makes a frame, per present between two samples.
struct ThreadTimes {
  i64 main, render;
  u64 frames;
};

ThreadTimes read_times(u64 frames) {
  return {plat_threads_cpu_ns_named("guest main"), plat_threads_cpu_ns_named("vk recorder"), frames};
}

float per_present(i64 was, i64 now, u64 presents) {
  return was >= 0 && now >= 0 ? (float)((double)(now - was) / 1e6 / (double)presents) : -1;
}

// The vendor libraries are looked up once per process; only one sampler is alive at a time, and
// each takes the lock before it reads these.
struct Vendors {
  int tried;
  const NvmlApi *nvml;
  void *nvml_dev;
  const AdlApi *adl;
  void *adl_ctx;
  int adl_index = -1;
};
Vendors g_vendors GUARDED_BY(perfmon_lock);
std::atomic<void (*)(void)> g_on_leave;

void find_vendors(const PerfmonGpu &gpu, Vendors *v) {
  v->tried = 1;
  if ((v->nvml = nvml_open())) v->nvml_dev = nvml_find(v->nvml, gpu.name);
  if (v->nvml_dev) return;
  if ((v->adl = adl_open())) v->adl_index = adl_find(v->adl, &gpu, &v->adl_ctx);
}

}  // namespace

void perfmon_sampler(void *) {
  plat_mutex_lock(&perfmon_lock);
  const PerfmonGpu gpu = perfmon.gpu;
  Vendors v = g_vendors;
  plat_mutex_unlock(&perfmon_lock);
  char cpu_name[64];
  sysinfo_cpu_name(cpu_name, sizeof cpu_name);
  if (!v.tried) {
    find_vendors(gpu, &v);
    plat_mutex_lock(&perfmon_lock);
    g_vendors = v;
    plat_mutex_unlock(&perfmon_lock);
  }
  PlatLoad *load = plat_load_open(gpu.luid_ok ? gpu.luid : nullptr);
  plat_mutex_lock(&perfmon_lock);
  const u64 frames0 = perfmon.frames_total;
  plat_mutex_unlock(&perfmon_lock);
  ThreadTimes base = read_times(frames0);
  plat_mutex_lock(&perfmon_lock);
  while (perfmon.want) {
    const u64 frames = perfmon.frames_total;
    plat_mutex_unlock(&perfmon_lock);
    PerfmonSample s;
    memset(&s, 0, sizeof s);
    s.cpu_total_pct = s.cpu_game_pct = s.cpu_temp_c = s.ram_used_mb = s.ram_total_mb = s.ram_game_mb = -1;
    s.gpu_pct = s.gpu_temp_c = s.gpu_power_w = s.gpu_clock_mhz = s.vram_used_mb = -1;
    float main_ms = -1, render_ms = -1;
    const ThreadTimes now = read_times(frames);
    if (now.frames > base.frames) {
      main_ms = per_present(base.main, now.main, now.frames - base.frames);
      render_ms = per_present(base.render, now.render, now.frames - base.frames);
      base = now;
    }
    if (load) {
      plat_cpu_load(load, &s.cpu_total_pct, &s.cpu_game_pct, &s.cpu_temp_c);
      plat_gpu_load(load, &s.gpu_pct, &s.vram_used_mb);
    }
    plat_mem_info(&s.ram_used_mb, &s.ram_total_mb, &s.ram_game_mb);
    s.vram_total_mb = gpu.vram_total_mb;
    // This system has no per-process video memory counters: the graphics back end's memory
    // budget stands in for them.
    u64 used = 0, budget = 0;
    int exact = 0;
    if (s.vram_used_mb < 0)
      if (int (*fn)(u64 *, u64 *, int *) = perfmon_vram.load())
        if (fn(&used, &budget, &exact)) s.vram_used_mb = (float)(used >> 20);
    if (v.nvml_dev) nvml_sample(v.nvml, v.nvml_dev, &s);
    if (v.adl_index >= 0) adl_sample(v.adl, v.adl_ctx, v.adl_index, &s);

    plat_mutex_lock(&perfmon_lock);
    PerfStats &st = perfmon.stats;
    snprintf(st.cpu_name, sizeof st.cpu_name, "%s", cpu_name);
    snprintf(st.gpu_name, sizeof st.gpu_name, "%s", gpu.name);
    st.cpu_total_pct = s.cpu_total_pct;
    st.cpu_game_pct = s.cpu_game_pct;
    st.cpu_temp_c = s.cpu_temp_c;
    st.ram_used_mb = s.ram_used_mb;
    st.ram_total_mb = s.ram_total_mb;
    st.ram_game_mb = s.ram_game_mb;
    st.gpu_pct = s.gpu_pct;
    st.gpu_temp_c = s.gpu_temp_c;
    st.gpu_power_w = s.gpu_power_w;
    st.gpu_clock_mhz = s.gpu_clock_mhz;
    st.vram_used_mb = s.vram_used_mb;
    st.vram_total_mb = s.vram_total_mb;
    st.main_cpu_ms = main_ms;
    st.render_cpu_ms = render_ms;
    if (perfmon.want) (void)plat_cond_wait_ns(&perfmon_cv, &perfmon_lock, kPeriodNs);
  }
  perfmon.alive = 0;
  if (void (*fn)(void) = g_on_leave.load()) fn();
  plat_mutex_unlock(&perfmon_lock);
  if (load) plat_load_close(load);
}

void perfmon_sampler_reset(void) {
  plat_mutex_lock(&perfmon_lock);
  g_vendors = Vendors{};
  plat_mutex_unlock(&perfmon_lock);
  adl_reset();
}

void perfmon_test_on_leave(void (*fn)(void)) { g_on_leave.store(fn); }
