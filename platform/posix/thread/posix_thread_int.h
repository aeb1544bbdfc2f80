// The record behind PlatThread, shared by the thread files.
#pragma once

#include <pthread.h>

#include <atomic>
#include <climits>
#include <cstring>

#include "platform/plat_thread.h"

constexpr int PRIO_NONE = INT_MIN;

struct PlatThread {
  pthread_t h;                  // 0 once detached
  PlatThreadFn fn;
  void *arg;
  std::atomic<u32> tid;         // the kernel's id, published by the thread before fn runs
  std::atomic<u32> ended;       // 1 after fn returned (a futex word for the timed join)
  std::atomic<u32> refs;        // the creator's and the thread's
  std::atomic<int> prio_wanted; // a priority asked before tid was published, or PRIO_NONE
  char name[16];
};

// Called by the new thread: publishes its id and applies a priority asked for meanwhile.
void thread_publish_tid(PlatThread *t, u32 tid);

// What the system keeps of a UTF-8 thread name: its first 15 bytes, cut back to a character
// boundary. Threads are named with this, and looked up by name through it.
inline void thread_name_cut(char out[16], const char *name) {
  size_t n = strlen(name);
  if (n > 15) {
    n = 15;
    while (n > 0 && ((u8)name[n] & 0xC0) == 0x80) n--;
  }
  memcpy(out, name, n);
  out[n] = 0;
}
