// The compact line's frame-rate accounting: present intervals summed over windows of half a
// second, the 1 % and 0.1 % lows from the last 1000 intervals, and the game's and the shown
// rates under frame generation.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ui/menu/overlay/perf_overlay_int.h"
#include "ui/text/ui_text.h"

namespace {

// Turns present times into the texts and rates of the compact line. perf_line_step adds each
// accepted interval to the open window and to the ring. Once the window holds half a second it
// writes the texts, has lows work out the percentiles, and calls restart_window. The ring outlives
// the window, so the lows reach further back than the average.
void restart_window(PerfLine *p) {
  p->win_ns = p->max_ns = 0;
  p->dlssg = p->game = p->frames = 0;
}

void lows(PerfLine *p) {
  const int n = p->count;
  if (n <= 9) {
    p->pct1[0] = p->pct01[0] = 0;
    return;
  }
  u32 sorted[1000];
  // Sorts a copy, because the ring's order decides which interval is overwritten next.
  memcpy(sorted, p->ring, sizeof(u32) * (size_t)n);
  std::sort(sorted, sorted + n);
  auto fps_at = [&](double q) {
    // With 1000 intervals, 0.99 picks index 990. If that interval is 20 ms, the low reads 50.
    int i = (int)(n * q);
    if (i > n - 1) i = n - 1;
    return sorted[i] ? 1e9 / sorted[i] : 0.0;
  };
  snprintf(p->pct1, sizeof p->pct1, "1%% %.0f", fps_at(0.99));
  snprintf(p->pct01, sizeof p->pct01, "0.1%% %.0f", fps_at(0.999));
}

}  // namespace

void perf_line_step(PerfLine *p, u64 now, u64 frame, u32 dlssg_presented, int dlssg_running, int framegen) {
  const u64 dt = now - p->last_ns;
  // A first call, a clock that went back or a gap above two seconds gives no usable interval.
  if (!p->last_ns || now < p->last_ns || dt > 2000000000ull) {
    restart_window(p);
  } else {
    if (frame != p->last_frame) p->game++;
    p->win_ns += dt;
    p->frames++;
    if (dlssg_running) p->dlssg += dlssg_presented;
    if (dt > p->max_ns) p->max_ns = dt;
    p->ring[p->head] = dt > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)dt;
    p->head = (p->head + 1) % 1000;
    if (p->count < 1000) p->count++;
    if (p->win_ns >= 500000000ull) {
      const double s = 1e9 / (double)p->win_ns;
      snprintf(p->ms, sizeof p->ms, "%.1f ms", (double)p->win_ns / p->frames / 1e6);
      lows(p);
      p->fg_game = s * p->game;
      p->fg_shown = s * (dlssg_running && p->dlssg > 0 ? p->dlssg : p->frames);
      if (dlssg_running || framegen)
        snprintf(p->text, sizeof p->text, menu_text(UI_PERF_LINE_FPS_FG), p->fg_game, p->fg_shown);
      else
        snprintf(p->text, sizeof p->text, p->fg_shown >= 100 ? "%.0f FPS" : "%.1f FPS", p->fg_shown);
      restart_window(p);
    }
  }
  p->last_frame = frame;
  p->last_ns = now;
}
