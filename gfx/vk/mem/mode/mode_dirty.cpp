// The dirty census of the import mode: how much of the CPU-visible pools the GPU binds the CPU
// rewrites between submissions (eager), since the pool was last counted as bound (lazy), and
// what is bound for the first time (first); per memory class, logged every 60 frames.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "gfx/qgx/api/qgx_api_core.h"
#include "gfx/vk/mem/mirror/vk_mirror.h"
#include "gfx/vk/mem/mode/vk_mode.h"
#include "gfx/vk/mem/mode/vk_mode_int.h"
#include "gfx/vk/mem/pool/vk_pool_int.h"
#include "gfx/vk/mem/wgen/vk_wgen.h"
#include "platform/plat_clock.h"

namespace {

// Recording threads mark the pools they bind through vk_mem_bound_note. At each submission
// vk_mem_dirty_submit collects the marked import pools, stamps their newly written pages with a
// fresh generation and counts pages by comparing stamps. The result goes into a per-frame
// accumulator, which dirty_frame folds into a window and prints. run_lock guards the pool list and
// the generation, dirty_lock the figures; the two are never held together. Within a run the order
// is run_lock, the shared vk_pool_lock, then gen_lock.
constexpr u64 kPage = 4096, kRunGap = 1048576, kUnsynced = ~0ull;
constexpr int kWin = 60;
constexpr double kMiB = 1048576.0;

// Both ends round outwards to whole pages: lo 0x1800 with size 0x1000 covers 0x1000 to 0x3000.
u64 page_lo(const PoolRec *r) { return r->lo & ~(kPage - 1); }
u64 page_hi(const PoolRec *r) { return (r->lo + r->size + kPage - 1) & ~(kPage - 1); }

struct DirtyAcc {
  // Bytes, indexed by dc_class: 0 cached, 1 uncached, 2 other.
  u64 eager[3], lazy[3], first[3];
  u64 submits, queries, scan_ns, sub_max, frames;
};

void acc_add(DirtyAcc *a, const DirtyAcc &b) {
  for (int c = 0; c < 3; c++) {
    a->eager[c] += b.eager[c];
    a->lazy[c] += b.lazy[c];
    a->first[c] += b.first[c];
  }
  a->submits += b.submits;
  a->queries += b.queries;
  a->scan_ns += b.scan_ns;
  a->frames += b.frames;
  // sub_max is the largest eager total of a single submission, so it is merged as a maximum and
  // not summed.
  if (b.sub_max > a->sub_max) a->sub_max = b.sub_max;
}

std::atomic<int> forced{-1};
std::atomic<u32> dirty_sub;  // the census submission; skips 0
// Bound notes come from the recording threads without a lock.
std::atomic<u64> ever_n[3], ever_bytes[3], first_pending[3];

// One census run at a time (the submissions are serialised already; this makes it checkable).
PlatMutex run_lock;
// The array is kept between runs and reallocated only when it is too small.
PoolRec **dlist GUARDED_BY(run_lock);
int dcap GUARDED_BY(run_lock);
// The generation of the previous run; a page with a higher stamp was written since then.
u64 dirty_gen GUARDED_BY(run_lock);

PlatMutex dirty_lock;
DirtyAcc dfr GUARDED_BY(dirty_lock), dwin GUARDED_BY(dirty_lock);
u32 dwin_kib[kWin][3] GUARDED_BY(dirty_lock);
u64 live_n[3] GUARDED_BY(dirty_lock), live_bytes[3] GUARDED_BY(dirty_lock);
u64 ever_snap_n[3] GUARDED_BY(dirty_lock), ever_snap_bytes[3] GUARDED_BY(dirty_lock);
u64 live_untracked GUARDED_BY(dirty_lock);

int census_on(void) {
  // A negative value follows the setting, 0 and above override it; active mirrors switch the
  // census off in either case.
  int f = forced.load(std::memory_order_relaxed);
  return (f >= 0 ? f : vk_dirty_census) && !vk_mirror_on;
}

// Called by dirty_count while the census run holds gen_lock.
const u64 *stamp_of(u64 page) REQUIRES_SHARED(gen_lock) { return gen_slot(page, 0); }

// The import records ever bound, in index (address) order.
int collect(void) REQUIRES(run_lock) REQUIRES_SHARED(vk_pool_lock) {
  int n = 0;
  for (i32 i = 0; i < vk_pool_index.n; i++) {
    PoolRec *r = (PoolRec *)vk_pool_index.e[i].buf;
    // bufbound is not cleared by the census, so a pool bound once stays in the list even when
    // later submissions do not use it.
    if (!r || r->kind != POOL_IMPORT || !std::atomic_ref<u8>(r->bufbound).load(std::memory_order_relaxed)) continue;
    if (n == dcap) {
      int cap = 2 * vk_pool_index.n > n + 1 ? 2 * vk_pool_index.n : n + 16;
      void *p = realloc(dlist, (size_t)cap * sizeof *dlist);
      if (!p) rt_fatal("vk: out of memory for the dirty census");
      dlist = (PoolRec **)p;
      dcap = cap;
    }
    dlist[n++] = r;
  }
  return n;
}

// Stamps the written pages of the listed records with g; the queries made.
u64 stamp_runs(int n, u64 g) REQUIRES(run_lock) REQUIRES(gen_lock) {
  u64 queries = 0;
  for (int i = 0; i < n;) {
    u64 lo, hi;
    // Nearby records share one query. If it fails, each record of the run is asked on its own, so
    // one bad range does not make its neighbours untracked: a failed run of three costs four
    // queries.
    int k = dirty_run(dlist, n, i, &lo, &hi);
    queries++;
    int ok = query_stamp(lo, hi, g);
    for (int j = i; j < i + k; j++) {
      PoolRec *r = dlist[j];
      // Cleared first, so the mark reflects this run and not an earlier failure.
      r->untracked = 0;
      if (ok) continue;
      queries++;
      if (!query_stamp(page_lo(r), page_hi(r), g)) r->untracked = 1;
    }
    i += k;
  }
  return queries;
}

}  // namespace

