// The monotonic clock and sleeps on CLOCK_MONOTONIC.
#include <sched.h>
#include <time.h>

#include <cerrno>

#include "platform/plat_clock.h"

namespace {

// The counter is CLOCK_MONOTONIC in ns, so its frequency is a constant and the scale to ns is
// known before any code runs: no constructor and no lazy check.
constexpr u64 COUNTER_HZ = 1000000000ull;

// Sleeps on CLOCK_MONOTONIC until the absolute time t (ns); signals do not cut it short.
int sleep_until(u64 t) {
  timespec ts;
  ts.tv_sec = (time_t)(t / 1000000000ull);
  ts.tv_nsec = (long)(t % 1000000000ull);
  int r;
  do {
    r = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
  } while (r == EINTR);
  return r;
}

u64 add_sat(u64 a, u64 b) { return b > ~0ull - a ? ~0ull : a + b; }

}  // namespace

static constinit PlatScale qpc_ns = {1, 0};

PlatScale plat_scale(u64 num, u64 den) {
  PlatScale s;
  s.q = num / den;
  s.f = (u64)(((unsigned __int128)(num % den) << 64) / den);
  return s;
}

u64 plat_counter(void) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (u64)ts.tv_sec * 1000000000ull + (u64)ts.tv_nsec;
}

u64 plat_counter_hz(void) { return COUNTER_HZ; }

u64 plat_now_ns(void) { return plat_scaled(qpc_ns, plat_counter()); }

void plat_sleep_ms(u32 ms) { sleep_until(add_sat(plat_now_ns(), (u64)ms * 1000000ull)); }

void plat_wait_ns(u64 ns) {
  if (ns < 100) ns = 100;
  if (sleep_until(add_sat(plat_now_ns(), ns)) != 0) {
    // The timer refused: sleep whole milliseconds, rounded up, so the wait is never shorter.
    u64 ms = ns / 1000000ull + (ns % 1000000ull != 0);
    timespec ts = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
  }
}

// The timer sleeps to the deadline itself: the kernel's high-resolution timers wake within tens of
// microseconds even on a busy machine, where a yielding tail would first hand the processor to
// every runnable thread (milliseconds late under load).
void plat_sleep_ns(u64 ns) {
  u64 end = add_sat(plat_now_ns(), ns);
  if (sleep_until(end) != 0) plat_wait_ns(ns);
  while (plat_now_ns() < end) sched_yield();
}

void plat_timer_1ms(void) {}
