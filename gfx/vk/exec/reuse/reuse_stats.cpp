// The counters of draw reuse and the lines they are logged as.
#include <cstdio>
#include <cstring>

#include "core/base/host.h"
#include "gfx/vk/exec/reuse/reuse_int.h"
#include "gfx/vk/exec/reuse/reuse_stats.h"
#include "gfx/vk/exec/reuse/vk_exec_reuse.h"
#include "gfx/vk/rec/vk_rec.h"

// Holds the counts and tick sums of draw reuse and writes them to the log. ru_log derives averages
// and shares from them, has log_windows and log_parts add the breakdowns, and then zeroes ru_rs,
// so a report covers the time since the last one. When ru_log returns early nothing is cleared and
// the counts go on adding up.
RS2 ru_rs;

namespace {

typedef unsigned long long ull;

// Reasons not listed here are looked up as recorder op numbers. 3 and 4 share a name, so "arrays"
// can appear twice in one line.
const char *cause_name(u32 c) {
  switch (c) {
    case 1: return "new-part";
    case 2: return "fallback";
    case 3:
    case 4: return "arrays";
    case 5: return "pairs";
    case 62: return "last";
    case 63: return "size";
    default: return rec_op_name(c);
  }
}

// A zero divisor gives 0.0, which covers an interval with no armed captures or no sets.
double per(u64 a, u64 b) { return b ? (double)a / (double)b : 0.0; }

void log_windows(const RS2 &r) {
  char text[513];
  size_t len = 0;
  text[0] = 0;
  int any = 0;
  for (u32 c = 0; c < 64; c++) {
    if (!r.win_why[c]) continue;
    any = 1;
    char one[96];
    const int n = snprintf(one, sizeof one, " %s %llu", cause_name(c), (ull)r.win_why[c]);
    // Entries are added whole: the first that would pass 512 characters ends the list, and text
    // has one byte more for the terminator.
    if (n < 0 || len + (size_t)n > 512) break;
    memcpy(text + len, one, (size_t)n + 1);
    len += (size_t)n;
  }
  if (any) rt_log("perf: reuse: windows not kept by cause:%s", text);
}

void log_parts(void) {
  if (!ru_why_new) return;
  char text[512];
  size_t len = 0;
  text[0] = 0;
  for (int i = 0; i < RU_NPARTS; i++) {
    const int n = snprintf(text + len, sizeof text - len, " %s %llu", ru_part_names[i], (ull)ru_why_cnt[i]);
    // snprintf returns the length it wanted, so a piece that was cut off counts only what was
    // written: 20 wanted with 10 bytes left adds 9.
    if (n > 0) len += (size_t)n < sizeof text - len ? (size_t)n : sizeof text - len - 1;
  }
  rt_log("perf: reuse: of %llu new keys with a known program and payload, parts that differ:%s", (ull)ru_why_new, text);
  // These counts live outside ru_rs, so the reset at the end of ru_log does not reach them.
  ru_why_new = 0;
  memset(ru_why_cnt, 0, sizeof ru_why_cnt);
}

}  // namespace

void ru_log(void) {
  const RS2 &r = ru_rs;
  const u64 draws = r.hits + r.armed;
  if (ru_on <= 0 || !(rt_trace & RT_TRACE_PERF) || !draws) return;
  rt_log("perf: reuse: %llu draws, %.1f %% from the cache, %llu stored; misses: no key %llu, other inputs %llu, "
         "destroyed %llu, bound state %llu, memory %llu, texture %llu, samplers %llu, uniform copy %llu, no ring "
         "%llu; not cached: window %llu, scratch copy %llu, written %llu, uniform-read address %llu, storage image "
         "%llu, scratch index %llu, no template %llu, too many %llu%s",
         (ull)draws, 100.0 * per(r.hits, draws), (ull)r.stored, (ull)r.miss_none, (ull)r.miss_inputs,
         (ull)r.miss_destroy, (ull)r.miss_dep, (ull)r.miss_mem, (ull)r.miss_tex, (ull)r.miss_samp, (ull)r.miss_set,
         (ull)r.nocap, (ull)r.bad[0], (ull)r.bad[1], (ull)r.bad[2], (ull)r.bad[3], (ull)r.bad[4], (ull)r.bad[5],
         (ull)r.bad[6], (ull)r.bad[7], "");
  // The same check time is shown per hit and per draw: 8000 ticks with 80 hits in 100 draws read
  // as 100 and 80.
  if (r.hits)
    rt_log("perf: reuse: per hit %.0f ticks to check, %.0f to emit and bind (per draw looked up %.0f)",
           per(r.tsc[0], r.hits), per(r.tsc[1], r.hits), per(r.tsc[0], draws));
  rt_log("perf: reuse: per draw looked up, ticks: key and lookup %.0f, validity %.0f; per capture: lookup to armed "
         "%.0f, end and store %.0f",
         per(r.klap, draws), per(r.vlap[0], draws), per(r.alap, r.armed), per(r.slap, r.armed));
  if (r.hits)
    rt_log("perf: reuse: per hit, ticks: textures %.0f, copy %.0f, window %.0f, sets %.0f (%.1f %% of them bound "
           "again as the last hit bound them), draw %.0f",
           per(r.lap[0], r.hits), per(r.lap[1], r.hits), per(r.lap[2], r.hits), per(r.lap[3], r.hits),
           100.0 * per(r.sets_memo, r.sets), per(r.lap[4], r.hits));
  log_windows(r);
  log_parts();
  if (ru_on == 2)
    rt_log("perf: reuse check: %llu hits replayed equal, %llu differ, %llu hash drifts", (ull)r.check_ok,
           (ull)r.check_bad, (ull)r.check_hash);
  // r refers to ru_rs itself, so the reset has to come after the last use of r.
  ru_rs = RS2{};
}
