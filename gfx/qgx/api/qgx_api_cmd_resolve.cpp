// The walk over a submitted stream that resolves what is read only at submit time.
#include <atomic>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/memory/mem_early.h"
#include "cpu/exports.h"
#include "gfx/qgx/api/qgx_api.h"
#include "gfx/qgx/api/qgx_api_cmd_int.h"
#include "gfx/qgx/api/qgx_api_cmd_prep.h"
#include "gfx/qgx/api/qgx_api_core.h"
#include "gfx/qgx/api/qgx_hooks.h"
#include "gfx/qgx/api/qgx_pool.h"
#include "gfx/qgx/api/qgx_submit.h"

u32 qgx_sub_waits;
u32 qgx_sub_events;
u32 qgx_sub_reports;
u32 qgx_sub_sp_reports;
u32 qgx_sub_ndst;
u64 qgx_sub_event_val[QGX_SUB_EVENTS_MAX];
QgxEarlyDst qgx_sub_dst[QGX_SUB_DST_MAX];

int prep_early_watch;
std::atomic<u64> prep_def_reads, prep_def_changed, prep_clones;

namespace {

constexpr int CALL_DEPTH_MAX = 16;
// A storage buffer is taken as written over at most its first 64 KiB; a texture-to-buffer copy
// over at most 4 MiB.
constexpr u64 SSBO_WATCH_MAX = 0x10000, T2B_WATCH_MAX = 0x400000;
// Reports closer together than this (in ticks) are paced 31 ticks apart in mode 2.
constexpr u64 PACE_WINDOW = 250000, PACE_STEP = 31;
// Deferred binds that read new handles are logged up to this many times.
constexpr u64 DEF_LOG_MAX = 6;
constexpr u64 COUNTER_SAMPLES_PASSED = 1;

std::atomic<int> report_mode{-1};
std::atomic<u64 (*)(void)> ticks_fn;
std::atomic<int> early_force{-1};
// Report pacing; preparations run one at a time (under the submit lock).
u64 pace_fast, pace_last;

void note_dst(u64 addr, u64 size, int kind) {
  if (!addr || !size || qgx_gpu_only(addr) || qgx_sub_ndst >= (u32)QGX_SUB_DST_MAX) return;
  qgx_sub_dst[qgx_sub_ndst++] = QgxEarlyDst{addr, size, kind};
}

// Bytes a texture-to-buffer copy of the region may write: 16 per texel at most, capped.
u64 t2b_bytes(const QGXcopyRegion &r) {
  const i64 f[3] = {r.depth > 1 ? r.depth : 1, r.width, r.height};
  u64 n = 16;
  for (i64 v : f) {
    if (v <= 0) return 0;
    n *= (u64)v;  // n <= 4 MiB and v < 2^31: no overflow
    if (n > T2B_WATCH_MAX) n = T2B_WATCH_MAX;
  }
  return n;
}

// The guest range this record's GPU work writes, if any.
void list_range(const op_hdr *h) {
  const void *pl = qgx_op_payload(h);
  switch (h->op) {
    case OP_REPORT_COUNTER: {
      const p_report_counter *p = (const p_report_counter *)pl;
      if (p->type == COUNTER_SAMPLES_PASSED || qgx_report_at_submit() == 0) note_dst(p->addr, 16, QGX_DST_REPORT);
      break;
    }
    case OP_COPY_B2B: {
      const p_copy_b2b *p = (const p_copy_b2b *)pl;
      note_dst(p->dst, p->size, QGX_DST_COPY);
      break;
    }
    case OP_UPDATE_UB: {
      const p_update_ub *p = (const p_update_ub *)pl;
      note_dst(p->dst, p->size, QGX_DST_UPDATE);
      break;
    }
    case OP_CLEAR_BUF: {
      const p_clear_buf *p = (const p_clear_buf *)pl;
      note_dst(p->addr, p->size, QGX_DST_FILL);
      break;
    }
    case OP_BIND_SSBO: {
      const p_bind_buf *p = (const p_bind_buf *)pl;
      note_dst(p->addr, p->size < SSBO_WATCH_MAX ? p->size : SSBO_WATCH_MAX, QGX_DST_SSBO);
      break;
    }
    case OP_COPY_T2B: {
      const p_copy_b2t *p = (const p_copy_b2t *)pl;
      note_dst(p->src, t2b_bytes(p->r), QGX_DST_T2B);
      break;
    }
    default:
      break;
  }
}

// A timestamp or statistics report written now, at the submit. Reports are GPU writes: their 16
// bytes must lie in a memory pool, checked before anything is written.
void write_report(u64 addr, int mode) {
  if (!qgx_pool_find(addr, 16))
    rt_fatal("qgx: QueueSubmitCommands: counter report at %#llx (16 bytes) is in no memory pool",
             (unsigned long long)addr);
  u64 (*fn)(void) = ticks_fn.load(std::memory_order_acquire);
  const u64 now = fn ? fn() : rt_ticks();
  u64 paced = now;
  if (pace_last && now - pace_last < PACE_WINDOW) paced = pace_fast + PACE_STEP;
  pace_fast = paced;
  pace_last = now;
  const u64 rep[2] = {0, mode == 2 ? paced : now};
  memcpy((void *)(uintptr_t)addr, rep, sizeof rep);
  qgx_guest_written(addr, 16);
}

// A deferred bind: the handles are read again from the game's array.
void read_deferred(p_bind_handles *p) {
  u64 now[32];
  // Read from where the game pointed when it recorded: checked now, at the submit.
  qgx_need_read("QueueSubmitCommands: deferred bind handles", p->src, (u64)p->n * sizeof(u64));
  memcpy(now, (const void *)(uintptr_t)p->src, (size_t)p->n * sizeof(u64));
  prep_def_reads.fetch_add(1, std::memory_order_relaxed);
  if (memcmp(now, p->h, (size_t)p->n * sizeof(u64)) == 0) return;
  const u64 changed = prep_def_changed.fetch_add(1, std::memory_order_relaxed) + 1;
  if (changed <= DEF_LOG_MAX && (rt_trace & RT_TRACE_GFX))
    rt_log("qgx: deferred bind read new handles at submit: stage %d slot %d, %#llx at record -> %#llx", p->stage,
           p->first, (unsigned long long)p->h[0], (unsigned long long)now[0]);
  memcpy(p->h, now, (size_t)p->n * sizeof(u64));
}

// Indirect draw arguments without a count buffer are copied at submit, when readable.
int snap_indirect(p_draw_idx_ind *p) {
  if (p->count || !p->ind || qgx_gpu_only(p->ind) || p->ind % 4) return 0;
  const size_t len = p->itype < 0 ? 16 : 20;
  qgx_need_read("QueueSubmitCommands: indirect draw arguments", p->ind, len);
  memcpy(p->snap, (const void *)(uintptr_t)p->ind, len);
  p->snapped = 1;
  return 1;
}

}  // namespace

