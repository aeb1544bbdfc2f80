// The monotonic clock and sleeps on CLOCK_MONOTONIC.
#include <fcntl.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/plat_clock.h"
#include "platform/plat_thread.h"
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

namespace {

// More threads want to run than the process has processors: the fourth field of /proc/loadavg
// ("0.52 0.58 0.59 9/512 4711") counts the runnable threads of the system, the caller among them.
// A file that cannot be read counts as a quiet machine.
int crowded_by_system(void) {
  static const int fd = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char b[128];
  const ssize_t n = pread(fd, b, sizeof b - 1, 0);
  if (n <= 0) return 0;
  b[n] = 0;
  const char *p = b;
  for (int i = 0; i < 3 && p; i++) {
    p = strchr(p, ' ');
    if (p) p++;
  }
  return p && strtol(p, nullptr, 10) > plat_cpu_count();
}

std::atomic<int (*)(void)> g_crowded{crowded_by_system};

}  // namespace

void plat_sleep_crowded_int(int (*crowded)(void)) { g_crowded.store(crowded ? crowded : crowded_by_system); }

// The timer takes the sleep to SPIN_TAIL_NS before the deadline and the processor the rest:
// even without slack a timer wakes some tens of microseconds late, while reading the clock in a
// loop lands within a microsecond. The loop pauses rather than yields: a yield hands the
// processor to every other runnable thread first, which on a loaded machine makes the sleep
// milliseconds late; spinning keeps it, for at most SPIN_TAIL_NS.
// When more threads are runnable than there are processors, the spinning is what makes a sleep
// late: the scheduler counts the thread's spinning against it, and its next wake-ups wait behind
// the others, milliseconds at the tail. Such a machine gets the whole sleep on the timer, as a
// plain sleep would.
void plat_sleep_ns(u64 ns) {
  u64 end = add_sat(plat_now_ns(), ns);
  if (ns == 0) return;
  if (g_crowded.load(std::memory_order_relaxed)()) {
    plat_wait_ns(ns);
  } else if (ns > SPIN_TAIL_NS) {
    plat_wait_ns(ns - SPIN_TAIL_NS);
  }
  while (plat_now_ns() < end) cpu_relax();
}

void plat_timer_1ms(void) {}
