// Turbo: the guest system counter runs a whole-number multiple of real time, so the game plays
// faster. The counter the game sees stays continuous across every change of speed.
//
// The mapping from the real counter to the game's is one segment {r0, v0, mul}: from real r0 on
// the game's counter is v0 + mul * (real - r0). Any guest thread reads it; only a speed change
// writes it. A sequence counter guards it: odd while the segment is being changed, so a reader
// that saw an odd value, or a different value after reading, read a mix of two segments and
// reads again. The fields are atomics (relaxed) so that the racing reads a retry throws away are
// not data races; the fences order them against the sequence counter.
#include <atomic>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/diag/seqwatch.h"
#include "core/hack/hack.h"
#include "core/hack/hack_int.h"
#include "core/kernel/kern.h"
#include "core/patch/frame_step.h"
#include "input/input.h"
#include "platform/plat_thread.h"

namespace {

struct Segment {
  std::atomic<u32> seq{0};
  std::atomic<u64> r0{0};
  std::atomic<u64> v0{0};
  std::atomic<u64> mul{1};
};

Segment clk;
std::atomic<int> speed{1};
std::atomic<int> toggled{0};
std::atomic<int> key_was{0};
std::atomic<int> no_until_logged{0};
// The time of the last shown present; kNone before the first.
constexpr u64 kNone = ~0ull;
std::atomic<u64> shown{kNone};

// Presents closer than this to the last shown one are not shown while turbo runs (just under
// one 60 Hz interval).
constexpr u64 kDropNs = 15666666;

u64 map(u64 real, u64 r0, u64 v0, u64 mul) { return real < r0 ? v0 : v0 + mul * (real - r0); }

// Starts a new segment at the real counter's current value with the new speed; the game's
// counter continues from where the old segment had it. Changes are serialised by the sequence
// counter itself: a writer makes it odd by compare-and-swap from an even value.
void apply(int to) {
  u32 s = clk.seq.load(std::memory_order_relaxed);
  for (;;) {
    if (s & 1) {
      s = clk.seq.load(std::memory_order_relaxed);
      continue;
    }
    if (clk.seq.compare_exchange_weak(s, s + 1, std::memory_order_acquire, std::memory_order_relaxed)) break;
  }
  std::atomic_thread_fence(std::memory_order_release);
  // The real counter is read while the segment is marked as changing: a reader that still gets
  // the old segment read its real value before this one, so the old speed never runs past the
  // new segment's start and the counter cannot step back when the speed drops.
  u64 now = rt_ticks_real();
  u64 guest = map(now, clk.r0.load(std::memory_order_relaxed), clk.v0.load(std::memory_order_relaxed),
                  clk.mul.load(std::memory_order_relaxed));
  clk.r0.store(now, std::memory_order_relaxed);
  clk.v0.store(guest, std::memory_order_relaxed);
  clk.mul.store((u64)to, std::memory_order_relaxed);
  clk.seq.store(s + 2, std::memory_order_release);
  speed.store(to, std::memory_order_relaxed);
}

// The speed the settings ask for now; mode is KZV_TURBO.
int wanted(const char *mode) {
  int want = 0;
  if (!strcmp(mode, "hold") || !strcmp(mode, "toggle")) {
    int down = input_hack_key(HACK_KEY_TURBO);
    int was = key_was.exchange(down, std::memory_order_relaxed);
    if (down && !was) toggled.fetch_xor(1, std::memory_order_relaxed);
    want = mode[0] == 'h' ? down : toggled.load(std::memory_order_relaxed);
  } else if (!strcmp(mode, "on")) {
    want = 1;
  } else if (!strcmp(mode, "until")) {
    // Loading and start-up: the world's clock is not running yet. Without an until point it
    // never starts, and the whole run would be played fast: that runs at normal speed instead.
    if (seqwatch_until_set()) {
      want = frame_step_world_us() < 0;
    } else if (!no_until_logged.exchange(1, std::memory_order_relaxed)) {
      rt_log("turbo: KZV_TURBO=until has no until point (KZV_SEQ_UNTIL) to run until: normal speed");
    }
  }
  if (!want) return 1;
  int n = cfg_int("KZV_TURBO_SPEED");
  return n < 2 ? 1 : n > 8 ? 8 : n;
}

}  // namespace

void turbo_poll(void) {
  const char *mode = cfg_value("KZV_TURBO");
  int to = wanted(mode);
  if (to == speed.load(std::memory_order_relaxed)) return;
  apply(to);
  rt_log("turbo: x%d (KZV_TURBO=%s)", to, mode);
}

u64 turbo_clock(u64 real) {
  for (u32 tries = 1;; ++tries) {
    u32 s1 = clk.seq.load(std::memory_order_acquire);
    u64 r0 = clk.r0.load(std::memory_order_relaxed);
    u64 v0 = clk.v0.load(std::memory_order_relaxed);
    u64 mul = clk.mul.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    u32 s2 = clk.seq.load(std::memory_order_relaxed);
    if (!(s1 & 1) && s1 == s2) return map(real, r0, v0, mul);
    // A change takes a clock read; more retries than that mean the changing thread lost its
    // processor, and spinning would keep it from getting one back.
    if (tries % 64 == 0) plat_yield();
  }
}

int turbo_speed(void) { return speed.load(std::memory_order_relaxed); }

int turbo_drop_present(u64 now_ns) {
  u64 last = shown.load(std::memory_order_relaxed);
  if (speed.load(std::memory_order_relaxed) > 1 && last != kNone && now_ns - last < kDropNs) return 1;
  shown.store(now_ns, std::memory_order_relaxed);
  return 0;
}

void turbo_test_apply(int to) { apply(to); }

void turbo_test_reset(void) {
  clk.seq.store(0, std::memory_order_relaxed);
  clk.r0.store(0, std::memory_order_relaxed);
  clk.v0.store(0, std::memory_order_relaxed);
  clk.mul.store(1, std::memory_order_relaxed);
  speed.store(1, std::memory_order_relaxed);
  toggled.store(0, std::memory_order_relaxed);
  key_was.store(0, std::memory_order_relaxed);
  no_until_logged.store(0, std::memory_order_relaxed);
  shown.store(kNone, std::memory_order_relaxed);
}
