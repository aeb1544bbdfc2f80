// The perf: lines of the trace item perf: a slow present as it happens, and every 60th present a
// window summary, a machine line and the lock waits.
#include <cstdio>
#include <cstdlib>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/diag/perf_int.h"
#include "core/patch/frame_step.h"
#include "platform/plat_sys.h"
#include "platform/plat_thread.h"

namespace {

// The window of the lines; only the render thread uses it.
u64 g_win_start, g_n, g_sum, g_max, g_ab_b;
// The counter values at the end of the last window, for the six lowest PerfCounter numbers, which
// are the ones the window line prints.
i64 g_win_prev[6];
u64 g_worst_ns[PERF_N];
// 0 means the setting has not been read yet; slow_threshold returns at least 1 ms, so a value that
// was read cannot be taken for it.
u64 g_slow_ns;

double ms(u64 ns) { return (double)ns / 1e6; }

// KZV_PERF_SLOW_MS as a positive whole number of milliseconds, else 50.
u64 slow_threshold(void) {
  const char *v = cfg_get("KZV_PERF_SLOW_MS");
  if (v && *v) {
    char *end = nullptr;
    // The whole text has to be a number: "50ms" stops at the m and gives the default. The upper
    // limit keeps the product below 10^15 ns, and it also rejects an overflowing input, which
    // strtoll turns into its largest value.
    const long long n = strtoll(v, &end, 10);
    if (*end == 0 && n > 0 && n < 1000000000ll) return (u64)n * 1000000ull;
  }
  return 50000000ull;
}

// The caller guarantees that g_n and span are not 0, since both are divisors here. The intervals
// come from g_sum and g_n, while the blocked shares are taken of span.
void window_lines(u64 frame, u64 span, const u64 *wait, const i64 *diff) {
  const double n = (double)g_n;
  const double per = 100.0 / (double)span;
  // The render and the replay thread both add to the blocked times, so pacing can exceed the span;
  // the test keeps the unsigned difference from wrapping.
  const u64 busy = span > wait[PERF_PACE] ? span - wait[PERF_PACE] : 0;
  const u64 replay = (u64)perf_replay_ns.exchange(0, std::memory_order_relaxed);
  int (*shader_count)(void) = perf_shader_count.load(std::memory_order_acquire);
  const u64 shaders = shader_count ? (u64)shader_count() : 0;
  rt_log("perf: frame %llu: interval avg %.2f ms max %.2f ms (%.1f fps); render thread blocked: pacing %.0f%% fence "
         "%.0f%% drain %.0f%% pipeline build %.0f%% texture %.0f%% (astc %.0f%%); pipelines built in background %lld, "
         "draws skipped pending %lld, waited %lld, one-shot waited %lld; textures uploaded %lld re-uploaded %lld; "
         "slowest frame: texture %.1f ms (astc %.1f) pipeline %.1f ms fence %.1f ms; shaders: %llu loaded; render "
         "busy avg %.2f ms; replay avg %.2f ms; ab %llu/%llu; world %.1f s",
         (unsigned long long)frame, ms(g_sum) / n, ms(g_max), g_sum ? n * 1e9 / (double)g_sum : 0.0,
         (double)wait[PERF_PACE] * per, (double)wait[PERF_FENCE] * per, (double)wait[PERF_DRAIN] * per,
         (double)wait[PERF_PIPE] * per, (double)wait[PERF_TEX] * per, (double)wait[PERF_ASTC] * per,
         (long long)diff[PERF_CNT_PIPE_ASYNC], (long long)diff[PERF_CNT_PIPE_SKIP], (long long)diff[PERF_CNT_PIPE_WAIT],
         (long long)diff[PERF_CNT_ONESHOT_WAIT], (long long)diff[PERF_CNT_TEX_UP], (long long)diff[PERF_CNT_TEX_REUP],
         ms(g_worst_ns[PERF_TEX]), ms(g_worst_ns[PERF_ASTC]), ms(g_worst_ns[PERF_PIPE]), ms(g_worst_ns[PERF_FENCE]),
         (unsigned long long)shaders, ms(busy) / n, ms(replay) / n, (unsigned long long)g_ab_b,
         (unsigned long long)g_n, (double)frame_step_world_us() / 1e6);

  // Zeroed first, so that without a provider both have_ flags are 0: the line says n/a and the
  // bound is judged from the fence waits.
  PerfGpu g{};
  if (void (*fn)(PerfGpu *) = perf_gpu_stats.load(std::memory_order_acquire)) fn(&g);
  const i64 rw = perf_render_wait_ns.exchange(0, std::memory_order_relaxed);
  const i64 ow = perf_other_wait_ns.exchange(0, std::memory_order_relaxed);
  char gpu[96], vram[96];
  if (g.have_gpu)
    snprintf(gpu, sizeof gpu, "gpu avg %.2f ms (%llu parts timed, %llu not)", ms(g.gpu_ns) / n,
             (unsigned long long)g.gpu_parts, (unsigned long long)g.gpu_missed);
  else
    snprintf(gpu, sizeof gpu, "gpu avg n/a");
  if (g.have_vram)
    snprintf(vram, sizeof vram, "vram %.0f of %.0f MiB%s", (double)g.vram_used / 1048576.0,
             (double)g.vram_budget / 1048576.0, g.vram_exact ? "" : " (own allocations of the heap size)");
  else
    snprintf(vram, sizeof vram, "vram n/a");
  u64 ws = 0, priv = 0;
  plat_process_memory(&ws, &priv);
  const double mean = (double)g_sum / n;
  const char *bound;
  // Pacing is tested first, because a frame that waits for the display has time to spare whatever
  // the GPU does: 200 ms of pacing in a 1000 ms window is 0.20, so "pace". Otherwise, with a mean
  // of 10 ms, 8 ms of GPU time per frame means "gpu"; without timestamps, 5 ms of fence waits
  // does.
  if ((double)wait[PERF_PACE] / (double)span >= 0.15)
    bound = "pace";
  else if (g.have_gpu)
    bound = (double)g.gpu_ns / n >= 0.8 * mean ? "gpu" : "cpu";
  else
    bound = (double)(rw + ow) / n >= 0.5 * mean ? "gpu" : "cpu";
  rt_log("perf: frame %llu: %s; fence wait per frame: render thread %.2f ms, other threads %.2f ms; %s; ram working "
         "set %.0f MiB, private %.0f MiB; bound: %s",
         (unsigned long long)frame, gpu, (double)rw / 1e6 / n, (double)ow / 1e6 / n, vram, (double)ws / 1048576.0,
         (double)priv / 1048576.0, bound);

  char locks[1024];
  if (plat_lock_report(0, locks, sizeof locks) > 0)
    rt_log("perf: frame %llu: lock waits (KZV_LOCK_PROF):%s", (unsigned long long)frame, locks);
}

}  // namespace

