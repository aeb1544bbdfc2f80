// The translated modules of the CPU tests: small C++ guest functions at made-up guest addresses,
// a few host functions, and the window sealed once for the whole test binary.
#pragma once

#include "cpu/cpu.h"
#include "cpu/dispatch.h"
#include "cpu/hostfn.h"

namespace world {

constexpr u64 kMain = 0x7000000000ull;      // module "tmain", 128 KiB
constexpr u64 kMainSize = 0x20000;
constexpr u64 kSub = kMain + kMainSize;     // module "tsub" touches it
constexpr u64 kSubSize = 0x10000;

constexpr u64 kRet42 = kMain + 0x100;       // x0 = 42
constexpr u64 kAdd = kMain + 0x200;         // x0 = x0 + x1
constexpr u64 kKeep = kMain + 0x300;        // leaves every register alone
constexpr u64 kMxcsr = kMain + 0x400;       // x0 = the host MXCSR it runs with
constexpr u64 kJumpBack = kMain + 0x500;    // branches to its own return address
constexpr u64 kChain = kMain + 0x1000;      // 8 functions, 16 bytes apart, each branching on
constexpr int kChainLen = 8;
constexpr u64 kOuter = kMain + 0x2000;      // setjmp owner over [kOuter, kOuter + 0x400)
constexpr u64 kInner = kOuter + 0x100;      // setjmp owner over [kInner, kInner + 0x100)
constexpr u64 kLone = kMain + 0x3000;       // setjmp owner over [kLone, kLone + 0x100)
constexpr u64 kSubFn = kSub + 0x40;         // x0 = 7

// Sets up the world once (host functions registered, modules sealed).
void init();

extern u64 probe_addr;      // host function: x0 = x0 + 1000
extern u64 hop_addr;        // host function that branches on in the chain
extern u64 observer_addr;   // observer of kAdd: x0 += 100 before, x0 *= 2 after
extern u64 depth_addr;      // host function: x0 = the host depth of c->thread

// The chain: run hops indirect branches from kChain; every 8th goes through the host hop.
struct ChainRun {
  u64 hops;
  uintptr_t first_frame;
  uintptr_t last_frame;
};
ChainRun run_chain(Cpu *c, u64 hops);

// Setjmp scenario: jump targets used by the owner bodies (0: none).
struct SjScript {
  u64 outer_callee;     // what the outer body calls on its first run (kInner or kLone)
  u64 inner_jump;       // where the inner (or lone) body branches on its first run
  u64 outer_jump2;      // where the outer body branches on its second run
  int inner_depth;      // host depth the inner body sets before it branches
  int outer_runs, inner_runs;
  u64 outer_seen, inner_seen;
};
extern SjScript sj;

}  // namespace world