int qgx_report_at_submit(void) {
  int m = report_mode.load(std::memory_order_acquire);
  if (m >= 0) return m;
  const char *v = cfg_get("KZV_REPORT_AT_SUBMIT");
  m = v && strcmp(v, "2") == 0 ? 2 : rt_knob("REPORT_AT_SUBMIT", "1");
  int undecided = -1;
  if (!report_mode.compare_exchange_strong(undecided, m, std::memory_order_acq_rel)) return undecided;
  rt_log("qgx: timestamp reports written %s (KZV_REPORT_AT_SUBMIT=%d)", m ? "at the submit" : "at the fence", m);
  return m;
}

u64 prep_begin(void) {
  qgx_sub_waits = qgx_sub_events = qgx_sub_reports = qgx_sub_sp_reports = qgx_sub_ndst = 0;
  memset(qgx_sub_event_val, 0, sizeof qgx_sub_event_val);
  const int force = early_force.load(std::memory_order_acquire);
  prep_early_watch = force >= 0 ? force : mem_early_on();
  return qgx_submit_count_raise();
}

int resolve_deferred(u8 *p, int depth) {
  int nd = 0;
  for (;;) {
    op_hdr *h = (op_hdr *)p;
    if (h->size < 8 || h->size % 8 || h->op >= OP_COUNT_)
      rt_fatal("qgx: corrupt recording at %p while resolving deferred binds (op %u size %u)", (void *)h, h->op, h->size);
    if (h->op == OP_END) return nd;
    if (prep_early_watch) list_range(h);
    void *pl = qgx_op_payload(h);
    switch (h->op) {
      case OP_JUMP:
        p = (u8 *)(uintptr_t)((const p_jump *)pl)->target;
        continue;
      case OP_CALL:
        if (depth >= CALL_DEPTH_MAX) rt_fatal("qgx: deferred bind resolution: call depth over 16");
        nd += resolve_deferred((u8 *)(uintptr_t)((const p_jump *)pl)->target, depth + 1);
        break;
      case OP_SIGNAL_EVENT:
        if (qgx_sub_events < (u32)QGX_SUB_EVENTS_MAX)
          qgx_sub_event_val[qgx_sub_events] = (u64)(uintptr_t)((const p_signal_event *)pl)->val;
        qgx_sub_events++;
        break;
      case OP_WAIT_EVENT:
        qgx_sub_waits++;
        break;
      case OP_REPORT_COUNTER: {
        const p_report_counter *r = (const p_report_counter *)pl;
        if (r->type == COUNTER_SAMPLES_PASSED) {
          qgx_sub_sp_reports++;
          break;
        }
        qgx_sub_reports++;
        const int mode = qgx_report_at_submit();
        if (mode && r->addr && !qgx_gpu_only(r->addr)) write_report(r->addr, mode);
        break;
      }
      case OP_BIND_TEX:
      case OP_BIND_SAMP:
      case OP_BIND_IMG: {
        p_bind_handles *b = (p_bind_handles *)pl;
        if (b->src && b->n >= 1 && b->n <= 32) {
          read_deferred(b);
          nd++;
        }
        break;
      }
      case OP_DRAW_IDX_IND:
        nd += snap_indirect((p_draw_idx_ind *)pl);
        break;
      default:
        break;
    }
    p += h->size;
  }
}

// ---- Test hooks ----

QgxPrepStats qgx_prep_stats(void) {
  return QgxPrepStats{prep_def_reads.load(std::memory_order_relaxed), prep_def_changed.load(std::memory_order_relaxed),
                      prep_clones.load(std::memory_order_relaxed)};
}

void qgx_prep_reset(int mode) {
  prep_def_reads = 0;
  prep_def_changed = 0;
  prep_clones = 0;
  report_mode.store(mode, std::memory_order_release);
  pace_fast = pace_last = 0;
}

void qgx_prep_set_ticks(u64 (*fn)(void)) { ticks_fn.store(fn, std::memory_order_release); }
void qgx_prep_set_early_watch(int on) { early_force.store(on, std::memory_order_release); }

int qgx_prep_resolve(u64 handle) { return resolve_deferred((u8 *)(uintptr_t)handle, 0); }