int dc_class(const PoolRec *r) {
  int c = rec_class(r);
  return c == VK_MCLS_HOST_CACHED ? 0 : c == VK_MCLS_HOST_UNC ? 1 : 2;
}

int dirty_run(PoolRec *const *list, int n, int first, u64 *lo, u64 *hi) {
  *lo = page_lo(list[first]);
  *hi = page_hi(list[first]);
  int k = 1;
  // Needs the list in address order. Pools at 0 to 4 MiB and 4.5 to 6 MiB form one run, as the gap
  // is within 1 MiB; one starting at 8 MiB begins the next. A pool nested in an earlier one must
  // not pull hi back, hence the test below.
  while (first + k < n && page_lo(list[first + k]) <= *hi + kRunGap) {
    u64 h = page_hi(list[first + k]);
    if (h > *hi) *hi = h;
    k++;
  }
  return k;
}

void dirty_count(PoolRec *const *list, int n, u32 prev, u64 since, u64 g, DirtyStampFn stamp, DirtyCount *out) {
  // The end of the pages already counted, so overlapping pools do not count a page twice: after 0
  // to 0x3000, a pool at 0x2000 to 0x5000 starts at 0x3000.
  u64 covered = 0;
  for (int i = 0; i < n; i++) {
    PoolRec *r = list[i];
    const int c = dc_class(r);
    out->live_n[c]++;
    out->live_bytes[c] += r->size;
    std::atomic_ref<u64> synced(r->synced_gen);
    const u64 before = synced.load(std::memory_order_relaxed);
    // Newly bound since the last run. Its bytes are already in first_pending, so it only gets a
    // starting generation and counts as neither eager nor lazy.
    if (before == kUnsynced) {
      synced.store(g, std::memory_order_relaxed);
      if (r->untracked) out->untracked += r->size;
      continue;
    }
    // Whether the pool was bound for the submission being counted. Its generation moves on only
    // then, so writes made while it sat unbound add up until the next bind.
    const int flag = std::atomic_ref<u32>(r->bound_sub).load(std::memory_order_relaxed) == prev;
    if (flag) synced.store(g, std::memory_order_relaxed);
    if (r->untracked) {
      out->untracked += r->size;
      // Without usable stamps the whole size is reported as untracked and no page is scanned.
      continue;
    }
    const u64 hi = page_hi(r);
    u64 eager = 0, lazy = 0;
    for (u64 p = covered > page_lo(r) ? covered : page_lo(r); p < hi; p += kPage) {
      const u64 *s = stamp(p);
      const u64 v = s ? *s : 0;
      eager += v > since;
      // With before 5, since 7 and a page stamped 6, a bound pool counts the page as lazy but not
      // eager: it was written after the pool's last bind but before the last run.
      lazy += flag && v > before;
    }
    out->eager[c] += eager * kPage;
    out->lazy[c] += lazy * kPage;
    if (hi > covered) covered = hi;
  }
}

