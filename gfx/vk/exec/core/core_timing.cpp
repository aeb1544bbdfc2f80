// Op timing ("draw" trace item): processor ticks per op kind, logged as shares of the wall clock.
#include <x86intrin.h>

#include <cstdio>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/qgx/api/qgx_api.h"
#include "gfx/vk/exec/core/core_int.h"
#include "gfx/vk/exec/diag/vk_exec_diag.h"
#include "platform/plat_clock.h"

// -1 until op_timing_init has read the trace setting, then 0 for off or 1 for on.
int op_timing = -1;
u64 op_sub;
FILE *op_dump;

namespace {

// Indexed by op code, with the OPX_ slots for work that is no single op; cleared by each log.
u64 op_tsc[OPX_N], op_cnt[OPX_N];
u64 op_t0, op_ns0;

const char *opx_name(int slot) {
  switch (slot) {
    case OPX_BEGIN: return "(start: mirrors, usnap)";
    case OPX_SPLIT: return "(splits)";
    case OPX_END: return "(end of the walk)";
    case OPX_HIT: return "(draws reused)";
    case OPX_CAP: return "(draws captured)";
    default: return qgx_op_name((u32)slot);
  }
}

}  // namespace

// A dump path that is unset or cannot be opened leaves op_dump null, and timing goes on without
// the dump.
void op_timing_init(void) {
  op_timing = (rt_trace & RT_TRACE_DRAW) ? 1 : 0;
  if (!op_timing) return;
  // The first timing log covers the span from the first walk.
  op_t0 = op_ticks();
  op_ns0 = plat_now_ns();
  const char *path = cfg_get("KZV_OP_DUMP");
  if (!path || !*path) return;
  op_dump = fopen(path, "w");
  if (!op_dump) rt_log("vk_exec: KZV_OP_DUMP: cannot write %s", path);
}

u64 op_ticks(void) { return __rdtsc(); }

void op_time_add(int slot, u64 ticks) {
  op_tsc[slot] += ticks;
  op_cnt[slot]++;
}

// Ticks are converted with the rate measured over the span itself: 3,000,000 ticks in 1,000,000 ns
// make 1000 / 3,000,000, or about 0.00033 us per tick. An empty span gives 0 instead of a division
// by zero.
void vk_exec_op_timing_log(void) {
  if (op_timing <= 0) return;
  const u64 t = op_ticks(), ns = plat_now_ns();
  const u64 span = t - op_t0;
  const double us_per_tick = span ? (double)(ns - op_ns0) / 1000.0 / (double)span : 0.0;
  op_t0 = t;
  op_ns0 = ns;
  int order[OPX_N];
  u64 sum = 0;
  for (int i = 0; i < OPX_N; i++) {
    sum += op_tsc[i];
    // Insertion sort by falling ticks: slots 0, 1 and 2 with 5, 9 and 7 ticks give the order 1, 2,
    // 0.
    int j = i;
    while (j > 0 && op_tsc[order[j - 1]] < op_tsc[i]) {
      order[j] = order[j - 1];
      j--;
    }
    order[j] = i;
  }
  char list[1024];
  int len = 0;
  list[0] = 0;
  for (int k = 0; k < 10 && k < OPX_N; k++) {
    const int s = order[k];
    // The order is falling, so the first slot without ticks ends the list.
    if (!op_tsc[s]) break;
    const int w = snprintf(list + len, sizeof list - (size_t)len, "%s %s %.1f%% (%.2f us x %llu)", k ? ";" : "",
                           opx_name(s), span ? (double)op_tsc[s] * 100.0 / (double)span : 0.0,
                           op_cnt[s] ? us_per_tick * (double)op_tsc[s] / (double)op_cnt[s] : 0.0,
                           (unsigned long long)op_cnt[s]);
    // snprintf returns the length it wanted, so an entry that does not fit is noticed here, before
    // len could run past the buffer.
    if (w < 0 || len + w >= (int)sizeof list) break;
    len += w;
  }
  rt_log("perf: replay ops, share of the wall clock (%.1f%% in all):%s", span ? (double)sum * 100.0 / (double)span : 0.0,
         list);
  char draws[1024];
  if (vk_exec_draw_timing(draws, (int)sizeof draws, us_per_tick) > 0) rt_log("perf: drawn draws, us per draw:%s", draws);
  if (op_dump) fflush(op_dump);
  // Cleared together with the new start times above, so that each log covers just its own span.
  memset(op_tsc, 0, sizeof op_tsc);
  memset(op_cnt, 0, sizeof op_cnt);
}
