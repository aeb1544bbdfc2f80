// Cutting a long submission into parts, so that the GPU starts on the first parts while the rest
// is still recorded.
#include <cstdlib>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/qgx/api/qgx_hooks.h"
#include "gfx/vk/exec/core/core_int.h"
#include "gfx/vk/exec/exec_draw_int.h"
#include "gfx/vk/sync/vk_sync.h"
#include "platform/plat_clock.h"

u64 n_subs, n_parts, n_in_pass;
u64 (*split_clock)(void) = plat_now_ns;

namespace {

i32 part_start;
int split_draws;
u64 part_t0;

// Settings, read at the first check.
int split_n = -1;
i64 split_ns, split_ns_b;
int split_in_pass, split_on;

void split_read(void) {
  split_n = cfg_int("KZV_SPLIT_DRAWS");
  if (split_n < 0) split_n = 0;
  const int us = cfg_int("KZV_SPLIT_US");
  const char *b = cfg_get("KZV_SPLIT_US_B");
  const int us_b = b && *b ? atoi(b) : us;
  split_ns = (i64)us * 1000;
  split_ns_b = (i64)us_b * 1000;
  split_on = rt_knob("SPLIT", "1");
  split_in_pass = rt_knob("SPLIT_IN_PASS", gfx_replay_async() ? "1" : "0");
  static const char *const where[] = {"between passes", "(inside passes too)", "(inside passes too in the B blocks)"};
  rt_log("vk: replay command buffer split every %d draws %s, parts of at least %d us%s", split_n,
         where[split_in_pass >= 0 && split_in_pass <= 2 ? split_in_pass : 0], us > 0 ? us : 0,
         split_n == 0 ? " (off)" : "");
}

// 1 for a knob that is on now (2: only in the B blocks).
int knob_now(int k) { return k == 1 || (k == 2 && rt_ab()); }

}  // namespace

void split_settings_forget(void) { split_n = -1; }

void split_part_begin(VkExec *ex) {
  part_start = ex->recorded;
  split_draws = 0;
  part_t0 = split_clock();
}

i32 split_part_start(void) { return part_start; }

int split_due(VkExec *ex) {
  split_draws++;
  if (split_n < 0) split_read();
  if (split_n == 0 || split_draws < split_n) return 0;
  if (!knob_now(split_on)) return 0;
  if (ex->in_pass && !knob_now(split_in_pass)) return 0;
  // The A/B block is asked only when the two minimums differ.
  const i64 min_ns = split_ns_b != split_ns && rt_ab() ? split_ns_b : split_ns;
  if (min_ns > 0 && (i64)(split_clock() - part_t0) < min_ns) return 0;
  split_draws = 0;
  return 1;
}

void maybe_split(VkExec *ex) {
  const int timing = op_timing > 0;
  const u64 t0 = timing ? op_ticks() : 0;
  if (split_due(ex) && ex->recorded != part_start) {
    const int reopen = ex->in_pass;
    if (reopen) {
      split_ending = 1;
      vk_exec_pass_end(ex);
      split_ending = 0;
      n_in_pass++;
    }
    ex->cb = vk_sync_split();
    part_start = ex->recorded;
    part_t0 = split_clock();
    ex->dirty = VK_EXEC_DIRTY_ALL;
    vk_exec_draw_new_cb();
    n_parts++;
    if (reopen) vk_exec_pass_begin(ex);
  }
  if (timing) op_time_add(OPX_SPLIT, op_ticks() - t0);
}