void vk_mem_bound_note(PoolRec *r) {
  const u32 s = dirty_sub.load(std::memory_order_relaxed);
  std::atomic_ref<u32> bound(r->bound_sub);
  // Repeated binds within one submission end here, after a single load.
  if (bound.load(std::memory_order_relaxed) == s) return;
  bound.store(s, std::memory_order_relaxed);
  std::atomic_ref<u8> ever(r->bufbound);
  if (ever.load(std::memory_order_relaxed)) return;
  // Makes the next dirty_count treat the record as bound for the first time.
  std::atomic_ref<u64>(r->synced_gen).store(kUnsynced, std::memory_order_relaxed);
  ever.store(1, std::memory_order_release);
  const int c = dc_class(r);
  // These totals only grow until dirty_reset, while the live figures are recounted from the index
  // by each run.
  ever_n[c].fetch_add(1, std::memory_order_relaxed);
  ever_bytes[c].fetch_add(r->size, std::memory_order_relaxed);
  first_pending[c].fetch_add(r->size, std::memory_order_relaxed);
}

void vk_mem_dirty_submit(void) {
  if (!census_on()) return;
  // Taken before the locks, so scan_ns includes the time spent waiting for them.
  const u64 t0 = plat_now_ns();
  plat_mutex_lock(&run_lock);
  const u32 prev = dirty_sub.load(std::memory_order_relaxed);
  // Advanced before the count, so binds noted from now on belong to the next submission, while
  // prev identifies those just recorded. After 0xffffffff comes 1.
  dirty_sub.store(prev + 1 ? prev + 1 : 1, std::memory_order_relaxed);
  plat_mutex_lock_shared(&vk_pool_lock);
  const int n = collect();
  // Exclusive because stamp_runs writes stamps, and held through dirty_count so that it reads the
  // same ones.
  gen_lock_x();
  const u64 g = gen_next();
  // Swapped before stamping: pages stamped with g then exceed since and count as eager in this
  // run.
  const u64 since = dirty_gen;
  dirty_gen = g;
  const u64 queries = stamp_runs(n, g);
  DirtyCount dc{};
  dirty_count(dlist, n, prev, since, g, stamp_of, &dc);
  plat_mutex_unlock(&gen_lock);
  plat_mutex_unlock_shared(&vk_pool_lock);
  plat_mutex_unlock(&run_lock);

  plat_mutex_lock(&dirty_lock);
  u64 total = 0;
  for (int c = 0; c < 3; c++) {
    // Live figures are replaced by each submission; the traffic figures below add up over the
    // frame.
    live_n[c] = dc.live_n[c];
    live_bytes[c] = dc.live_bytes[c];
    ever_snap_n[c] = ever_n[c].load(std::memory_order_relaxed);
    ever_snap_bytes[c] = ever_bytes[c].load(std::memory_order_relaxed);
    dfr.eager[c] += dc.eager[c];
    dfr.lazy[c] += dc.lazy[c];
    // The exchange takes the pending bytes out, so each first bind is counted in one frame only.
    dfr.first[c] += first_pending[c].exchange(0, std::memory_order_relaxed);
    total += dc.eager[c];
  }
  dfr.submits++;
  dfr.queries += queries;
  live_untracked = dc.untracked;
  if (total > dfr.sub_max) dfr.sub_max = total;
  dfr.scan_ns += plat_now_ns() - t0;
  plat_mutex_unlock(&dirty_lock);
}

