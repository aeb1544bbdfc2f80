// Events and counter reports written into guest memory when the command buffer completes, the
// ring of reports still pending, report groups whose timestamps move to the GPU's end, and the
// decisions of conditional rendering.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/qgx/api/qgx_submit.h"
#include "gfx/vk/exec/xfer/xfer_int.h"
#include "gfx/vk/mem/mode/vk_mode.h"

// Guards the ring, its head and group_cur, and also refs and last of the groups, which both
// report_counter and counter_cb use.
PlatMutex pending_lock;
// While it is set on a thread, signal_event and report_counter return at once there, so no event
// write or ring entry is queued.
thread_local int again;

namespace {

struct Pending {
  u64 addr, fence;
  int unknown;
};
Pending pending[256] GUARDED_BY(pending_lock);
u32 pending_head GUARDED_BY(pending_lock);

// One group gathers the moved reports of one fence: refs counts the callbacks still to run, and
// last is the highest timestamp among them, the one that lands on the GPU's end.
struct ReportGroup {
  u64 fence, last;
  u32 refs;
};
ReportGroup *group_cur GUARDED_BY(pending_lock);

struct ReportCb {
  u64 addr, ts;
  ReportGroup *g;
  int at_submit;
};

struct EventWrite {
  u32 *val;
  u32 mode, value;
};

// KZV_REPORT_GPU_END: 0 off, 1 on, 2 in the B blocks; -1 unread.
std::atomic<int> gpu_end{-1};
int cond_trace = -1;
thread_local const VkCondPlanned *cond_use;
thread_local int cond_nuse, cond_at;

int at_submit(void) { return xfer_seams.at_submit ? xfer_seams.at_submit() : qgx_report_at_submit(); }

int gpu_end_knob(void) {
  int k = gpu_end.load(std::memory_order_relaxed);
  if (k >= 0) return k;
  k = rt_knob("REPORT_GPU_END", "1");
  // exchange returns the old value, so of several threads racing here only the first sees -1 and
  // logs.
  if (gpu_end.exchange(k) < 0)
    rt_log("vk: timestamp reports moved to their GPU end at the fence %s (KZV_REPORT_GPU_END)",
           k == 0 ? "off" : k == 1 ? "on" : "in the B blocks");
  return k;
}

void write_report(u64 addr, u64 value, u64 ts) {
  u64 *w = (u64 *)(uintptr_t)addr;
  w[0] = value;
  w[1] = ts;
}

void event_cb(void *arg) {
  EventWrite *e = static_cast<EventWrite *>(arg);
  if (e->mode == 1)
    __atomic_fetch_add(e->val, e->value, __ATOMIC_SEQ_CST);
  else
    __atomic_store_n(e->val, e->value, __ATOMIC_SEQ_CST);
  free(e);
}

void counter_cb(void *arg) {
  ReportCb *r = static_cast<ReportCb *>(arg);
  const u64 now = x_now();
  if (!r->at_submit) {
    write_report(r->addr, 0, now);
    free(r);
    return;
  }
  ReportGroup *g = r->g;
  if (g) {
    plat_mutex_lock(&pending_lock);
    // The last callback clears group_cur before the group is freed, or a later report_counter
    // would read freed memory.
    const bool last = --g->refs == 0;
    if (last && group_cur == g) group_cur = nullptr;
    const int k = gpu_end_knob();
    const bool on = k == 1 || (k == 2 && rt_ab());
    u64 *ts = (u64 *)(uintptr_t)(r->addr + 8);
    // The shift keeps the spacing inside a group and never passes now: with stamps 100 and 130,
    // last is 130, and at a now of 500 they become 470 and 500. A word that no longer holds the
    // recorded stamp has been rewritten since and is left alone.
    if (on && g->last < now && __atomic_load_n(ts, __ATOMIC_RELAXED) == r->ts)
      __atomic_store_n(ts, now + r->ts - g->last, __ATOMIC_RELAXED);
    plat_mutex_unlock(&pending_lock);
    if (last) free(g);
  }
  free(r);
}

// The value of one counter for a decision: kinds as cond_eval gives them.
u64 counter_value(u64 addr, int *kind) {
  int unknown = 0;
  // The ring is asked before memory, because until the fence is done the word in memory may still
  // be the old one.
  if (pending_find(addr, &unknown)) {
    *kind = unknown ? 3 : 2;
    return 0;
  }
  VkMemSpan sp{};
  if (!in_tex_window(addr) && addr && x_resolve(addr, 8, &sp)) {
    vk_mem_count(sp.cls, VK_MUSE_CPU_READ, 8);
    *kind = 1;
    return __atomic_load_n((const u64 *)(uintptr_t)addr, __ATOMIC_RELAXED);
  }
  *kind = 0;
  return 0;
}

// Mode 0 renders when the values are equal, any other mode when they differ: 0 and 5 give 0 in
// mode 0 and 1 in mode 1.
int decide(int mode, u64 x, u64 y) { return (x != y) != (mode == 0); }

}  // namespace

