// Host code that stands where guest code would (self tests, tests, benchmarks) reaches the kernel
// the way translated code does: supervisor calls with their registers, and the SDK's protocol on
// a guest lock word.
#pragma once

#include "cpu/cpu.h"

// A supervisor call with x0..x5 set; returns x0 (x1 and x2 keep the call's further results).
u64 kern_guest_svc(Cpu *c, u32 imm, u64 x0 = 0, u64 x1 = 0, u64 x2 = 0, u64 x3 = 0, u64 x4 = 0, u64 x5 = 0);
// Takes the lock word: 0 to the own tag when free; otherwise mark it waited for (bit 30) and let
// the kernel hand it over, until the word names the caller.
void kern_guest_lock(Cpu *c, u32 *word, u32 tag);
// Frees it, through the kernel when others wait.
void kern_guest_unlock(Cpu *c, u32 *word, u32 tag);
