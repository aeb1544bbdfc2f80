// The game's one heavy frame: busy on its own thread, without any call into the system.
#include "main_slow.h"

#include <ctime>

namespace {

u64 now_ns(void) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (u64)ts.tv_sec * 1000000000ull + (u64)ts.tv_nsec;
}

}  // namespace

void main_slow_frame(u64 k) {
  if (k != kzt_slow_frame) return;
  const u64 until = now_ns() + kzt_slow_frame_ms * 1000000ull;
  volatile u64 spins = 0;
  while (now_ns() < until) spins = spins + 1;
}
