// Clocks, timers and sleeps.
#pragma once

#include "platform/plat_types.h"

// A fixed-point factor: q + f / 2^64.
struct PlatScale {
  u64 q;
  u64 f;
};

// The factor num / den (den > 0).
PlatScale plat_scale(u64 num, u64 den);

// t times the factor, modulo 2^64: floor(t * num / den) or one less, without drift.
inline u64 plat_scaled(PlatScale s, u64 t) {
  return t * s.q + (u64)(((unsigned __int128)t * s.f) >> 64);
}

// The raw monotonic counter and its frequency in Hz.
u64 plat_counter(void);
u64 plat_counter_hz(void);

// The one monotonic clock of the runtime, in ns. Valid from the first line of the program, on
// every thread.
u64 plat_now_ns(void);
// The same clock under the name the kernel, pacing and diagnostics use.
inline u64 kern_now_ns(void) { return plat_now_ns(); }

void plat_sleep_ms(u32 ms);
// Sleeps about ns (at least 100 ns) on a high-resolution timer; never shorter than asked. The
// calling thread's timers are set to wake without slack on its first wait.
void plat_wait_ns(u64 ns);
// Sleeps until at least ns have passed, within about a microsecond: on the timer until 300 us
// before the deadline, then spinning on the clock (so a sleep costs up to 300 us of processor).
void plat_sleep_ns(u64 ns);
// Finer timer resolution and no power throttling; the host already gives both, so nothing to do.
void plat_timer_1ms(void);
