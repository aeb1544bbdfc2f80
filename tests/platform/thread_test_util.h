// Helpers for the tests of threads, locks, fibers and interruption.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "platform/platform.h"

static inline u32 test_tid() { return (u32)syscall(SYS_gettid); }

// Polls until cond holds; false after limit_ms (generous: the machine may be loaded).
static inline bool eventually(const std::function<bool()> &cond, u64 limit_ms = 30000) {
  u64 end = plat_now_ns() + limit_ms * 1000000ull;
  while (!cond()) {
    if (plat_now_ns() > end) return false;
    plat_sleep_ms(1);
  }
  return true;
}

// The scheduler state of a thread of this process ('R' running, 'S' asleep, ...), 0 if unknown.
static inline char thread_state(u32 tid) {
  char path[64], buf[512];
  snprintf(path, sizeof path, "/proc/self/task/%u/stat", tid);
  FILE *f = fopen(path, "r");
  if (!f) return 0;
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[n] = 0;
  const char *p = strrchr(buf, ')');
  return p && p[1] == ' ' ? p[2] : 0;
}

// Waits until the thread sleeps in the kernel (for example blocked on a lock).
static inline bool eventually_asleep(u32 tid) {
  return eventually([tid] {
    char c = thread_state(tid);
    return c == 'S' || c == 'D';
  });
}
