// Core-wait diagnostics: every wait for a virtual core is classified by what kept the core (an
// owner running game code, an owner in host code, no worse owner at all, or none left to ask),
// split at the moment the owner was asked to yield, and booked per class, per owner and per
// frame; long waits are sampled once by stopping the owner for an instant. Off unless
// KZV_CORE_DIAG is set, and then every kernel path pays one flag test.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/boot/ldr.h"
#include "core/kernel/kern_ap_int.h"
#include "core/kernel/kern_diag.h"
#include "core/kernel/kern_diag_int.h"
#include "cpu/exports.h"
#include "cpu/kern_link.h"

// Follows each core wait from queueing to grant and turns it into log lines. A waiter is stamped
// by dg_wait_start and classed by dg_class0, while dg_kicked and kern_host_left stamp the owner
// asked to yield. When that owner gives up its core, dg_put moves its stamps into g_dg_rel and
// dg_grant copies them to the waiter, so dg_done can split the wait and book it. The per-frame
// hook takes the sums and clears them under G, then logs with G released. g_diag stays -1 until
// diag_init decides on 0 or 1.
std::atomic<int> g_diag{-1};

namespace {

constexpr int DG_LINES_MAX = 400;
constexpr int DG_SAMPLES_MAX = 600;
// Compared with >, so a part of exactly 2 ms (2000000 ns) is already logged.
constexpr u64 DG_LINE_NS = 1999999;        // a game or host part above this is logged
constexpr u64 DG_LONG_FRAME_NS = 25000000;
constexpr u64 DG_LONG_GAME_NS = 1000000;
constexpr int DG_WINDOW = 60;
constexpr int AP_SUMMARY = 600;
constexpr int DG_TOP_OWNERS = 6;
constexpr u64 dg_edge[DG_BUCKETS - 1] = {50000, 250000, 1000000, 2000000, 4000000, 8000000, 16000000};

// A row is keyed by handle and class together, and ns == 0 marks it free. prio is the one seen at
// the row's first booking.
struct DgOwner {
  u32 h;
  int prio, cls;
  u64 ns;
};

// ns holds split times, so one wait can add to several classes. n and hist count each wait once,
// under its largest part, so ns[c] / n[c] is not the mean length of a wait in class c.
struct DgWindow {
  u64 ns[DG_N], n[DG_N], hist[DG_N][DG_BUCKETS];
  DgOwner own[DG_OWNERS];
  u64 long_frames, long_game_frames;
};

DgWindow g_dgw GUARDED_BY(G);
// Sums for the current frame: g_dgf over all threads, g_dgfr for the render thread alone. The hook
// clears both each frame, whether or not it logs them.
u64 g_dgf[DG_N] GUARDED_BY(G), g_dgfr[DG_N] GUARDED_BY(G);
RtThread *g_dg_render GUARDED_BY(G);  // the thread of the per-frame hook
int g_dg_lines GUARDED_BY(G), g_dg_samples GUARDED_BY(G);
// One slot serves all cores, so a grant has to follow its put before G is released, or another
// thread's put could overwrite the record.
DgRel g_dg_rel GUARDED_BY(G);               // from core_put to the thread it grants the core
u64 g_dg_sync36 GUARDED_BY(G), g_dg_sync36_set GUARDED_BY(G);  // counters at the last window

u64 load_u64(const u64 *p) { return __atomic_load_n(p, __ATOMIC_RELAXED); }
void store_u64(u64 *p, u64 v) { __atomic_store_n(p, v, __ATOMIC_RELAXED); }

// Writes a line with G released: the log may block, and nothing here needs G across it.
void log_outside_g(const char *line) REQUIRES(G) {
  // Other threads may change anything G guards while the line is written. Callers therefore build
  // the text and finish their bookkeeping first, and must not rely on earlier reads afterwards.
  plat_mutex_unlock(&G);
  rt_log("%s", line);
  plat_mutex_lock(&G);
}

const char *describe(u64 a, char *buf, size_t cap) {
  if (!a) return "-";
  return ldr_describe(a, buf, cap);
}

// Rows fill from the front and are freed only with the whole window, so the first free row proves
// the pair is new. When all 32 are taken, a new pair is dropped here, though its time still counts
// in the class sums.
void book_owner(u32 h, int prio, int cls, u64 ns) REQUIRES(G) {
  if (!ns) return;
  for (DgOwner &o : g_dgw.own) {
    if (o.ns && (o.h != h || o.cls != cls)) continue;
    if (!o.ns) o = DgOwner{h, prio, cls, 0};
    o.ns += ns;
    return;
  }
}

double ms(u64 ns) { return (double)ns / 1e6; }

}  // namespace