void pending_add(u64 addr, u64 fence, int unknown) {
  plat_mutex_lock(&pending_lock);
  // The 257th report overwrites the oldest slot. The mask stays right when the unsigned head
  // wraps, as 256 divides its range.
  pending[pending_head++ & 255] = Pending{addr, fence, unknown};
  plat_mutex_unlock(&pending_lock);
}

int pending_find(u64 addr, int *unknown) {
  const u64 done = x_fence_done();
  int found = 0;
  plat_mutex_lock(&pending_lock);
  // Newest first, so that of two pending reports to one address the later decides; with the head
  // at 3 the slots go 2, 1, 0, 255 and on. A fence at or below done counts as written, so the
  // caller reads memory instead.
  for (u32 k = 0; k < 256 && !found; k++) {
    const Pending &e = pending[(pending_head - 1 - k) & 255];
    if (e.fence && e.addr == addr && e.fence > done) {
      *unknown = e.unknown;
      found = 1;
    }
  }
  plat_mutex_unlock(&pending_lock);
  return found;
}

void signal_event(VkExec *ex, const p_signal_event *p) {
  if (again || !p->val) return;
  EventWrite *e = static_cast<EventWrite *>(x_alloc(sizeof(EventWrite)));
  *e = EventWrite{p->val, p->mode, p->value};
  x_completion(ex->fence, event_cb, e);
}

void report_counter(VkExec *ex, const p_report_counter *p) {
  if (again) return;
  const bool sp = p->type == CTR_SAMPLES_PASSED && oq_ready();
  if (in_tex_window(p->addr)) {
    if (sp) oq_report(ex, 0, 0);
    return;
  }
  VkMemSpan span{};
  if (!x_resolve(p->addr, 16, &span)) {
    // A game address outside every pool: nothing can be written there for the GPU.
    xfer_warn(W_BUFFER, "counter report at %#llx is in no memory pool: skipped", (unsigned long long)p->addr);
    if (sp) oq_report(ex, 0, 0);
    return;
  }
  vk_mem_count(span.cls, VK_MUSE_GPU_WRITE, 16);
  // A sample count is not known while the GPU still works on it, so the entry is marked unknown
  // and cond_eval renders; other pending counters are taken as 0.
  pending_add(p->addr, ex->fence, sp ? 1 : 0);
  if (sp) {
    oq_report(ex, p->addr, 1);
    return;
  }
  ReportCb *r = static_cast<ReportCb *>(x_alloc(sizeof(ReportCb)));
  *r = ReportCb{p->addr, 0, nullptr, at_submit()};
  if (r->at_submit && gpu_end_knob()) {
    r->ts = __atomic_load_n((const u64 *)(uintptr_t)(p->addr + 8), __ATOMIC_RELAXED);
    plat_mutex_lock(&pending_lock);
    ReportGroup *g = group_cur;
    // A new fence starts a new group. The old one is then reachable only from its own callbacks,
    // the last of which frees it.
    if (!g || g->fence != ex->fence) {
      g = static_cast<ReportGroup *>(malloc(sizeof(ReportGroup)));
      if (!g) rt_fatal("vk: out of memory");
      *g = ReportGroup{ex->fence, 0, 0};
      group_cur = g;
    }
    g->refs++;
    if (r->ts > g->last) g->last = r->ts;
    r->g = g;
    plat_mutex_unlock(&pending_lock);
  }
  x_completion(ex->fence, counter_cb, r);
}

void reset_counter(VkExec *ex, const p_reset_counter *p) {
  if (p->type == CTR_SAMPLES_PASSED && oq_ready()) oq_reset_counter(ex);
}

// The second counter lies 16 bytes after the first, the size of one report. Unreadable or still
// unknown counters render whatever the mode.
int cond_eval(const p_render_cond *p, u64 *x, u64 *y, int *kx, int *ky) {
  *x = counter_value(p->addr, kx);
  *y = counter_value(p->addr + 16, ky);
  if (!*kx || !*ky) {
    xfer_warn(W_BUFFER, "conditional render counters at %#llx are not readable: rendering",
              (unsigned long long)p->addr);
    return 1;
  }
  if (*kx == 3 || *ky == 3) return 1;
  return decide(p->mode, *x, *y);
}

