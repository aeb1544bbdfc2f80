// The write-watch line: what the queries cost per frame, and how freezing went.
#include "core/base/host.h"
#include "core/memory/memory.h"
#include "gfx/vk/mem/wgen/vk_wgen_int.h"

void ww_log(u64 frame) {
  // Counters are copied and zeroed under one hold, so no query is lost or counted twice between
  // two lines. Taking the lock directly leaves deferred stamps for the next gen_lock_x.
  plat_mutex_lock(&gen_lock);
  u64 calls = wgen.ww_calls, bytes = ww_bytes, ticks = wgen.ww_ticks;
  u64 dcalls = wgen.ww_dirty_calls, dticks = wgen.ww_dirty_ticks, pages = wgen.ww_pages;
  u64 refused = wgen.n_frz_refused;
  wgen.ww_calls = ww_bytes = wgen.ww_ticks = 0;
  wgen.ww_dirty_calls = wgen.ww_dirty_ticks = wgen.ww_pages = wgen.n_frz_refused = 0;
  // Signed, so a frame number that repeats or goes back gives zero or less, and the averages then
  // divide by 1.
  i64 frames = (i64)(frame - wgen.ww_last);
  wgen.ww_last = frame;
  plat_mutex_unlock(&gen_lock);
  // Tested after the reset, so counters do not pile up while tracing is off.
  if (!(rt_trace & RT_TRACE_PERF)) return;
  double f = frames > 0 ? (double)frames : 1.0;
  u64 frozen, freezes, fault_thaws, other_thaws;
  mem_freeze_stats(&frozen, &freezes, &fault_thaws, &other_thaws);
  // Ticks are nanoseconds, and frozen counts regions of 2 MiB: 3 regions print as 6 MiB.
  rt_log("mem: write-watch frame %llu: per frame, every consumer: %.1f queries over %.1f MiB, %.3f ms "
         "(%.1f found %.0f written pages, %.3f ms); frozen %.0f MiB; since the last line: freezes %llu, "
         "thaws by a write %llu, by a file read or mapping change %llu, refused %llu",
         (unsigned long long)frame, (double)calls / f, (double)bytes / f / (1 << 20), (double)ticks / f / 1e6,
         (double)dcalls / f, (double)pages / f, (double)dticks / f / 1e6, (double)frozen * 2.0,
         (unsigned long long)freezes, (unsigned long long)fault_thaws, (unsigned long long)other_thaws,
         (unsigned long long)refused);
}