const char *dg_name(int cls) {
  static const char *const names[DG_N] = {"game", "host", "eq", "nocore"};
  return cls >= 0 && cls < DG_N ? names[cls] : "?";
}

// An edge belongs to the bucket above it: 49999 ns gives 0, 50000 ns gives 1, and 20 ms passes all
// seven edges and gives 7.
int dg_bucket(u64 ns) {
  int b = 0;
  while (b < DG_BUCKETS - 1 && ns >= dg_edge[b]) ++b;
  return b;
}

// Unset, empty and exactly "0" mean off; any other text, even "00", means on.
void diag_init(void) {
  if (g_diag.load(std::memory_order_acquire) >= 0) return;
  const char *v = cfg_get("KZV_CORE_DIAG");
  int on = v && v[0] && !(v[0] == '0' && v[1] == 0) ? 1 : 0;
  // Owners must count their host-call depth before any wait reads it.
  if (on) kern_host_track = 1;
  int expect = -1;
  // Callers may race to this point; the exchange from -1 succeeds for one of them, so the decision
  // is stored and logged once.
  if (g_diag.compare_exchange_strong(expect, on, std::memory_order_acq_rel) && on) {
    rt_log("core-diag: on (KZV_CORE_DIAG)");
  }
}

// Clearing dg_rel keeps a wait that ends without a grant from being booked against the release
// that ended an earlier one.
void dg_wait_start(RtThread *t) {
  t->dg_since = kern_now_ns();
  t->dg_sampled = 0;
  t->dg_rel = DgRel{};
}

// Needs t->target as the yield requests left it. The owner's host-call depth is read at this
// moment, so the class describes the start of the wait and is not updated if the owner moves
// between game and host code.
int dg_class0(const RtThread *t, bool worse_owner) {
  if (const RtThread *o = t->target) return load_i(&o->host_depth) > 0 ? DG_HOST : DG_GAME;
  return worse_owner ? DG_NOCORE : DG_EQ;
}

bool dg_wants_sample(const RtThread *t) {
  return !t->dg_sampled && (t->dg_cls == DG_GAME || t->dg_cls == DG_HOST);
}

void dg_sample(RtThread *t) {
  // Past the cap the wait is marked as sampled, so dg_wants_sample turns false and the wait loop
  // stops waking up for it.
  if (g_dg_samples >= DG_SAMPLES_MAX) {
    t->dg_sampled = 1;
    return;
  }
  RtThread *o = t->target;
  // An owner without an interruption handle, or one being interrupted, is tried again later.
  if (!o || !o->hthr || o->ap_pending || o->cur_core < 0) return;
  u64 rip = 0, rsp = 0;
  if (!plat_intr_stop(o->hthr, &rip, &rsp)) return;
  // The owner is frozen here and may hold any host lock, such as the allocator's. Only plain loads
  // are done until it is resumed; module lookup, formatting and logging would risk a deadlock
  // before that.
  int depth = load_i(&o->host_depth);
  u64 lr = o->cur ? load_u64(&o->cur->x[30]) : 0;
  bool resumed = plat_intr_resume(o->hthr, 0);
  t->dg_sampled = 1;
  ++g_dg_samples;
  char mod[128] = "?", where[160];
  uintptr_t base = 0;
  if (!plat_module_of((uintptr_t)rip, mod, sizeof mod, &base)) {
    // With no module found, base 0 makes the line print the full address after the "?".
    snprintf(mod, sizeof mod, "?");
    base = 0;
  }
  char line[512];
  snprintf(line, sizeof line,
           "core-diag: sample owner %#x p%d depth %d rip %s+%#llx, last svc %#x, guest lr %s (waiter %#x p%d, %s, "
           "%.2f ms)%s",
           o->handle, o->prio, depth, mod, (unsigned long long)(rip - base), __atomic_load_n(&o->dg_svc, __ATOMIC_RELAXED),
           describe(lr, where, sizeof where), t->handle, t->prio, depth > 0 ? "host" : "game",
           ms(kern_now_ns() - t->dg_since), resumed ? "" : "; the owner could not be resumed");
  log_outside_g(line);
}

