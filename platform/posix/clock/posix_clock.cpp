// The monotonic clock and sleeps on CLOCK_MONOTONIC.
#include <sys/prctl.h>
#include <time.h>

#include <cerrno>

#include "platform/plat_clock.h"
#include "platform/posix/clock/posix_clock_int.h"

namespace {

// The counter is CLOCK_MONOTONIC in ns, so its frequency is a constant and the scale to ns is
// known before any code runs: no constructor and no lazy check.
constexpr u64 COUNTER_HZ = 1000000000ull;
// The last part of a precise sleep, spent on the processor instead of the timer.
constexpr u64 SPIN_TAIL_NS = 300000;

// Tells the processor this is a wait loop: the sibling hyperthread gets the core's resources.
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  __asm__ __volatile__("yield");
#endif
}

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

static thread_local PlatTimerTrace timer_trace;
// Set once this thread has asked for its timers to wake without slack.
static thread_local bool slack_tried;

PlatTimerTrace plat_timer_trace_int(void) { return timer_trace; }

void plat_wait_ns(u64 ns) {
  if (ns < 100) ns = 100;
  if (!slack_tried) {
    // A thread's timers may wake up to its timer slack late (50 us unless asked otherwise),
    // the price of batching wake-ups. The high-resolution timer of a sleep is asked with no
    // tolerable delay, so the thread's slack is the least there is: 1 ns (0 would mean the
    // default). It also tightens the thread's other timed waits, which is harmless.
    slack_tried = true;
    prctl(PR_SET_TIMERSLACK, 1ul, 0, 0, 0);
  }
  timer_trace.waits++;
  timer_trace.last_ns = ns;
  if (sleep_until(add_sat(plat_now_ns(), ns)) != 0) {
    // The timer refused: sleep whole milliseconds, rounded up, so the wait is never shorter.
    u64 ms = ns / 1000000ull + (ns % 1000000ull != 0);
    timespec ts = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
  }
}

// The timer takes the sleep to SPIN_TAIL_NS before the deadline and the processor the rest:
// even without slack a timer wakes some tens of microseconds late, and more on a busy machine,
// while reading the clock in a loop lands within a microsecond. The loop pauses rather than
// yields: a yield hands the processor to every other runnable thread first, which on a loaded
// machine makes the sleep milliseconds late; spinning keeps it, for at most SPIN_TAIL_NS.
void plat_sleep_ns(u64 ns) {
  u64 end = add_sat(plat_now_ns(), ns);
  if (ns > SPIN_TAIL_NS) plat_wait_ns(ns - SPIN_TAIL_NS);
  while (plat_now_ns() < end) cpu_relax();
}

void plat_timer_1ms(void) {}