void dirty_frame(u64 frame) {
  plat_mutex_lock(&dirty_lock);
  const u64 f = dwin.frames;
  // Frames past the sixtieth still enter the sums but get no entry in the per-frame list.
  if (f < kWin)
    for (int c = 0; c < 3; c++) dwin_kib[f][c] = (u32)(dfr.eager[c] / 1024);
  acc_add(&dwin, dfr);
  // The frame accumulator leaves its own frame count at 0, so the window is advanced here.
  dwin.frames = f + 1;
  dfr = DirtyAcc{};
  if (frame % 60 != 0) {
    plat_mutex_unlock(&dirty_lock);
    return;
  }
  // Everything is copied under the lock, so formatting and logging do not hold up submissions.
  const DirtyAcc w = dwin;
  u32 kib[kWin][3];
  memcpy(kib, dwin_kib, sizeof kib);
  const u64 untracked = live_untracked;
  u64 ln[3], lb[3], en[3], eb[3];
  for (int c = 0; c < 3; c++) {
    ln[c] = live_n[c];
    lb[c] = live_bytes[c];
    en[c] = ever_snap_n[c];
    eb[c] = ever_snap_bytes[c];
  }
  dwin = DirtyAcc{};
  plat_mutex_unlock(&dirty_lock);

  u64 fl[12];
  qgx_flush_stats(fl);
  // Twelve values laid out by kind, then class, then calls or bytes: kind 1, class 2, what 1 is (3
  // + 2) * 2 + 1 = 11, the last.
  auto flush = [&](int kind, int cls, int what) { return (double)fl[(kind * 3 + cls) * 2 + what]; };
  const double F = (double)(w.frames ? w.frames : 1), S = (double)w.submits;
  const double mf = kMiB * F;
  u64 eager_total = w.eager[0] + w.eager[1] + w.eager[2];
  rt_log("mem: dirty frame %llu: frames %llu submits_per_frame %.2f; per frame, cached/uncached/other: eager_mib "
         "%.3f/%.3f/%.3f lazy_mib %.3f/%.3f/%.3f first_mib %.3f/%.3f/%.3f flush_pool_calls %.1f/%.1f/%.1f "
         "flush_pool_mib %.3f/%.3f/%.3f flush_buf_calls %.1f/%.1f/%.1f flush_buf_mib %.3f/%.3f/%.3f; per submit: "
         "avg_mib %.3f max_mib %.3f; mirror: live_pools %llu/%llu/%llu live_mib %.1f/%.1f/%.1f ever_pools "
         "%llu/%llu/%llu ever_mib %.1f/%.1f/%.1f untracked_mib %.1f; cost: queries_per_frame %.1f "
         "scan_ms_per_frame %.3f",
         (unsigned long long)frame, (unsigned long long)w.frames, S / F, w.eager[0] / mf, w.eager[1] / mf,
         w.eager[2] / mf, w.lazy[0] / mf, w.lazy[1] / mf, w.lazy[2] / mf, w.first[0] / mf, w.first[1] / mf,
         w.first[2] / mf, flush(QGX_FLUSH_POOL, 0, QGX_FLUSH_CALLS) / F, flush(QGX_FLUSH_POOL, 1, QGX_FLUSH_CALLS) / F,
         flush(QGX_FLUSH_POOL, 2, QGX_FLUSH_CALLS) / F, flush(QGX_FLUSH_POOL, 0, QGX_FLUSH_BYTES) / mf,
         flush(QGX_FLUSH_POOL, 1, QGX_FLUSH_BYTES) / mf, flush(QGX_FLUSH_POOL, 2, QGX_FLUSH_BYTES) / mf,
         flush(QGX_FLUSH_BUFFER, 0, QGX_FLUSH_CALLS) / F, flush(QGX_FLUSH_BUFFER, 1, QGX_FLUSH_CALLS) / F,
         flush(QGX_FLUSH_BUFFER, 2, QGX_FLUSH_CALLS) / F, flush(QGX_FLUSH_BUFFER, 0, QGX_FLUSH_BYTES) / mf,
         flush(QGX_FLUSH_BUFFER, 1, QGX_FLUSH_BYTES) / mf, flush(QGX_FLUSH_BUFFER, 2, QGX_FLUSH_BYTES) / mf,
         S > 0 ? (double)eager_total / S / kMiB : 0.0, (double)w.sub_max / kMiB, (unsigned long long)ln[0],
         (unsigned long long)ln[1], (unsigned long long)ln[2], lb[0] / kMiB, lb[1] / kMiB, lb[2] / kMiB,
         (unsigned long long)en[0], (unsigned long long)en[1], (unsigned long long)en[2], eb[0] / kMiB, eb[1] / kMiB,
         eb[2] / kMiB, (double)untracked / kMiB, (double)w.queries / F, (double)w.scan_ns / 1e6 / F);
  char buf[2224];
  size_t len = (size_t)snprintf(buf, sizeof buf, "mem: dirty frames KiB cached/uncached/other:");
  const u64 shown = w.frames < kWin ? w.frames : kWin;
  for (u64 i = 0; i < shown && len + 1 < sizeof buf; i++) {
    int k = snprintf(buf + len, sizeof buf - len, " %u/%u/%u", kib[i][0], kib[i][1], kib[i][2]);
    if (k < 0) break;
    len += (size_t)k < sizeof buf - len ? (size_t)k : sizeof buf - len - 1;
  }
  rt_log("%s", buf);
}