// Called before perf_lines at the same present, so the present that closes a window is still
// counted in it.
void perf_ab_count(void) { g_ab_b += (u64)rt_ab(); }

void perf_lines(u64 frame, u64 now, u64 d, bool first, const u64 *wait) {
  if (!g_slow_ns) g_slow_ns = slow_threshold();
  if (!first) {
    g_sum += d;
    g_n++;
    // The blocked times are copied along with the maximum, so they belong to that one frame. They
    // are not cleared with the window: g_max returns to 0, and the next interval above 0
    // overwrites them.
    if (d > g_max) {
      g_max = d;
      for (int k = 0; k < PERF_N; ++k) g_worst_ns[k] = wait[k];
    }
    if (d >= g_slow_ns)
      rt_log("perf: slow frame %llu: %.1f ms; blocked pipeline %.1f texture %.1f astc %.1f fence %.1f pacing %.1f",
             (unsigned long long)frame, ms(d), ms(wait[PERF_PIPE]), ms(wait[PERF_TEX]), ms(wait[PERF_ASTC]),
             ms(wait[PERF_FENCE]), ms(wait[PERF_PACE]));
  }
  if (!g_win_start) g_win_start = now;
  // The first present has no interval, so a run starting at frame 1 has 59 intervals in its first
  // window and 60 in later ones.
  if (frame % 60 != 0) return;
  i64 diff[6];
  for (int i = 0; i < 6; ++i) {
    const i64 c = perf_counted(i);
    diff[i] = c - g_win_prev[i];
    g_win_prev[i] = c;
  }
  const u64 span = now > g_win_start ? now - g_win_start : 0;
  // Taken and cleared in one step, so that an addition made meanwhile is kept for the next window.
  u64 win_wait[PERF_N];
  for (int k = 0; k < PERF_N; ++k) win_wait[k] = perf_wait_ns[k].exchange(0, std::memory_order_relaxed);
  // A window without intervals or without elapsed time prints nothing, which keeps the divisions
  // in window_lines valid.
  if (g_n && span) window_lines(frame, span, win_wait, diff);
  g_ab_b = g_n = g_max = g_sum = 0;
  g_win_start = now;
}

void perf_lines_reset(void) {
  g_win_start = g_n = g_sum = g_max = g_ab_b = g_slow_ns = 0;
  // Starts from the present values, not from 0, because the counters keep running through a reset
  // and the first window would otherwise report their whole history.
  for (int i = 0; i < 6; ++i) g_win_prev[i] = perf_counted(i);
  for (auto &v : g_worst_ns) v = 0;
}
