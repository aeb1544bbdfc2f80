// The watch at every present and what others ask of it: the timed exit, the scripted commands,
// nodes that stopped updating, the world clock, held input and probe windows.
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>

#include "core/base/ctl/ctl.h"
#include "core/base/host.h"
#include "core/diag/prof.h"
#include "core/diag/prof_int.h"
#include "core/diag/seqwatch.h"
#include "core/diag/seqwatch_int.h"
#include "core/diag/seqwatch_time_int.h"
#include "core/kernel/kern.h"
#include "cpu/fnprof.h"
#include "cpu/hostfn.h"
#include "platform/plat_clock.h"
#include "platform/plat_proc.h"

namespace {

using ull = unsigned long long;

// Does the watch's work at each present and answers what others ask of it. seqwatch_frame looks
// first at the timed exit, then at the scripted commands, then at nodes gone silent; the first two
// wait for window_end and window_frame, which until_point publishes, and the third ends once
// seq_on is cleared. The queries read atomics without taking seq_lock. Values set by tests, where
// present, replace the clock, the exit and some of the answers.
std::atomic<u64 (*)(void)> clock_fn{nullptr};
std::atomic<void (*)(int)> exit_fn{nullptr};
std::atomic<u64> movie_ends{0};
// Stand-ins set by tests of other components through prof_int.h.
std::atomic<i64> forced_us{LLONG_MIN};
// Here -1 means not forced, since the real answers are 0 and 1; forced_us needs LLONG_MIN because
// -1 is a real answer there.
std::atomic<int> forced_probe{-1};
std::atomic<int> forced_until{-1};

// KZV_SEQ_EXIT: the run ends the way a timed run and a closed window end it, save flush
// included.
void timed_exit(u64 frame, u64 now) {
  const u64 t0 = seqw.window_t0.load(std::memory_order_acquire);
  rt_log("seq: KZV_SEQ_EXIT: %.1f s after KZV_SEQ_UNTIL, frame %llu: exit", (double)(now - t0) / 1e9, (ull)frame);
  hostfn_time_window(frame);
  void (*test)(int) = exit_fn.load(std::memory_order_acquire);
  // A test that replaces the exit keeps its process: nothing is finished for it.
  if (!test) rt_exit_run();
  int code = 0;
  // A failed flush only changes the exit code: the reports are still written and the streams
  // flushed.
  if (kern_exit_flush && !kern_exit_flush()) {
    code = KERN_EXIT_SAVE_FAILED;
    rt_log("seq: the final save flush FAILED; the last saved progress may be lost; exiting with code %d", code);
  }
  prof_write();
  fflush(nullptr);
  if (test) return test(code);
  plat_exit(code);
}

}  // namespace

u64 seq_now_ns(void) {
  u64 (*f)(void) = clock_fn.load(std::memory_order_relaxed);
  return f ? f() : kern_now_ns();
}

void seqwatch_frame(u64 frame) {
  // Stored before anything else because seqwatch_probe and the movie-end log line take the present
  // count from here.
  seqw.frame.store(frame, std::memory_order_relaxed);
  const u64 end = seqw.window_end.load(std::memory_order_acquire);
  if (end) {
    const u64 now = seq_now_ns();
    int (*busy)(void) = seqwatch_cap_busy;
    // While a capture is being written the deadline stays set, so each later present tries again.
    if (now >= end && !(busy && busy())) {
      // Cleared first so the exit happens once, even when a test's exit function returns.
      seqw.window_end.store(0, std::memory_order_release);
      timed_exit(frame, now);
      return;
    }
  }
  const u64 wf = seqw.window_frame.load(std::memory_order_acquire);
  if (wf) {
    // Several items can fall due at one present. With the until point at frame 100, wf is 101 and
    // an item with n = 5 runs at frame 105. An item that is not yet due holds back those after it,
    // whatever their n.
    while (seqw.seq_ctl_at < seqw.nseq_ctl && frame + 1 >= wf + seqw.seq_ctl[seqw.seq_ctl_at].n) {
      // The index moves on before the command runs, so an item is used up whatever its command
      // does.
      const SeqCtlItem &it = seqw.seq_ctl[seqw.seq_ctl_at++];
      rt_log("seq: KZV_SEQ_CTL +%llu (frame %llu): %s", (ull)it.n, (ull)frame, it.cmd);
      ctl_run(it.cmd);
    }
  }
  // After the until point updates are no longer seen, so a node's silence means nothing then.
  if (!seqw.seq_on.load(std::memory_order_relaxed)) return;
  // A node counts as left when its last update is more than three presents old: updated at 10, it
  // is kept at 13 and left at 14.
  for (int k = 0; k < seqw.nnodes; ++k)
    if (seqw.active[k].load(std::memory_order_relaxed) &&
        seqw.last_update[k].load(std::memory_order_relaxed) + 3 < frame)
      seq_set_active(k, 0, frame, " (no update)");
}