void dirty_figures(DirtyFigures *out) {
  *out = DirtyFigures{};
  plat_mutex_lock(&dirty_lock);
  for (int c = 0; c < 3; c++) {
    out->eager[c] = dfr.eager[c];
    out->lazy[c] = dfr.lazy[c];
    out->first[c] = dfr.first[c];
    // Loaded, not exchanged, so reading the figures does not take bytes from the next submission.
    // The sums above cover the current frame alone.
    out->first_pending[c] = first_pending[c].load(std::memory_order_relaxed);
    out->ever_n[c] = ever_n[c].load(std::memory_order_relaxed);
    out->ever_bytes[c] = ever_bytes[c].load(std::memory_order_relaxed);
  }
  out->submits = dfr.submits;
  out->queries = dfr.queries;
  out->live_untracked = live_untracked;
  plat_mutex_unlock(&dirty_lock);
}

// The marks inside the pool records are left as they are. The two locks are taken one after the
// other, never nested.
void dirty_reset(void) {
  plat_mutex_lock(&dirty_lock);
  dfr = dwin = DirtyAcc{};
  memset(dwin_kib, 0, sizeof dwin_kib);
  for (int c = 0; c < 3; c++) {
    live_n[c] = live_bytes[c] = ever_snap_n[c] = ever_snap_bytes[c] = 0;
    ever_n[c].store(0);
    ever_bytes[c].store(0);
    first_pending[c].store(0);
  }
  live_untracked = 0;
  plat_mutex_unlock(&dirty_lock);
  plat_mutex_lock(&run_lock);
  dirty_sub.store(0);
  dirty_gen = 0;
  plat_mutex_unlock(&run_lock);
}

// Takes effect at the next submission; a negative value returns control to the setting.
void dirty_census_force(int on) { forced.store(on, std::memory_order_relaxed); }
