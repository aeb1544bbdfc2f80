// The overlay's frame numbers, its mode and the snapshot the menu takes for each overlay frame.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "core/base/host.h"
#include "core/diag/perf.h"
#include "core/diag/perfmon_int.h"
#include "platform/plat_clock.h"

PlatMutex perfmon_lock;
PlatCond perfmon_cv;
PerfmonState perfmon;
std::atomic<int (*)(u64 *, u64 *, int *)> perfmon_vram;

namespace {

// Just above two refreshes at 60 Hz (33.33 ms), so a steady 30 fps does not count as slow.
constexpr u64 kSlowNs = 33400000;
constexpr u64 kSecond = 1000000000ull;
constexpr u64 kWindowNs = 500000000ull;

std::atomic<int (*)(PlatThreadFn, void *, const char *, u64)> g_spawn{plat_thread_spawn};
std::atomic<int> g_started;

// -1 marks a number without a reading, as distinct from a measured 0.
void unknown_machine(PerfStats *s) {
  s->cpu_total_pct = s->cpu_game_pct = s->cpu_temp_c = -1;
  s->ram_used_mb = s->ram_total_mb = s->ram_game_mb = -1;
  s->gpu_pct = s->gpu_temp_c = s->gpu_power_w = s->gpu_clock_mhz = s->vram_used_mb = s->vram_total_mb = -1;
  s->main_cpu_ms = s->render_cpu_ms = -1;
}

}  // namespace

void perfmon_frame(u64 now, u64 interval_ns, const u64 *wait_ns, u64 replay_ns, i64 tex_uploads) {
  plat_mutex_lock(&perfmon_lock);
  PerfmonState &m = perfmon;
  if (interval_ns) {
    m.ring[m.ring_pos] = (float)((double)interval_ns / 1e6);
    m.ring_at[m.ring_pos] = now;
    m.ring_pos = (m.ring_pos + 1) % 120;
    if (m.ring_n < 120) m.ring_n++;
    // Intervals above 33.4 ms fit fewer than 1800 times into a minute, so the 4096 slots cannot
    // wrap within the 60 s that the snapshot counts.
    if (interval_ns > kSlowNs) {
      m.slow_at[m.slow_pos] = now;
      m.slow_pos = (m.slow_pos + 1) % 4096;
    }
  }
  m.frames_total++;
  m.win.frames++;
  m.win.replay += (double)replay_ns / 1e6;
  m.win.pipe += (double)wait_ns[PERF_PIPE] / 1e6;
  m.win.tex += (double)wait_ns[PERF_TEX] / 1e6;
  // A running total, not an amount per frame, so it is stored and not added; the snapshot takes
  // the difference from up0.
  m.win.up = tex_uploads;
  plat_mutex_unlock(&perfmon_lock);
}

void perfmon_set_gpu(const char *name, const void *luid, int pci_bus, float vram_total_mb) {
  plat_mutex_lock(&perfmon_lock);
  PerfmonGpu &g = perfmon.gpu;
  snprintf(g.name, sizeof g.name, "%s", name ? name : "");
  g.luid_ok = luid != nullptr;
  // Copies the full size of the field, so the caller's buffer must hold at least that many bytes.
  // With null the old bytes stay, and luid_ok tells that they do not count.
  if (luid) memcpy(g.luid, luid, sizeof g.luid);
  g.bus = pci_bus;
  g.vram_total_mb = vram_total_mb > 0 ? vram_total_mb : -1;
  plat_mutex_unlock(&perfmon_lock);
}

