// The guest's AArch64 register file: one per guest thread and per guest fiber.
#pragma once

#include "platform/plat_types.h"

struct RtThread;
struct SjSlot;

struct alignas(64) Cpu {
  u64 x[32];        // x0..x30; x[31] is never used as a register
  u64 sp;
  u64 pc;
  u64 nzcv;
  u64 tpidr;
  u64 tpidrro;
  u64 excl_addr;    // all ones: no exclusive reservation
  u64 excl_val;
  u64 excl_val_hi;
  RtThread *thread; // the owning kernel thread
  u64 fpcr;
  u64 fpsr;
  SjSlot *sj;       // newest setjmp owner, or null
  alignas(16) u64 v[32][2];  // 128-bit vector registers, low word first
};

typedef void (*GuestFn)(Cpu *);
