// The sampler thread: every millisecond it stops each thread it samples in turn (a signal whose
// handler waits while the sampler reads the registers and copies the stack), counts where the
// thread was and, from the copy, what called it. Nothing here allocates while a thread waits.
#include "core/base/cfg_world.h"
#include "core/base/host.h"
#include "core/diag/prof_sampler_run_int.h"
#include "platform/plat_clock.h"
#include "platform/plat_file.h"
#include "platform/plat_thread.h"

namespace {

// How long a thread may take to answer the stop; one that holds the signal back is skipped then,
// and afterwards at once while the signal stays on its way. A thread known to answer (it took a
// stop before) may just be waiting for a processor on a busy machine: it is given longer.
constexpr u64 STOP_WAIT_NS = 1000000;
constexpr u64 STOP_WAIT_ANSWERING_NS = 10000000;
// Stopping a thread costs it some processor time of its own (the handler runs on it): less than
// this since its last sample counts as not having run.
constexpr u64 IDLE_NS = 50000;
// A stop that took longer than this is kept as a stall for the slow-frame profiles.
constexpr u64 STALL_NS = 2000000;
constexpr u64 STACK_COPY = 64 * 1024;
constexpr u64 STACK_COPY_OUTSIDE = 8 * 1024;

ProfRun &R = prof_run;

u32 role_tid(u32 *v) { return __atomic_load_n(v, __ATOMIC_RELAXED); }

// Renews the thread list from the system's: known threads keep their slots, new ones start from
// zero, those gone are let go.
void renew() {
  static u32 ids[2048];
  const int n = plat_thread_ids(ids, 2048);
  if (n <= 0) return;
  for (int i = 0; i < R.n_threads; ++i) R.threads[i].seen = 0;
  for (int k = 0; k < n; ++k) {
    if (ids[k] == R.self_tid) continue;
    int i = 0;
    while (i < R.n_threads && R.threads[i].tid != ids[k]) ++i;
    if (i < R.n_threads) {
      R.threads[i].seen = 1;
      continue;
    }
    if (R.n_threads >= PROF_THREADS) continue;
    PlatIntr *h = plat_intr_of(ids[k]);
    if (!h) continue;  // a thread that cannot be had is left out
    ProfThread &t = R.threads[R.n_threads++];
    t = ProfThread{};
    t.tid = ids[k];
    t.h = h;
    t.seen = 1;
  }
  int w = 0;
  for (int i = 0; i < R.n_threads; ++i) {
    if (R.threads[i].seen) {
      if (w != i) R.threads[w] = R.threads[i];
      ++w;
    } else {
      plat_intr_free(R.threads[i].h);
    }
  }
  R.n_threads = w;
}

void ring_put(u64 t, u32 tid, const u64 *rip, u32 depth) {
  ProfSample &s = R.ring[R.ring_n % PROF_RING];
  s.t = t;
  s.tid = tid;
  s.depth = depth;
  __builtin_memcpy(s.rip, rip, depth * sizeof *rip);
  ++R.ring_n;
}

void stall_put(u64 t, u32 tid, const u64 *rip, u32 depth, u64 stop_ns) {
  ProfStall &st = R.stalls[R.stall_n % PROF_STALLS];
  if (depth > PROF_DEPTH - 1) depth = PROF_DEPTH - 1;
  st.s.t = t;
  st.s.tid = tid;
  st.s.depth = depth;
  __builtin_memcpy(st.s.rip, rip, depth * sizeof *rip);
  st.stop_ns = stop_ns;
  ++R.stall_n;
}

bool in_exe(u64 a) { return a >= R.exe_lo && a < R.exe_hi; }

void sample(ProfThread &th, u32 role, u64 t) {
  const bool slow = R.cfg.slow_ns != 0;
  if (slow && th.depth) {
    const u64 cpu = plat_thread_cpu_ns(th.tid);
    if (cpu >= th.cycles && cpu - th.cycles < IDLE_NS) {
      ring_put(t, th.tid, th.last, th.depth);  // it has not run: its last stack still holds
      return;
    }
  }
  if (plat_intr_pending(th.h)) {  // it has not taken the last stop yet
    th.was_late = 1;
    return;
  }
  if (th.was_late) th.answers = 1;  // the late signal reached it: it does not hold it back
  th.was_late = 0;
  const u64 t0 = kern_now_ns();
  PlatIntrRegs r;
  if (!plat_intr_stop_regs(th.h, th.answers ? STOP_WAIT_ANSWERING_NS : STOP_WAIT_NS, &r)) return;
  th.answers = 1;
  const u64 stop_ns = kern_now_ns() - t0;
  u64 got = 0;
  if (R.cfg.chains) {
    const u64 want = slow && !in_exe(r.rip) ? STACK_COPY_OUTSIDE : STACK_COPY;
    got = plat_mem_read_upto(r.rsp, R.stk, want);
  }
  (void)plat_intr_resume(th.h, 0);

  prof_count_rip(&R.tab, prof_key(role, r.rip));
  u64 st[PROF_DEPTH];
  u32 depth = 1;
  st[0] = r.rip;
  if (got) {
    depth = prof_walk(r.rip, r.rsp, r.rbp, R.stk, got, st);
    prof_count_stack(&R.tab, st, depth);
  }
  if (slow) {
    ring_put(t, th.tid, st, depth);
    if (stop_ns > STALL_NS) stall_put(t0, th.tid, st, depth, stop_ns);
    th.cycles = plat_thread_cpu_ns(th.tid);
    th.depth = depth;
    __builtin_memcpy(th.last, st, depth * sizeof *st);
  }
  ++R.tab.total;
  prof_shared.samples.store(R.tab.total, std::memory_order_relaxed);
  ++th.n;
  if (in_exe(r.rip)) ++th.in_exe;
}

void sample_all(u64 t) {
  const u32 main = role_tid(&prof_main_tid), render = role_tid(&prof_render_tid),
            replay = role_tid(&prof_replay_tid);
  for (int i = 0; i < R.n_threads; ++i) {
    ProfThread &th = R.threads[i];
    // A game whose main thread also presents has its samples under the main role.
    u32 role = PROF_ROLE_OTHER;
    if (th.tid == main) role = PROF_ROLE_MAIN;
    else if (th.tid == render) role = PROF_ROLE_RENDER;
    else if (th.tid == replay) role = PROF_ROLE_REPLAY;
    if (R.cfg.only_render && role != PROF_ROLE_RENDER) continue;
    if (R.cfg.only_main && role != PROF_ROLE_MAIN) continue;
    if (R.cfg.only_replay && role != PROF_ROLE_REPLAY) continue;
    if (R.cfg.only_roles && role == PROF_ROLE_OTHER) continue;
    sample(th, role, t);
  }
}

bool window_open() {
  if (R.cfg.frames_set) {
    const u64 f = prof_shared.cur_frame.load(std::memory_order_relaxed);
    if (f < R.cfg.frame_lo || f >= R.cfg.frame_hi) return false;
  }
  if (R.cfg.world_set) {
    const i64 w = cfg_world_us();
    if (w < R.cfg.world_lo || w >= R.cfg.world_hi) return false;
  }
  return true;
}

void slow_request() {
  const u64 hi = prof_shared.dump_hi.load(std::memory_order_acquire);
  if (!hi) return;
  if (R.slow_files < PROF_SLOW_FILES) {
    ProfSlowIn in{};
    in.frame = prof_shared.dump_frame.load(std::memory_order_relaxed);
    in.lo = prof_shared.dump_lo.load(std::memory_order_relaxed);
    in.hi = hi;
    in.interval_ns = prof_shared.dump_d.load(std::memory_order_relaxed);
    in.main_tid = role_tid(&prof_main_tid);
    in.render_tid = role_tid(&prof_render_tid);
    in.replay_tid = role_tid(&prof_replay_tid);
    in.ring = R.ring;
    in.ring_n = R.ring_n;
    in.stalls = R.stalls;
    in.stall_n = R.stall_n;
    ProfText text;
    prof_file_slow(&text, R.base, &in);
    char path[1100];
    snprintf(path, sizeof path, "%s.f%llu", R.cfg.out_path, (unsigned long long)in.frame);
    if (plat_file_write(path, text.s.data(), text.s.size())) {
      ++R.slow_files;
      rt_log("prof: slow frame %llu (%.1f ms) -> %s", (unsigned long long)in.frame, (double)in.interval_ns / 1e6,
             path);
    } else {
      rt_log("prof: cannot write %s", path);
    }
  }
  prof_shared.dump_hi.exchange(0, std::memory_order_acq_rel);
}

}  // namespace

void prof_sampler_main(void *) {
  plat_thread_priority(PLAT_PRIO_TIME_CRITICAL);
  u64 next = kern_now_ns();
  for (u64 tick = 0; !prof_shared.stop.load(std::memory_order_acquire); ++tick) {
    next += PROF_PERIOD_NS;
    const u64 now = kern_now_ns();
    if (next > now)
      plat_wait_ns(next - now);
    else
      next = now;  // late: the next tick is a period from now, not a burst to catch up
    if (prof_shared.stop.load(std::memory_order_acquire)) break;
    if (tick % 64 == 0) renew();
    slow_request();
    if (window_open()) sample_all(kern_now_ns());
  }
}