// Records whether the owner was inside a host call when asked. A zero dg_host_end means it has not
// been seen leaving that call yet.
void dg_kicked(RtThread *o) {
  __atomic_store_n(&o->dg_host_kick, load_i(&o->host_depth) > 0 ? 1 : 0, __ATOMIC_RELAXED);
  store_u64(&o->dg_host_end, 0);
  store_u64(&o->dg_kick, kern_now_ns());
}

void dg_unkick(RtThread *t) {
  store_u64(&t->dg_kick, 0);
  __atomic_store_n(&t->dg_host_kick, 0, __ATOMIC_RELAXED);
  store_u64(&t->dg_host_end, 0);
}

void dg_where(RtThread *t) {
  if (!t->cur) return;
  t->dg_pc = t->cur->pc;
  t->dg_lr = t->cur->x[30];
}

void dg_put(RtThread *t) {
  g_dg_rel = DgRel{load_u64(&t->dg_kick), load_u64(&t->dg_host_end), t->dg_pc, t->dg_lr,
                   __atomic_load_n(&t->dg_host_kick, __ATOMIC_RELAXED), load_i(&t->preempt), t->prio, t->handle};
  // Cleared after the copy, so that the owner's next turn on a core starts without an old request.
  dg_unkick(t);
}

void dg_grant(RtThread *t) { t->dg_rel = g_dg_rel; }

