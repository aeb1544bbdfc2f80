// QueueSubmitCommands: preparation, the back end's submit (or a held submit when the queue
// ordering holds the work back), the early-read watch of what the work writes, the event words'
// fences and the optional catch-up wait.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/memory/mem_early.h"
#include "cpu/cpu.h"
#include "cpu/hostfn.h"
#include "cpu/kern_link.h"
#include "gfx/qgx/api/qgx_api_core_sync.h"
#include "gfx/qgx/api/qgx_hooks.h"
#include "gfx/qgx/api/qgx_pool.h"
#include "gfx/qgx/api/qgx_submit.h"
#include "gfx/qgx/api/qgx_sync.h"
#include "gfx/qgx/api/qgx_sync_int.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/qgx/procs/qgx_procs.h"
#include "platform/plat_thread.h"

namespace {

constexpr int kStackHandles = 32;
constexpr u64 kSubmitLine = 1500;
constexpr u64 kCatchupWaitNs = 500000000;
// Catch-up mode bit: wait only for submits with samples-passed reports.
constexpr int kOnlyReports = 0x10;

// Serialises preparation (which fills shared per-submit results), the queue ordering, the back
// end's submit and the early-read registration, on both submit paths.
PlatMutex submit_lock;

// Submits since the last line of counts.
struct SubmitCounts {
  u64 submits, sp_submits, sp_reports, reports, events;
};
SubmitCounts counts GUARDED_BY(submit_lock);

std::atomic<int> catchup{-1};
std::atomic<int> catchup_ab{-1};

int decide_catchup(void) {
  const char *v = cfg_get("KZV_SUBMIT_CATCHUP");
  if (v && strcmp(v, "report") == 0) return 1 | kOnlyReports;
  return rt_knob("SUBMIT_CATCHUP", mem_early_waits() ? "0" : "1");
}
void announce_catchup(int m) {
  const int mode = m & 3;
  const char *suffix = (m & kOnlyReports) ? " when they report samples passed"
                       : mode == 0        ? ": off"
                       : mode == 2        ? " in the B blocks"
                                          : "";
  rt_log("qgx: submits wait for their replay and GPU work%s (KZV_SUBMIT_CATCHUP)", suffix);
}

// 1 when this submit waits for its work (before the other conditions); the A/B switches of
// mode 2 are logged as they are seen.
int catchup_now(int *only_reports) {
  const int m = qgx_knob_mode(&catchup, decide_catchup, announce_catchup);
  *only_reports = (m & kOnlyReports) != 0;
  const int mode = m & 3;
  if (mode != 2) return mode;
  const int ab = rt_ab();
  if (catchup_ab.exchange(ab) != ab)
    rt_log("indb: f%llu catchup %s", (unsigned long long)gfx_stats().frames, ab ? "on" : "off");
  return ab;
}

void early_wait(u64 fence, u64 timeout_ns) { (void)gfx_backend()->fence_wait(fence, timeout_ns); }
u64 early_queued(void) { return gfx_backend()->fence_queued(); }

// Watches what this submit's GPU work writes, as the preparation listed it, and empties the list.
void register_early(u64 fence) REQUIRES(submit_lock) {
  if (!qgx_sub_ndst) return;
  mem_early_set_done(early_done, early_wait, early_queued);
  const u32 n = qgx_sub_ndst < (u32)QGX_SUB_DST_MAX ? qgx_sub_ndst : (u32)QGX_SUB_DST_MAX;
  for (u32 i = 0; i < n; i++) mem_early_watch(qgx_sub_dst[i].addr, qgx_sub_dst[i].size, fence, qgx_sub_dst[i].kind);
  qgx_sub_ndst = 0;
}

void count_submit(void) REQUIRES(submit_lock) {
  counts.submits++;
  if (qgx_sub_sp_reports) counts.sp_submits++;
  counts.sp_reports += qgx_sub_sp_reports;
  counts.reports += qgx_sub_reports;
  counts.events += qgx_sub_events;
  if (counts.submits < kSubmitLine) return;
  rt_log("qgx: submits since the last line: 1500, %llu with samples-passed reports (%llu reports), %llu other "
         "reports, %llu event signals",
         (unsigned long long)counts.sp_submits, (unsigned long long)counts.sp_reports,
         (unsigned long long)counts.reports, (unsigned long long)counts.events);
  counts = {};
}

// What the rest of the submit needs of the preparation's results once the lock is let go.
struct Prepared {
  u32 sp_reports;
  int nwords;
  u64 words[QGX_SUB_EVENTS_MAX];
};

}  // namespace

