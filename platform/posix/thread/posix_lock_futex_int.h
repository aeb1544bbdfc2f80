// Futex waits and wakes on a 32-bit word of this process (private futexes).
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/plat_types.h"

// Sleeps while *w equals v, at most ns (UINT64_MAX: no limit). 0 on time-out, 1 otherwise
// (woken, value changed, or interrupted by a signal).
inline int futex_wait_ns(std::atomic<u32> *w, u32 v, u64 ns) {
  timespec ts;
  timespec *tp = nullptr;
  if (ns != ~0ull) {
    ts.tv_sec = (time_t)(ns / 1000000000ull);
    ts.tv_nsec = (long)(ns % 1000000000ull);
    tp = &ts;
  }
  long r = syscall(SYS_futex, reinterpret_cast<u32 *>(w), FUTEX_WAIT_PRIVATE, v, tp, nullptr, 0);
  return !(r < 0 && errno == ETIMEDOUT);
}

inline void futex_wait(std::atomic<u32> *w, u32 v) { futex_wait_ns(w, v, ~0ull); }

inline void futex_wake(std::atomic<u32> *w, int n) {
  syscall(SYS_futex, reinterpret_cast<u32 *>(w), FUTEX_WAKE_PRIVATE, n, nullptr, nullptr, 0);
}

// A wait limit in ns rounded up to whole milliseconds and capped at 0xFFFFFFFE ms, the way the
// layer's timed waits have always counted; UINT64_MAX stays "no limit".
inline u64 wait_limit_ns(u64 ns) {
  if (ns == ~0ull) return ns;
  u64 ms = ns / 1000000ull + (ns % 1000000ull != 0);
  if (ms > 0xFFFFFFFEull) ms = 0xFFFFFFFEull;
  return ms * 1000000ull;
}