void kern_host_left(RtThread *o) {
  if (!dg_on() || !load_u64(&o->dg_kick) || !__atomic_load_n(&o->dg_host_kick, __ATOMIC_RELAXED)) return;
  u64 zero = 0;
  u64 now = kern_now_ns();
  // The exchange succeeds only from zero, so the first exit after the request is kept and later
  // host calls do not move it.
  __atomic_compare_exchange_n(&o->dg_host_end, &zero, now, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
}

// Example: a wait first classed host, asked to yield after 1 ms, with the owner leaving host code
// at 3 ms and the core granted at 4 ms. Host gets 1 + 2 ms and game 1 ms, so the wait is counted
// under host, in bucket 5 for its 4 ms total.
void dg_done(RtThread *t) {
  u64 now = kern_now_ns();
  u64 since = t->dg_since;
  u64 total = now > since ? now - since : 0;
  const DgRel &rel = t->dg_rel;
  u64 part[DG_N] = {};
  u32 oh;
  int oprio;
  if (rel.pre && rel.kick) {
    // The request may predate this wait if it was made for another waiter; it then counts from the
    // wait's start. The max keeps the upper bound from falling below the lower one, which
    // std::clamp requires.
    u64 kick = std::clamp(rel.kick, since, std::max(since, now));
    part[t->dg_cls] += kick - since;
    // Time from the request to end is host time and the rest game time. For an owner asked in game
    // code, end stays at the request, so the whole remainder is game.
    u64 end = kick;
    if (rel.host) {
      // An owner asked inside host code that was never seen leaving it gave the core up from
      // there: the whole remainder is host time, not game time.
      end = rel.host_end == 0 ? now : rel.host_end > kick && rel.host_end <= now ? rel.host_end : kick;
    }
    part[DG_HOST] += end - kick;
    part[DG_GAME] += now - end;
    oh = rel.h;
    oprio = rel.prio;
  } else {
    // Without a release that answered a request there is no point to split at, so the whole wait
    // goes to its first class. The blame falls on the owner asked, or else on the thread that
    // released the core.
    part[t->dg_cls] += total;
    oh = t->target ? t->target->handle : rel.h;
    oprio = t->target ? t->target->prio : rel.prio;
  }
  // The comparison is strict, so a tie goes to the lower class number and a wait of zero length
  // counts as game.
  int dom = 0;
  for (int c = 0; c < DG_N; ++c) {
    g_dgw.ns[c] += part[c];
    g_dgf[c] += part[c];
    if (t == g_dg_render) g_dgfr[c] += part[c];
    if (oh) book_owner(oh, oprio, c, part[c]);
    if (part[c] > part[dom]) dom = c;
  }
  ++g_dgw.n[dom];
  ++g_dgw.hist[dom][dg_bucket(total)];
  bool log = g_dg_lines < DG_LINES_MAX && (part[DG_GAME] > DG_LINE_NS || part[DG_HOST] > DG_LINE_NS);
  char line[512] = "";
  if (log) {
    ++g_dg_lines;
    char pc[160], lr[160];
    snprintf(line, sizeof line,
             "core-diag: wait %.2f ms (game %.2f host %.2f): %#x p%d mask %llx; released by %#x p%d%s at %s lr %s",
             ms(total), ms(part[DG_GAME]), ms(part[DG_HOST]), t->handle, t->prio, (unsigned long long)t->mask, rel.h,
             rel.prio, rel.pre ? " (preempted)" : "", describe(rel.pc, pc, sizeof pc), describe(rel.lr, lr, sizeof lr));
  }
  // rel refers to t->dg_rel, so this reset has to come after the line is formatted, and before G
  // is released for logging.
  t->target = nullptr;
  t->dg_rel = DgRel{};
  if (log) log_outside_g(line);
}

void kern_core_diag_frame(u64 frame, u64 interval_ns) {
  // This summary does not depend on KZV_CORE_DIAG. Frame 0 is excluded because 0 % 600 is 0 too.
  if (frame && frame % AP_SUMMARY == 0 && ap_on()) {
    ApCounters a;
    ap_counters(&a);
    rt_log("kernel: frame %llu: asynchronous preemption: %llu interrupted, %llu cores given up there; refused: %llu "
           "in a host call, %llu outside game code, %llu preemption disabled, %llu failed; %llu waits ended in the "
           "first spin; SVC 0x36 %llu",
           (unsigned long long)frame, (unsigned long long)a.sent, (unsigned long long)a.taken,
           (unsigned long long)a.host, (unsigned long long)a.pc, (unsigned long long)a.deferred,
           (unsigned long long)a.fail, (unsigned long long)a.spin_ok,
           (unsigned long long)g_sync36.load(std::memory_order_relaxed));
  }
  if (!dg_on()) return;
  u64 f[DG_N], fr[DG_N];
  bool long_frame = interval_ns > DG_LONG_FRAME_NS;
  // Windows end on the last frame of each 60: frame 59 closes 0-59 and frame 119 closes 60-119.
  bool window = frame >= DG_WINDOW - 1 && (frame + 1) % DG_WINDOW == 0;
  DgWindow w{};
  u64 s36 = 0, s36_set = 0;
  plat_mutex_lock(&G);
  g_dg_render = tcur();
  for (int c = 0; c < DG_N; ++c) {
    f[c] = g_dgf[c];
    fr[c] = g_dgfr[c];
    g_dgf[c] = g_dgfr[c] = 0;
  }
  if (long_frame) {
    ++g_dgw.long_frames;
    if (f[DG_GAME] > DG_LONG_GAME_NS) ++g_dgw.long_game_frames;
  }
  if (window) {
    w = g_dgw;
    g_dgw = DgWindow{};
    u64 a = g_sync36.load(std::memory_order_relaxed), b = g_sync36_set.load(std::memory_order_relaxed);
    // The SVC counters run on without being cleared, so a window's share is the difference from
    // the values kept at the last window.
    s36 = a - g_dg_sync36;
    s36_set = b - g_dg_sync36_set;
    g_dg_sync36 = a;
    g_dg_sync36_set = b;
  }
  plat_mutex_unlock(&G);
  if (long_frame) {
    rt_log("core-diag: frame %llu: %.1f ms; core wait game %.2f host %.2f eq %.2f nocore %.2f ms; render thread game "
           "%.2f host %.2f eq %.2f nocore %.2f ms",
           (unsigned long long)frame, ms(interval_ns), ms(f[0]), ms(f[1]), ms(f[2]), ms(f[3]), ms(fr[0]), ms(fr[1]),
           ms(fr[2]), ms(fr[3]));
  }
  if (!window) return;
  std::string text;
  for (int c = 0; c < DG_N; ++c) {
    char part[256];
    // Times are averaged over the 60 frames, so 120 ms of waiting prints as 2.000 ms/frame, while
    // the wait counts are window totals.
    snprintf(part, sizeof part, "%s%s %.3f ms/frame %llu waits [", c ? "; " : "", dg_name(c),
             ms(w.ns[c]) / DG_WINDOW, (unsigned long long)w.n[c]);
    text += part;
    for (int b = 0; b < DG_BUCKETS; ++b) {
      snprintf(part, sizeof part, "%s%llu", b ? " " : "", (unsigned long long)w.hist[c][b]);
      text += part;
    }
    text += "]";
  }
  rt_log("core-diag: frames %llu-%llu: %s; long frames %llu (game wait > 1 ms in %llu); SVC 0x36 %llu (flag set %llu)",
         (unsigned long long)(frame - (DG_WINDOW - 1)), (unsigned long long)frame, text.c_str(),
         (unsigned long long)w.long_frames, (unsigned long long)w.long_game_frames, (unsigned long long)s36,
         (unsigned long long)s36_set);
  // Moves the used rows to the front so that n counts them and the sort leaves out free ones. This
  // works on the local copy, so G is not needed.
  DgOwner *end = std::remove_if(w.own, w.own + DG_OWNERS, [](const DgOwner &o) { return o.ns == 0; });
  int n = (int)(end - w.own);
  std::sort(w.own, end, [](const DgOwner &a, const DgOwner &b) { return a.ns > b.ns; });
  std::string owners;
  for (int i = 0; i < n && i < DG_TOP_OWNERS; ++i) {
    char part[96];
    snprintf(part, sizeof part, " %#x p%d %s %.3f;", w.own[i].h, w.own[i].prio, dg_name(w.own[i].cls),
             ms(w.own[i].ns) / DG_WINDOW);
    owners += part;
  }
  rt_log("core-diag: owners (ms/frame):%s", owners.c_str());
}

void dg_test_reset(void) {
  g_diag.store(-1, std::memory_order_relaxed);
  plat_mutex_lock(&G);
  g_dgw = DgWindow{};
  for (int c = 0; c < DG_N; ++c) g_dgf[c] = g_dgfr[c] = 0;
  g_dg_lines = g_dg_samples = 0;
  // The counters themselves are not reset; taking their present values keeps earlier calls out of
  // the next window.
  g_dg_sync36 = g_sync36.load(std::memory_order_relaxed);
  g_dg_sync36_set = g_sync36_set.load(std::memory_order_relaxed);
  plat_mutex_unlock(&G);
}

int dg_test_samples(void) {
  plat_mutex_lock(&G);
  int n = g_dg_samples;
  plat_mutex_unlock(&G);
  return n;
}

// Copies the running sums without clearing them, so the window goes on as before.
void dg_test_window(u64 ns[DG_N], u64 n[DG_N]) {
  plat_mutex_lock(&G);
  for (int c = 0; c < DG_N; ++c) {
    ns[c] = g_dgw.ns[c];
    n[c] = g_dgw.n[c];
  }
  plat_mutex_unlock(&G);
}
