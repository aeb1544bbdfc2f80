// A tight loop written as translated game code would be, for the preemption tests: see
// ap_spin.cpp.
#pragma once

#include <string>

#include "cpu/cpu.h"
#include "platform/plat_types.h"

// The values the loop loads and what it held when it stopped.
struct alignas(64) ApSpinRegs {
  u64 g[15];  // rax rbx rcx rdx rsi rdi rbp r8-r15 (r15: the job's address)
  u64 pad0;
  u64 rz[14];  // red zone, from rsp-128 up
  u64 flags;   // out: the flags at the exit (the direction flag must still be set)
  u64 pad1[1];
  u8 v[16][32];  // ymm0-15
  u8 z[16][64];  // zmm16-31 (with AVX-512)
  u64 k[7];      // k1-k7 (with AVX-512)
};

// One loop's work, handed to it in x0.
struct alignas(64) ApSpinJob {
  ApSpinRegs in, out;
  u32 stop;   // set (atomically) to end the loop
  u32 zmm;    // 1: also zmm16-31 and k1-k7 (AVX-512F and BW)
  u64 iters;  // rounds so far (read atomically)
  int done;   // set by ap_spin_done
};

// Fills in with random values from seed (r15's with the job's address) and clears the rest.
void ap_spin_fill(ApSpinJob *j, u64 seed);
// The registers that differ between in and out ("" when all are intact).
std::string ap_spin_lost(const ApSpinJob *j);

extern "C" {
// The loop (a GuestFn) and the function placed right after it, which bounds the code range.
void ap_spin(Cpu *c);
void ap_spin_end(Cpu *c);
// Where the loop goes when it stopped: marks the job done and ends the thread.
[[noreturn]] void ap_spin_done(Cpu *c);
}