void qgx_queue_submit(queue_t *q, int n, const u64 *handles) {
  if (n < 0 || (!handles && n != 0))
    rt_fatal("qgx: QueueSubmitCommands with %d handles at %p", n, (const void *)handles);
  qgx_need_read("QueueSubmitCommands: handle array", (u64)(uintptr_t)handles, (u64)n * sizeof(u64));
  int away = kern_core_away();
  const GfxBackend *b = gfx_backend();
  const int async = gfx_replay_async();
  u64 stack[kStackHandles];
  u64 *out = stack;
  if (async && n > kStackHandles) {
    out = (u64 *)malloc(sizeof(u64) * (size_t)n);
    if (!out) rt_fatal("qgx: out of memory (submit of %d handles)", n);
  }
  Prepared got;
  u64 fence;
  int held = 0;
  plat_mutex_lock(&submit_lock);
  q->submits++;
  const u64 before = qgx_submit_count();
  qgx_submit_handover_begin();
  if (async)
    qgx_submit_prepare_async(handles, out, n);
  else
    qgx_submit_prepare(handles, n);
  // The preparation counts the submit; one that does not (the default) leaves it to us.
  if (qgx_submit_count() == before) (void)qgx_submit_count_raise();
  FeSlot *fe = nullptr;
  if (async && b->submit_held && qgx_qorder_submit(q, out, n, &fe)) {
    void *slot = nullptr;
    fence = b->submit_held(&slot);
    // The fence is raised as soon as the back end has handed it out: a FenceSync on another
    // thread from now on covers this submit.
    qgx_fence_raise(fence);
    qgx_qorder_attach(fe, slot);
    held = 1;
  } else {
    fence = b->submit(async ? out : handles, n);
    qgx_fence_raise(fence);
  }
  qgx_submit_handover_end();
  register_early(fence);
  count_submit();
  got.sp_reports = qgx_sub_sp_reports;
  got.nwords = qgx_sub_events < (u32)QGX_SUB_EVENTS_MAX ? (int)qgx_sub_events : QGX_SUB_EVENTS_MAX;
  for (int i = 0; i < got.nwords; i++) got.words[i] = qgx_sub_event_val[i];
  plat_mutex_unlock(&submit_lock);
  if (out != stack) free(out);

  int only_reports = 0;
  const int wait = catchup_now(&only_reports);
  if (got.nwords) qgx_ev_fence_note(got.words, got.nwords, fence);
  if (wait && async && !held && (!only_reports || got.sp_reports)) (void)b->fence_wait(fence, kCatchupWaitNs);
  kern_core_back(&away);
}

int qgx_submit_lock_busy(void) {
  if (!plat_mutex_trylock(&submit_lock)) return 1;
  plat_mutex_unlock(&submit_lock);
  return 0;
}

void qgx_submit_state_reset(void) {
  plat_mutex_lock(&submit_lock);
  counts = {};
  plat_mutex_unlock(&submit_lock);
  catchup.store(-1);
  catchup_ab.store(-1);
}

void qgx_submit_read(QgxSyncCounters *out) {
  plat_mutex_lock(&submit_lock);
  out->submits = counts.submits;
  out->sp_submits = counts.sp_submits;
  out->sp_reports = counts.sp_reports;
  out->reports = counts.reports;
  out->events = counts.events;
  plat_mutex_unlock(&submit_lock);
}

// ---- Entry point ----

// QueueSubmitCommands(queue, count, handles).
static void qgx_impl_qgxQueueSubmitCommands(Cpu *c) {
  qgx_queue_submit(arg_p<queue_t>(c, 0), (int)(u32)arg_x(c, 1), arg_p<const u64>(c, 2));
}
QGX_ENTRY(qgxQueueSubmitCommands, qgx_impl_qgxQueueSubmitCommands);
