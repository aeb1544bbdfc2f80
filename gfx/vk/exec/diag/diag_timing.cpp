// The per-draw timing breakdown of the op-timing log: where a drawn draw's processor time goes,
// in microseconds per draw.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "gfx/vk/exec/desc/desc_int.h"
#include "gfx/vk/exec/diag/diag_int.h"

// Turns the calling thread's tick and event counters into one line of text and then zeroes them,
// so each summary covers the draws since the previous call. The counters are thread_local: a call
// neither sees nor clears what another thread counted. The line is built piece by piece through
// put, and the first piece that does not fit ends it there.
thread_local u64 pd_n;
thread_local u64 pd_tsc[PD_N_];

namespace {

const char *const k_draw[PD_N_] = {"pass and scissor",        "shaders",   "feedback",      "pipeline",
                                   "pipeline bind and state", "resources", "vertex buffers"};
const char *const k_bind[BR_N_] = {"signature", "c0 and support", "uniform blocks", "storage buffers",
                                   "textures",  "null check",     "sets and pushes"};

// Appends to buf at *len; false when it did not fit.
bool put(char *buf, int size, int *len, const char *fmt, ...) __attribute__((format(printf, 4, 5)));
// vsnprintf returns the length it wanted, so a sum that reaches size means the piece was cut. The
// terminator goes back to *len and the partial piece is dropped: with size 10 and *len 6, four
// characters need 11 bytes and are refused.
bool put(char *buf, int size, int *len, const char *fmt, ...) {
  if (*len >= size) return false;
  va_list ap;
  va_start(ap, fmt);
  const int w = vsnprintf(buf + *len, (size_t)(size - *len), fmt, ap);
  va_end(ap);
  if (w < 0 || *len + w >= size) {
    buf[*len] = 0;
    return false;
  }
  *len += w;
  return true;
}

void clear() {
  pd_n = 0;
  memset(pd_tsc, 0, sizeof pd_tsc);
  memset(br_tsc, 0, sizeof br_tsc);
  memset(td_stat, 0, sizeof td_stat);
}

}  // namespace

// The counters are cleared on both paths, so a call with size 0 is a plain reset.
int vk_exec_draw_timing(char *buf, int size, double us_per_tick) {
  if (size > 0) buf[0] = 0;
  if (!pd_n || size <= 0) {
    clear();
    return 0;
  }
  const double n = (double)pd_n;
  auto v = [&](u64 t) { return us_per_tick * (double)t / n; };
  int len = 0;
  bool room = true;
  for (int i = 0; i < PD_N_ && room; i++) room = put(buf, size, &len, "%s %s %.2f", i ? "," : "", k_draw[i], v(pd_tsc[i]));
  if (room) room = put(buf, size, &len, "; resources:");
  for (int i = 0; i < BR_N_ && room; i++) room = put(buf, size, &len, "%s %s %.2f", i ? "," : "", k_bind[i], v(br_tsc[i]));
  if (room) {
    const u64 hits = td_stat[TD_HIT], misses = td_stat[TD_MISS];
    // Hit and miss times are averaged over their own counts, with 0 printed when there were none;
    // the lock time is averaged over draws.
    put(buf, size, &len,
        "; textures per draw: memo hits %.2f (first in the submission %.2f), misses %.2f (%.2f us each), not memoised "
        "%.2f; hit %.3f us, lock %.3f us per draw",
        (double)hits / n, (double)td_stat[TD_HIT_FIRST] / n, (double)misses / n,
        misses ? us_per_tick * (double)td_stat[TD_MISS_TSC] / (double)misses : 0.0, (double)td_stat[TD_NOMEMO] / n,
        hits ? us_per_tick * (double)td_stat[TD_HIT_TSC] / (double)hits : 0.0, v(td_stat[TD_LOCK_TSC]));
  }
  clear();
  return len;
}