i64 seqwatch_since_us(void) {
  const i64 f = forced_us.load(std::memory_order_relaxed);
  if (f != LLONG_MIN) return f;
  const u64 t0 = seqw.window_t0.load(std::memory_order_acquire);
  if (!t0) return -1;
  const u64 now = seq_now_ns();
  // The comparison guards the unsigned subtraction, which would wrap if the clock read earlier
  // than t0.
  return now > t0 ? (i64)((now - t0) / 1000) : 0;
}

int seqwatch_until_set(void) {
  const int f = forced_until.load(std::memory_order_relaxed);
  return f >= 0 ? f : seqw.nuntil > 0;
}

int seqwatch_window(void) { return seqw.window_end.load(std::memory_order_relaxed) != 0; }

int seqwatch_hold(void) {
  return seqw.nheld_active.load(std::memory_order_acquire) > 0 && !seqw.movie_ended.load(std::memory_order_acquire);
}

int seqwatch_probe(void) {
  const int f = forced_probe.load(std::memory_order_relaxed);
  if (f >= 0) return f;
  const u64 now = seqw.frame.load(std::memory_order_relaxed);
  for (int i = 0; i < seqw.nprobes; ++i) {
    const u64 from = seqw.probes[i].from.load(std::memory_order_relaxed);
    // 0 marks a window not opened. The end is exclusive: from 100 with 5 frames covers 100 to 104.
    if (from && from <= now && now < from + seqw.probes[i].frames) return 1;
  }
  return 0;
}

void seqwatch_movie_end(void) {
  movie_ends.fetch_add(1, std::memory_order_relaxed);
  // The total above counts each stream's end, but only an end during a hold may set the release
  // flag.
  if (seqw.nheld_active.load(std::memory_order_acquire) <= 0) return;
  // The exchange lets only the first end of a hold write the log line.
  if (seqw.movie_ended.exchange(1, std::memory_order_acq_rel)) return;
  rt_log("seq: movie ended frame %llu: KZV_SEQ_HOLD released", (ull)seqw.frame.load(std::memory_order_relaxed));
}

u64 seqwatch_movie_ends(void) { return movie_ends.load(std::memory_order_relaxed); }

void seqwatch_log_active(void) {
  if (!seqw.nnodes) return (void)rt_log("ctl: seq (KZV_SEQ_WATCH off)");
  char buf[1024];
  size_t n = 0;
  // Stops adding names once fewer than 51 of the 1024 bytes are left.
  for (int k = 0; k < seqw.nnodes && n < 974; ++k)
    if (seqw.active[k].load(std::memory_order_relaxed)) {
      const int w = snprintf(buf + n, sizeof buf - n, " %s", seqw.nodes[k].name);
      // snprintf returns the length it wanted, not what it wrote; the clamp keeps n at 1023 or
      // less, so sizeof buf - n never reaches 0.
      if (w > 0) n += (size_t)w < sizeof buf - n ? (size_t)w : sizeof buf - n - 1;
    }
  rt_log("ctl: seq%s", n ? buf : " (none active)");
}

// The replaced clock and exit and the count of ended movies are left as they are; a test puts the
// first two back by passing null.
void seqwatch_test_reset(void) {
  fnprof_watch.store(nullptr);
  seqw.seq_on.store(0);
  seqw.env = SeqEnv{};
  seqw.nnodes = 0;
  for (int k = 0; k < SEQ_MAX_NODES; ++k) seqw.active[k].store(0), seqw.last_update[k].store(0), seqw.held[k] = 0;
  memset(seqw.haddr, 0, sizeof seqw.haddr);
  memset(seqw.hval, 0, sizeof seqw.hval);
  seqw.name_off.store(-1);
  seqw.nuntil = seqw.until_at = 0;
  seqw.window_t0.store(0), seqw.window_frame.store(0), seqw.window_end.store(0);
  seqw.exit_ns = 0;
  seqw.nseq_ctl = seqw.seq_ctl_at = 0;
  // Goes over the whole array, not just nprobes, so no old window is left for a later test.
  for (SeqProbe &p : seqw.probes) p.from.store(0);
  seqw.nprobes = 0;
  for (SeqFnWatch &f : seqw.fnw) f.addr = 0, f.obj.store(0), f.lines.store(0);
  seqw.nfnw = 0;
  seqw.nheld_active.store(0), seqw.movie_ended.store(0);
  seqw.frame.store(0);
  forced_us.store(LLONG_MIN), forced_probe.store(-1), forced_until.store(-1);
}

void seqwatch_test_exit(void (*fn)(int code)) { exit_fn.store(fn); }
void seqwatch_test_clock(u64 (*now_ns)(void)) { clock_fn.store(now_ns); }

void seqwatch_test_set(i64 us, int probing) {
  forced_us.store(us, std::memory_order_relaxed);
  forced_probe.store(probing, std::memory_order_relaxed);
}

// A negative value brings back the real answer.
void seqwatch_test_until(int set) { forced_until.store(set, std::memory_order_relaxed); }
