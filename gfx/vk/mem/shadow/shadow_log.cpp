// The shadow lines of the memory log: storage and syncs, time by step, merges and bases, and the
// lines of the write-back, capture, lazy-base and race code, each counter zeroed after its line.
#include "core/base/host.h"
#include "core/memory/mem_trap.h"
#include "gfx/vk/mem/mode/vk_mode.h"
#include "gfx/vk/mem/shadow/shadow_store_int.h"
#include "gfx/vk/mem/shadow/vk_merge.h"

namespace {
// Prints the shadow statistics as a series of log lines and starts a new counting interval after
// each. The whole report runs under shadow_lock, so no sync can add to a counter between its
// printing and its zeroing. Query counters live under gen_lock instead and are moved into a local
// copy first, which the first and last lines use. Lines for merging, races and hot pools depend on
// their modes.
constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kMs = 1e6;
typedef unsigned long long ull;

double mib(u64 b) { return (double)b / kMiB; }
double ms(u64 ns) { return (double)ns / kMs; }
}  // namespace

void shadow_log(u64 frame) {
  if (!shadow_on) return;
  plat_mutex_lock(&shadow_lock);
  // Completed write-backs whose bookkeeping was put off are settled first, so that the
  // written-back bytes and the pending count below include them. This needs shadow_lock held and
  // touch_lock free.
  sdone_drain();
  gen_lock_x();
  // Copying and zeroing under one hold of gen_lock loses no query; taking gen_lock inside
  // shadow_lock keeps the lock order.
  const ShadowQueryStats q = shq;
  shq = ShadowQueryStats{};
  plat_mutex_unlock(&gen_lock);

  i64 now = 0, trapped = 0, touched = 0, thawed = 0;
  mem_trap_stats(&now, &trapped, &touched, &thawed);
  // The trap figures count 4 KiB pages, so dividing by 256 gives MiB: 512 pages print as 2.0.
  rt_log("mem: shadow at frame %llu: %lld pools %.1f MiB; since the last: %llu pool syncs, %llu queries, %.1f MiB "
         "copied in (%llu untracked), %.1f MiB written back, %.2f ms, %d GPU writes pending; read traps: %llu pages "
         "now, %.1f MiB trapped, filled %.1f MiB on access and %.1f MiB by a thaw; %.1f MiB listed for a copy in "
         "with only a GPU write-back since",
         (ull)frame, (long long)shs.live_n, mib((u64)shs.live_bytes), (ull)shs.syncs, (ull)q.queries,
         mib(shs.copied), (ull)shs.untracked, mib(shs.wb_bytes), ms(shs.ticks), nspend, (ull)now,
         (double)trapped / 256.0, (double)touched / 256.0, (double)thawed / 256.0, mib(shs.gpu_only));
  // live_n and live_bytes are left alone: they describe the shadows alive now, not the interval.
  shs.syncs = shs.copied = shs.untracked = shs.wb_bytes = shs.ticks = shs.gpu_only = 0;

  rt_log("mem: shadow sync by step since the last line, ms: captures applied %.2f, queries %.2f, copies in %.2f, "
         "merge bases %.2f; waiting for shadow_lock %.2f; early syncs %.2f (%llu pools, in the steps above; %llu "
         "early bases)",
         ms(shs.t_cap), ms(shs.t_query), ms(shs.t_copy), ms(shs.t_base), ms(shs.t_lock), ms(shs.t_early),
         (ull)shs.early, (ull)shs.early_bases);
  shs.t_cap = shs.t_query = shs.t_copy = shs.t_base = shs.t_lock = shs.t_early = shs.early = shs.early_bases = 0;

  const int merging = merge_mode.load(std::memory_order_relaxed) != 0;
  // With merging off these counters are neither printed nor zeroed, so what they hold carries over
  // to the next line printed with merging on.
  if (merging) {
    rt_log("mem: shadow merge since the last line: %llu written ranges with a base (%.1f MiB), %llu over %llu MiB "
           "without, %.1f KiB merged in; the sync's own bases %.1f MiB held back by another part's write, %.1f by a "
           "pool the early thread had not synced, %.1f by none",
           (ull)shs.based, mib(shs.base_bytes), (ull)shs.nobase, (ull)(MERGE_BASE_MAX >> 20),
           (double)shs.merged / 1024.0, mib(shs.late[0]), mib(shs.late[1]), mib(shs.late[2]));
    shs.based = shs.base_bytes = shs.nobase = shs.merged = 0;
    shs.late[0] = shs.late[1] = shs.late[2] = 0;
  }
  lazy_log();
  // Splits the last figure of the merge line, late[2], by cause, in bytes like it.
  if (merging) {
    rt_log("mem: shadow bases by none, MiB: left by the early thread for a write over them gone by the sync %.1f (the "
           "same range's) and %.1f (another's); never seen, noted < 0.5 ms before the sync %.1f, < 2 ms %.1f, "
           "earlier %.1f",
           mib(shs.none[0]), mib(shs.none[1]), mib(shs.none[2]), mib(shs.none[3]), mib(shs.none[4]));
    for (u64 &v : shs.none) v = 0;
  }
  cap_log();
  merge_census_log();
  if (race_on.load(std::memory_order_relaxed) > 0) race_log(frame);
  // Reads the copy q because shq was already zeroed above; with the mode off, the interval's hot
  // counts are dropped.
  if (hot_mode.load(std::memory_order_relaxed))
    rt_log("mem: hot shadow pools since the last line: %llu syncs without protecting, %llu written pages copied",
           (ull)q.hot_syncs, (ull)q.hot_pages);
  plat_mutex_unlock(&shadow_lock);
}