// At most one sampler is alive: a return to full mode before the old one has ended only keeps it
// sampling.
void perfmon_mode(int mode) {
  perf_set_overlay(mode);
  plat_mutex_lock(&perfmon_lock);
  PerfmonState &m = perfmon;
  if (mode == 2) {
    m.want = 1;
    if (!m.alive) {
      unknown_machine(&m.stats);
      // Set before the start and taken back on failure, all under the lock, so that a second call
      // cannot start another sampler in between.
      m.alive = 1;
      if (g_spawn.load()(perfmon_sampler, nullptr, "perfmon", 0)) {
        g_started.fetch_add(1);
      } else {
        m.alive = 0;
        rt_log("perfmon: cannot start the sampling thread; the machine numbers stay empty");
      }
    }
  } else {
    m.want = 0;
    plat_cond_broadcast(&perfmon_cv);
    // Mode 1 keeps the ring and the window, since it still shows frame numbers; switching off
    // drops them so that old frames do not reappear later.
    if (mode == 0) {
      m.ring_pos = m.ring_n = 0;
      m.win = PerfmonWindow{};
    }
  }
  plat_mutex_unlock(&perfmon_lock);
}

void perfmon_snapshot(PerfStats *out) { perfmon_snapshot_at(out, kern_now_ns()); }

void perfmon_snapshot_at(PerfStats *out, u64 now) {
  plat_mutex_lock(&perfmon_lock);
  PerfmonState &m = perfmon;
  PerfStats &s = m.stats;
  int i = 0;
  double sum = 0, max = 0;
  for (int pos = m.ring_pos; i < m.ring_n; ++i) {
    // Steps back one slot from the next write position, newest interval first: from 0 to 119, then
    // 118. The entries are in time order, so the first one older than a second ends the walk.
    pos = (pos + 119) % 120;
    if (now < m.ring_at[pos] || now - m.ring_at[pos] > kSecond) break;
    sum += m.ring[pos];
    if (m.ring[pos] > max) max = m.ring[pos];
  }
  s.fps = i > 0 && sum > 0 ? (float)(i * 1000.0 / sum) : 0;
  s.frame_ms_avg = i > 0 ? (float)(sum / i) : 0;
  s.frame_ms_max = (float)max;
  int slow = 0;
  for (u64 t : m.slow_at)
    if (t && now >= t && now - t <= 60 * kSecond) slow++;
  s.slow_frames_min = slow;
  // Oldest first and aligned to the end: with 3 intervals stored, entries 117 to 119 are filled
  // and the rest are 0.
  for (int k = 0; k < 120; ++k) s.frame_ms[k] = k > 119 - m.ring_n ? m.ring[(m.ring_pos + k) % 120] : 0;
  PerfmonWindow &w = m.win;
  // A cleared window has t0 0, so the first snapshot after it only sets the starting values;
  // averages follow once half a second has passed. A window without frames leaves the previous
  // averages standing.
  if (now - w.t0 >= kWindowNs) {
    const u64 total = perf_gpu_busy_total();
    if (w.t0 && w.frames) {
      const double n = (double)w.frames;
      s.replay_ms = (float)(w.replay / n);
      s.pipe_wait_ms = (float)(w.pipe / n);
      s.tex_ms = (float)(w.tex / n);
      s.tex_uploads = (float)((double)(w.up - w.up0) / n);
      s.gpu_ms = total > w.gpu0 ? (float)((double)(total - w.gpu0) / 1e6 / n) : -1;
    }
    // The upload total outlives the cleared window as its new base: from 140 to 170 over 15 frames
    // gives 2 uploads per frame.
    const i64 up = w.up;
    w = PerfmonWindow{};
    w.t0 = now;
    w.gpu0 = total;
    w.up0 = w.up = up;
  }
  *out = s;
  plat_mutex_unlock(&perfmon_lock);
}

void perfmon_set_vram(int (*fn)(u64 *used, u64 *budget, int *exact)) { perfmon_vram.store(fn); }

void perfmon_test_spawn(int (*spawn)(PlatThreadFn fn, void *arg, const char *name, u64 stack)) {
  g_spawn.store(spawn ? spawn : plat_thread_spawn);
}

int perfmon_test_alive(void) {
  plat_mutex_lock(&perfmon_lock);
  const int a = perfmon.alive;
  plat_mutex_unlock(&perfmon_lock);
  return a;
}

int perfmon_test_started(void) { return g_started.load(); }

void perfmon_test_reset(void) {
  plat_mutex_lock(&perfmon_lock);
  perfmon = PerfmonState{};
  plat_mutex_unlock(&perfmon_lock);
  perfmon_sampler_reset();
  g_started.store(0);
}
