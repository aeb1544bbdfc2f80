// Freeze: holds the presenting guest thread at the present, so the game stops at a frame, and
// lets single frames through on request (the step key or the control pipe).
#include <atomic>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/hack/hack.h"
#include "core/hack/hack_int.h"
#include "cpu/kern_link.h"
#include "input/input.h"
#include "platform/plat_clock.h"

namespace {

std::atomic<int> frozen{0};
std::atomic<i64> steps{0};  // frames still to let through while frozen
std::atomic<int> freeze_was{0};
std::atomic<int> step_was{0};
std::atomic<u64> waits{0};  // rounds spent waiting, for tests

constexpr u32 kWaitMs = 10;

// The freeze and step keys (KZV_FREEZE_KEYS): a press is down now after up before.
void keys(void) {
  if (!cfg_bool("KZV_FREEZE_KEYS")) return;
  int f = input_hack_key(HACK_KEY_FREEZE);
  if (f && !freeze_was.exchange(f, std::memory_order_relaxed)) {
    steps.store(0, std::memory_order_relaxed);
    int now = !frozen.fetch_xor(1, std::memory_order_relaxed);
    rt_log("freeze: %s%s", now ? "frozen" : "running", "");
  }
  if (!f) freeze_was.store(0, std::memory_order_relaxed);
  int s = input_hack_key(HACK_KEY_STEP);
  if (s && !step_was.exchange(s, std::memory_order_relaxed) && frozen.load(std::memory_order_relaxed))
    steps.fetch_add(1, std::memory_order_relaxed);
  if (!s) step_was.store(0, std::memory_order_relaxed);
}

// Takes one frame of the granted steps: 1 when there was one.
bool take_step(void) {
  i64 s = steps.load(std::memory_order_relaxed);
  while (s > 0)
    if (steps.compare_exchange_weak(s, s - 1, std::memory_order_relaxed)) return true;
  return false;
}

// Frame goes through: not frozen, or a step was granted (and is used up).
bool passes(void) { return !frozen.load(std::memory_order_relaxed) || take_step(); }

}  // namespace

void freeze_set(int on, i64 frames) {
  steps.store(frames, std::memory_order_relaxed);
  frozen.store(on ? 1 : 0, std::memory_order_relaxed);
  rt_log("freeze: %s%s", on ? "frozen" : "running", on && frames > 0 ? " after the next frames" : "");
}

void freeze_present(void) {
  keys();
  if (passes()) return;
  // The presenting thread is a guest thread: while it waits here, possibly for minutes, its
  // virtual core goes to the other guest threads, which keep running (audio, streaming, the
  // game's own workers); it takes a core again before it returns to the game.
  int away = kern_core_away();
  do {
    plat_sleep_ms(kWaitMs);
    waits.fetch_add(1, std::memory_order_relaxed);
    keys();
  } while (!passes());
  kern_core_back(&away);
}

void freeze_test_reset(void) {
  frozen.store(0, std::memory_order_relaxed);
  steps.store(0, std::memory_order_relaxed);
  freeze_was.store(0, std::memory_order_relaxed);
  step_was.store(0, std::memory_order_relaxed);
  waits.store(0, std::memory_order_relaxed);
}

u64 freeze_test_waits(void) { return waits.load(std::memory_order_relaxed); }
