// A tight loop written as translated game code would be, for the preemption tests: see
// ap_spin.cpp.
#pragma once

#include "cpu/cpu.h"
#include "platform/plat_types.h"

// The values the loop loads (ap_spin_in) and what it held when it stopped (ap_spin_out).
struct alignas(64) ApSpinRegs {
  u64 g[15];  // rax rbx rcx rdx rsi rdi rbp r8-r15
  u64 pad0;
  u64 rz[14];  // red zone, from rsp-128 up
  u64 flags;   // out: the flags at the exit (the direction flag must still be set)
  u64 pad1[1];
  u8 v[16][32];  // ymm0-15
  u8 z[16][64];  // zmm16-31 (with AVX-512)
  u64 k[7];      // k1-k7 (with AVX-512)
};

extern "C" {
extern ApSpinRegs ap_spin_in, ap_spin_out;
extern volatile u32 ap_spin_stop;   // set to end the loop
extern volatile u64 ap_spin_iters;  // rounds of the loop so far
extern u8 ap_spin_zmm;              // 1: also zmm16-31 and k1-k7 (AVX-512F and BW)

// The loop (a GuestFn) and the function placed right after it, which bounds the code range.
void ap_spin(Cpu *c);
void ap_spin_end(Cpu *c);
// Where the loop goes when it stopped: defined by the test, never returns.
[[noreturn]] void ap_spin_done(Cpu *c);
}