void render_cond(VkExec *ex, const p_render_cond *p) {
  ex->render_cond = *p;
  ex->has_render_cond = 1;
  if (cond_use) {
    // Plan entries are matched by the address of the payload, and the search resumes after the
    // last match, so ops must come in the plan's order. An entry whose on is neither 0 nor 1 falls
    // through to cond_eval.
    for (int i = cond_at; i < cond_nuse; i++) {
      if (cond_use[i].op != p) continue;
      cond_at = i + 1;
      if (cond_use[i].on == 0 || cond_use[i].on == 1) {
        ex->render_disabled = !cond_use[i].on;
        return;
      }
      break;
    }
  }
  u64 x = 0, y = 0;
  int kx = 0, ky = 0;
  const int on = cond_eval(p, &x, &y, &kx, &ky);
  if (cond_trace < 0) {
    const char *v = cfg_get("KZV_COND_TRACE");
    cond_trace = v && *v ? atoi(v) : 0;
  }
  if (cond_trace > 0) {
    cond_trace--;
    rt_log("cond: f%llu addr %#llx mode %d words %d %d x %llu y %llu -> %s",
           (unsigned long long)vk_exec_presented_frames(), (unsigned long long)p->addr, p->mode, kx, ky,
           (unsigned long long)x, (unsigned long long)y, on ? "render" : "skip");
  }
  ex->render_disabled = !on;
}

int vk_exec_xfer_state(VkExec *ex, u32 op, const void *payload) {
  if (op == OP_RENDER_ENABLE) {
    ex->render_disabled = ((const p_flag *)payload)->value == 0;
    return 1;
  }
  if (op == OP_RENDER_COND) {
    const p_render_cond *p = (const p_render_cond *)payload;
    ex->render_cond = *p;
    ex->has_render_cond = 1;
    u64 x, y;
    int kx, ky;
    ex->render_disabled = !cond_eval(p, &x, &y, &kx, &ky);
    return 1;
  }
  return 0;
}

void vk_exec_xfer_again(int on) { again = on; }

void vk_exec_cond_use(const VkCondPlanned *list, int n) {
  // The list is borrowed, so it must stay alive until it is replaced or cleared with null.
  cond_use = list;
  cond_nuse = list ? n : 0;
  cond_at = 0;
}

// Returns 1 to render, 0 to skip and -1 when op decides nothing. Reports are only noted in cp, for
// the conditions that follow.
int vk_exec_cond_plan(VkCondPlan *cp, u32 op, const void *payload) {
  if (op == OP_REPORT_COUNTER) {
    const p_report_counter *p = (const p_report_counter *)payload;
    VkMemSpan sp{};
    if (in_tex_window(p->addr) || !x_resolve(p->addr, 16, &sp)) return -1;
    if (cp->n == 256) {
      memmove(cp->addr, cp->addr + 1, 255 * sizeof cp->addr[0]);
      memmove(cp->unknown, cp->unknown + 1, 255);
      cp->n = 255;
    }
    cp->addr[cp->n] = p->addr;
    cp->unknown[cp->n] = p->type == CTR_SAMPLES_PASSED;
    cp->n++;
    return -1;
  }
  if (op != OP_RENDER_COND) return -1;
  const p_render_cond *p = (const p_render_cond *)payload;
  u64 v[2];
  for (int i = 0; i < 2; i++) {
    const u64 a = p->addr + 16 * (u64)i;
    int kind = -1;
    // A report planned earlier beats the ring and guest memory, since it will have replaced their
    // value by then; the newest one for the address is found first.
    for (int k = cp->n - 1; k >= 0 && kind < 0; k--)
      if (cp->addr[k] == a) kind = cp->unknown[k] ? 3 : 2, v[i] = 0;
    if (kind < 0) v[i] = counter_value(a, &kind);
    if (kind == 0 || kind == 3) return 1;
  }
  return decide(p->mode, v[0], v[1]);
}

void report_test_reset(void) {
  plat_mutex_lock(&pending_lock);
  memset(pending, 0, sizeof pending);
  pending_head = 0;
  group_cur = nullptr;
  plat_mutex_unlock(&pending_lock);
  gpu_end.store(-1);
  cond_trace = -1;
  again = 0;
  vk_exec_cond_use(nullptr, 0);
}
