// The scheduling report every 120 frames (trace item sched): how busy the cores were, which
// threads ran, waited and were asked to yield, and where the render and the main thread waited.
// Collected under G, logged after it is released.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/base/host.h"
#include "core/boot/ldr.h"
#include "core/kernel/kern_diag.h"
#include "core/kernel/kern_diag_int.h"

// Totals of one report period, which collect copies and sets back to 0. pre_requested raises the
// request count; pre_released adds to the count, sum and maximum of the delays, in ns.
u64 g_pre_req, g_pre_n, g_pre_ns, g_pre_max, g_pre_stale;
u64 g_sync_calls, g_sync_blocks;

namespace {

constexpr u64 REPORT_FRAMES = 120;
constexpr int ROWS = 9;
constexpr int TOP_WAITS = 4;
const char *const kStateName[S_N] = {"off", "run", "core", "host", "sleep", "sync", "cv", "lock", "addr"};

// A thread's figures copied by value: once G is released the thread record may be freed, and
// log_report still needs them.
struct Row {
  u32 h, tid;
  int prio, render, main;
  u64 mask, entry, cpu;
  u64 st_ns[S_N];
  u64 nblk, npre;
  KernLatency lw, lg;
  u64 sl_n, sl_req, sl_act, sp_n, sp_ho, sp_site;
};

struct Report {
  u64 span, run_ns, core_ns;
  u64 pre_req, pre_n, pre_ns, pre_max, pre_stale, sync_calls, sync_blocks;
  int host_caller;
  int nrows;
  Row rows[ROWS];
  // Only the first nrw and nmw entries are valid. The Report is reused, so the rest may hold waits
  // of an earlier report.
  WaitRec rw[TOP_WAITS], mw[TOP_WAITS];
  int nrw, nmw, main_apart;
};

// Read and changed only by the per-frame hook's thread.
u64 s_last_ns, s_last_frame;
bool s_started;
// Only compared with the caller, not dereferenced here, so it may outlive the thread it names.
RtThread *s_render_seen;

// The ranking key for the report. Time spent waiting for a core counts too, so a thread starved of
// a core still ranks high.
u64 busy(const RtThread *t) {
  return __atomic_load_n(&t->st_ns[S_RUN], __ATOMIC_RELAXED) + __atomic_load_n(&t->st_ns[S_CORE], __ATOMIC_RELAXED) +
         __atomic_load_n(&t->st_ns[S_HOST], __ATOMIC_RELAXED);
}

void fill_row(Row *r, RtThread *t, int render) REQUIRES(G) {
  r->h = t->handle;
  r->tid = t->tid;
  r->prio = t->prio;
  r->render = render;
  r->main = t->is_main;
  r->mask = t->mask;
  r->entry = t->entry;
  for (int s = 0; s < S_N; ++s) r->st_ns[s] = __atomic_load_n(&t->st_ns[s], __ATOMIC_RELAXED);
  r->nblk = t->nblk;
  r->npre = t->npre;
  r->lw = t->lw;
  r->lg = t->lg;
  r->sl_n = t->sl_n;
  r->sl_req = t->sl_req;
  r->sl_act = t->sl_act;
  r->sp_n = t->sp_n;
  r->sp_ho = t->sp_ho;
  r->sp_site = t->sp_site;
  u64 cpu = plat_thread_cpu_ns(t->tid);
  // A reading below the stored one gives 0 instead of wrapping to a huge unsigned value.
  r->cpu = cpu >= t->cpu_last ? cpu - t->cpu_last : 0;
  t->cpu_last = cpu;
}

// Copies the used records, sorts them by falling time and returns how many it wrote to out, at
// most TOP_WAITS. Entries past that count are left as they were.
int top_waits(const WaitRec *tab, WaitRec *out) {
  int n = 0;
  WaitRec sorted[WAIT_ROWS];
  for (int i = 0; i < WAIT_ROWS; ++i)
    if (tab[i].ns) sorted[n++] = tab[i];
  // Insertion sort: stable, and nothing allocated under G.
  for (int i = 1; i < n; ++i)
    for (int j = i; j > 0 && sorted[j].ns > sorted[j - 1].ns; --j) std::swap(sorted[j], sorted[j - 1]);
  n = std::min(n, TOP_WAITS);
  std::copy(sorted, sorted + n, out);
  return n;
}

// Leaves pre_since alone, so that a yield request still open at the report is measured in full by
// pre_released. sp_site stays as well, but is logged only when sp_n is not 0.
void clear_thread(RtThread *t) REQUIRES(G) {
  for (u64 &v : t->st_ns) __atomic_store_n(&v, 0, __ATOMIC_RELAXED);
  t->nblk = t->npre = 0;
  t->lw = t->lg = KernLatency{};
  t->sl_n = t->sl_req = t->sl_act = 0;
  t->sp_n = t->sp_ho = 0;
}

// Collects one report and resets the counters; false on the first call (no span yet).
bool collect(Report *rep, u64 now) REQUIRES(G) {
  RtThread *me = tcur();
  // The calling thread is taken for the render thread. When it changes, the waits gathered for the
  // previous one are dropped, so that one report does not mix two threads.
  if (me != s_render_seen) memset(g_rw, 0, sizeof g_rw);
  s_render_seen = me;
  g_render = me;
  bool report = s_started;
  rep->span = s_started ? now - s_last_ns : 0;
  // Must come before st_ns is ranked, summed or cleared below: a state that a thread is still in
  // has no end time yet.
  for (RtThread *t = g_all; t; t = t->all) acct_close(t, load_i(&t->st), now);
  if (report) {
    rep->host_caller = me == nullptr;
    // The busiest threads in falling order; one of the ROWS rows is kept for the caller.
    RtThread *top[ROWS - 1] = {};
    int ntop = 0;
    for (RtThread *t = g_all; t; t = t->all) {
      if (t == me) continue;
      // While there is room the thread is appended. With all 8 places taken, at is 8: the thread
      // must be busier than top[7], replaces it, and then moves up past less busy ones.
      int at = ntop < ROWS - 1 ? ntop++ : ROWS - 1;
      if (at == ROWS - 1) {
        if (busy(t) <= busy(top[ROWS - 2])) continue;
        at = ROWS - 2;
      }
      top[at] = t;
      for (; at > 0 && busy(top[at]) > busy(top[at - 1]); --at) std::swap(top[at], top[at - 1]);
    }
    rep->nrows = 0;
    if (me) fill_row(&rep->rows[rep->nrows++], me, 1);
    for (int i = 0; i < ntop; ++i) fill_row(&rep->rows[rep->nrows++], top[i], 0);
    rep->run_ns = rep->core_ns = 0;
    // Sums over all threads, not only those with a row, since run_ns divided by the span is the
    // average number of busy cores: 3 s of running in a 2 s span gives 1.50.
    for (RtThread *t = g_all; t; t = t->all) {
      rep->run_ns += __atomic_load_n(&t->st_ns[S_RUN], __ATOMIC_RELAXED);
      rep->core_ns += __atomic_load_n(&t->st_ns[S_CORE], __ATOMIC_RELAXED);
    }
    rep->nrw = top_waits(g_rw, rep->rw);
    // When the main thread is the caller, its waits are already in rw and a second table would
    // repeat them.
    rep->main_apart = g_main && g_main != me;
    rep->nmw = rep->main_apart ? top_waits(g_mw, rep->mw) : 0;
    rep->pre_req = g_pre_req;
    rep->pre_n = g_pre_n;
    rep->pre_ns = g_pre_ns;
    rep->pre_max = g_pre_max;
    rep->pre_stale = g_pre_stale;
    rep->sync_calls = g_sync_calls;
    rep->sync_blocks = g_sync_blocks;
  } else {
    // Without this base the first report would charge a thread with CPU time from before the span.
    for (RtThread *t = g_all; t; t = t->all) t->cpu_last = plat_thread_cpu_ns(t->tid);
  }
  // Done on the first call too, so that nothing counted before the base enters the first report.
  for (RtThread *t = g_all; t; t = t->all) clear_thread(t);
  memset(g_rw, 0, sizeof g_rw);
  memset(g_mw, 0, sizeof g_mw);
  g_pre_req = g_pre_n = g_pre_ns = g_pre_max = g_pre_stale = 0;
  g_sync_calls = g_sync_blocks = 0;
  s_started = true;
  s_last_ns = now;
  return report;
}

double pct(u64 ns, u64 span) { return span ? 100.0 * (double)ns / (double)span : 0; }
double avg_us(const KernLatency &l) { return l.n ? (double)l.ns / (double)l.n / 1e3 : 0; }

void log_report(const Report &r, u64 frame) {
  double s = (double)r.span / 1e9;
  rt_log("sched: frame %llu: %.2f s, cores busy %.2f of %d, core wait %.2f thread-s, preempt req %llu released %llu "
         "avg %.2f ms max %.2f ms, WaitSynchronization %llu calls %llu blocks, stale preempt %llu%s",
         (unsigned long long)frame, s, r.span ? (double)r.run_ns / (double)r.span : 0, KERN_CORES,
         (double)r.core_ns / 1e9, (unsigned long long)r.pre_req, (unsigned long long)r.pre_n,
         r.pre_n ? (double)r.pre_ns / (double)r.pre_n / 1e6 : 0, (double)r.pre_max / 1e6,
         (unsigned long long)r.sync_calls, (unsigned long long)r.sync_blocks, (unsigned long long)r.pre_stale,
         r.host_caller ? " (render thread is not a guest thread)" : "");
  for (int i = 0; i < r.nrows; ++i) {
    const Row &w = r.rows[i];
    char shares[256];
    int at = 0;
    // Starts at S_RUN, so time in the off state is not shown. snprintf returns the untruncated
    // length, so the eight entries must fit: past the end of shares, the remaining size would
    // wrap.
    for (int st = S_RUN; st < S_N; ++st)
      at += snprintf(shares + at, sizeof shares - (size_t)at, " %s %.0f%%", kStateName[st], pct(w.st_ns[st], r.span));
    char entry[160];
    const char *what = w.main && !w.entry ? "main" : ldr_describe(w.entry, entry, sizeof entry);
    rt_log("sched: %s%#x p%d m%llx%s cpu %.0f%% blocks %llu preempted %llu (%s)", w.render ? "render " : "", w.h,
           w.prio, (unsigned long long)w.mask, shares, pct(w.cpu, r.span), (unsigned long long)w.nblk,
           (unsigned long long)w.npre, what);
    rt_log("sched:   %#x wake to run avg %.1f us max %.0f us (%llu), core grant to run avg %.1f us max %.0f us (%llu), "
           "sleep %llu asked avg %.1f us took avg %.1f us",
           w.h, avg_us(w.lw), (double)w.lw.max / 1e3, (unsigned long long)w.lw.n, avg_us(w.lg),
           (double)w.lg.max / 1e3, (unsigned long long)w.lg.n, (unsigned long long)w.sl_n,
           w.sl_n ? (double)w.sl_req / (double)w.sl_n / 1e3 : 0, w.sl_n ? (double)w.sl_act / (double)w.sl_n / 1e3 : 0);
    if (w.sp_n) {
      char site[160];
      rt_log("sched:   %#x spin wait passes %llu, core handoffs %llu, last at %s", w.h, (unsigned long long)w.sp_n,
             (unsigned long long)w.sp_ho, ldr_describe(w.sp_site, site, sizeof site));
    }
  }
  // Pass 0 prints the render thread's waits, pass 1 the main thread's; nmw is 0 when both are one
  // thread.
  for (int which = 0; which < 2; ++which) {
    const WaitRec *tab = which ? r.mw : r.rw;
    int n = which ? r.nmw : r.nrw;
    for (int i = 0; i < n; ++i) {
      const WaitRec &w = tab[i];
      char by[32] = "";
      if (w.waker) snprintf(by, sizeof by, ", woken by %#x", w.waker);
      rt_log("sched: %s wait %d: %s on %s%#llx%s: %.1f%%", which ? "main" : "render", i + 1,
             w.st >= 0 && w.st < S_N ? kStateName[w.st] : "?", w.st == S_HOST ? "exe+" : "",
             (unsigned long long)w.obj, by, pct(w.ns, r.span));
    }
  }
}

}  // namespace

// Called with G held; o is the thread asked to yield, and its delay runs from here.
void pre_requested(RtThread *o) {
  g_held();
  o->pre_since = kern_now_ns();
  ++g_pre_req;
}

void pre_released(RtThread *t) {
  // Must run while preempt is still set: a core given up without a request has no delay to
  // measure.
  if (!load_i(&t->preempt) || !t->pre_since) return;
  ++t->npre;
  u64 d = kern_now_ns() - t->pre_since;
  ++g_pre_n;
  g_pre_ns += d;
  if (d > g_pre_max) g_pre_max = d;
}

void sched_report_frame(u64 frame) {
  // The first call always passes and only sets the base. With the base at frame 10, frames up to
  // 129 return here and frame 130 reports.
  if (s_started && frame < s_last_frame + REPORT_FRAMES) return;
  s_last_frame = frame;
  static Report rep;  // only the per-frame hook's thread uses it
  plat_mutex_lock(&G);
  bool report = collect(&rep, kern_now_ns());
  plat_mutex_unlock(&G);
  if (report) log_report(rep, frame);
}

void sched_test_reset(void) {
  s_started = false;
  s_last_frame = 0;
  s_render_seen = nullptr;
}
