/*
 * Exercises fibers: each has its own stack and floating-point control, and control moves between
 * them only by explicit switches. A thread first becomes a fiber itself through plat_fiber_self,
 * switches to another fiber, gets control back when one switches to it, and ends the conversion
 * with plat_fiber_unself. Threads and fibers share a plain context struct, passed as the entry
 * argument, through which the results come back to be checked.
 */
#include <fenv.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "tests/platform/thread_test_util.h"

namespace {

constexpr u64 LIMIT_NS = 60000000000ull;

// Ping-pong: one fiber is resumed alternately by two threads; each time it notes which thread
// runs it and hands a running total back. Its own stack keeps the total across the moves.
struct PingPong {
  PlatFiber *fiber;
  PlatFiber *back[2];      // the thread fiber to return to, per thread
  std::atomic<int> turn;   // whose turn to resume the fiber: 0 or 1; 2 = finished
  int who;                 // the thread that resumed it last
  u32 ran_on[64];
  long handed;
};

constexpr int ROUNDS = 64;

void ping_pong_fiber(void *p) {
  PingPong *pp = static_cast<PingPong *>(p);
  long total = 0;  // lives on the fiber's stack
  for (int i = 0; i < ROUNDS; i++) {
    pp->ran_on[i] = test_tid();
    total += i;
    pp->handed = total;
    // who is read again at each switch, since the fiber may have come back on the other thread and
    // must return to the one that resumed it.
    plat_fiber_switch(pp->back[pp->who]);
  }
  for (;;) plat_fiber_switch(pp->back[pp->who]);
}

struct Side {
  PingPong *pp;
  int me;
  u32 tid;
  int ok;
};

void ping_pong_thread(void *p) {
  Side *s = static_cast<Side *>(p);
  PingPong *pp = s->pp;
  s->tid = test_tid();
  pp->back[s->me] = plat_fiber_self();
  s->ok = pp->back[s->me] != nullptr;
  for (int i = s->me; i < ROUNDS; i += 2) {
    while (pp->turn.load(std::memory_order_acquire) != s->me) plat_yield();
    // Only the holder of the turn touches the plain fields; the acquire load in the wait and the
    // release store below carry them over to the other thread.
    pp->who = s->me;
    plat_fiber_switch(pp->fiber);
    // The total after round i is the sum of 0 to i: after round 3 it is 3 * 4 / 2 = 6.
    if (pp->handed != (long)i * (i + 1) / 2) s->ok = 0;
    pp->turn.store(i + 1 == ROUNDS ? 2 : 1 - s->me, std::memory_order_release);
  }
  plat_fiber_unself();
}

TEST(Fiber, PingPongsBetweenTwoThreads) {
  PingPong pp{};
  pp.fiber = plat_fiber_new(256 << 10, ping_pong_fiber, &pp);
  ASSERT_NE(pp.fiber, nullptr);
  Side a{&pp, 0, 0, 0}, b{&pp, 1, 0, 0};
  PlatThread *ta = plat_thread_new(ping_pong_thread, &a, "ping");
  PlatThread *tb = plat_thread_new(ping_pong_thread, &b, "pong");
  ASSERT_NE(ta, nullptr);
  ASSERT_NE(tb, nullptr);
  EXPECT_EQ(plat_thread_join_ns(ta, LIMIT_NS), 1);
  EXPECT_EQ(plat_thread_join_ns(tb, LIMIT_NS), 1);
  EXPECT_EQ(pp.turn.load(), 2);
  EXPECT_EQ(a.ok, 1);
  EXPECT_EQ(b.ok, 1);
  EXPECT_NE(a.tid, b.tid);
  for (int i = 0; i < ROUNDS; i++) EXPECT_EQ(pp.ran_on[i], i % 2 ? b.tid : a.tid) << i;
  plat_fiber_free(pp.fiber);
}

u32 read_mxcsr() {
  u32 v;
  asm volatile("stmxcsr %0" : "=m"(v));
  return v;
}

u16 read_fcw() {
  u16 v;
  asm volatile("fnstcw %0" : "=m"(v));
  return v;
}

struct FpCtx {
  PlatFiber *main, *fiber;
  u32 mxcsr_start, mxcsr_back;
  u16 fcw_start, fcw_back;
};

void fp_fiber(void *p) {
  FpCtx *c = static_cast<FpCtx *>(p);
  c->mxcsr_start = read_mxcsr();
  c->fcw_start = read_fcw();
  fesetround(FE_UPWARD);  // sets both MXCSR and the x87 control word
  plat_fiber_switch(c->main);
  c->mxcsr_back = read_mxcsr();
  c->fcw_back = read_fcw();
  for (;;) plat_fiber_switch(c->main);
}

TEST(Fiber, EachFiberKeepsItsOwnFloatingPointControl) {
  FpCtx c{};
  c.main = plat_fiber_self();
  ASSERT_NE(c.main, nullptr);
  c.fiber = plat_fiber_new(0, fp_fiber, &c);
  ASSERT_NE(c.fiber, nullptr);
  // Moved away from the default before the first switch, so that a fiber merely inheriting the
  // thread's control would be noticed.
  fesetround(FE_TOWARDZERO);
  const u32 mx = read_mxcsr();
  const u16 cw = read_fcw();
  plat_fiber_switch(c.fiber);
  // The low six bits are exception flags that earlier arithmetic may have set, so the mask leaves
  // them out.
  EXPECT_EQ(c.mxcsr_start & 0xFFC0u, 0x1F80u) << "a new fiber starts from the defaults";
  EXPECT_EQ(c.fcw_start, 0x037F);
  EXPECT_EQ(read_mxcsr(), mx) << "the thread's own control came back";
  EXPECT_EQ(read_fcw(), cw);
  EXPECT_EQ(fegetround(), FE_TOWARDZERO);
  plat_fiber_switch(c.fiber);
  // Rounding up is the value 2 in a two-bit field: shifted left by 13 it is 0x4000 in MXCSR, and
  // by 10 it is 0x0800 in the x87 control word.
  EXPECT_EQ(c.mxcsr_back & 0x6000u, 0x4000u) << "the fiber's rounding (up) came back";
  EXPECT_EQ(c.fcw_back & 0x0C00u, 0x0800u);
  fesetround(FE_TONEAREST);
  plat_fiber_free(c.fiber);
  plat_fiber_unself();
}

// A chain: fiber i passes a value to fiber i + 1, the last one back to the thread.
struct Chain {
  PlatFiber *main;
  std::vector<PlatFiber *> f;
  std::vector<long> seen;
  long value;
};

struct Link {
  Chain *c;
  size_t i;
};

void chain_fiber(void *p) {
  Link *l = static_cast<Link *>(p);
  Chain *c = l->c;
  for (;;) {
    c->seen[l->i] = c->value;
    c->value = c->value * 3 + 1;
    plat_fiber_switch(l->i + 1 < c->f.size() ? c->f[l->i + 1] : c->main);
  }
}

TEST(Fiber, AChainOfFibersPassesControlAlong) {
  Chain c;
  c.main = plat_fiber_self();
  ASSERT_NE(c.main, nullptr);
  EXPECT_EQ(plat_fiber_self(), c.main) << "converting twice gives the same fiber";
  const size_t n = 32;
  // Sized before the loop, because each fiber keeps a pointer to its element and a growing vector
  // would move them.
  std::vector<Link> links(n);
  c.seen.assign(n, -1);
  for (size_t i = 0; i < n; i++) {
    links[i] = {&c, i};
    c.f.push_back(plat_fiber_new(64 << 10, chain_fiber, &links[i]));
    ASSERT_NE(c.f.back(), nullptr);
  }
  for (int pass = 0; pass < 3; pass++) {
    c.value = pass;
    plat_fiber_switch(c.f[0]);
    long v = pass;
    // Pass 0 goes 0, 1, 4, 13 and so on; the results of 32 steps stay below 10^16, well within a
    // 64-bit long.
    for (size_t i = 0; i < n; i++) {
      EXPECT_EQ(c.seen[i], v) << pass << " " << i;
      v = v * 3 + 1;
    }
    EXPECT_EQ(c.value, v);
  }
  // The fibers are freed while suspended in their endless loops, so no destructors run on their
  // stacks; chain_fiber keeps only plain pointers there.
  for (PlatFiber *f : c.f) plat_fiber_free(f);
  plat_fiber_free(nullptr);
  plat_fiber_unself();
}

// The mapping of /proc/self/maps holding addr: its bounds and the protection of the one below.
struct Mapping {
  u64 lo = 0, hi = 0;
  char prot[5] = {};
  char below[5] = {};
};

Mapping mapping_of(u64 addr) {
  Mapping m;
  FILE *f = fopen("/proc/self/maps", "r");
  if (!f) return m;
  char line[512];
  u64 prev_hi = 0;
  char prev_prot[5] = {};
  while (fgets(line, sizeof line, f)) {
    unsigned long long lo, hi;
    char prot[5];
    if (sscanf(line, "%llx-%llx %4s", &lo, &hi, prot) != 3) continue;
    if (addr >= lo && addr < hi) {
      m.lo = lo;
      m.hi = hi;
      memcpy(m.prot, prot, 5);
      // Filled only when the lower mapping touches this one; after a gap it stays empty and the
      // guard check fails.
      if (prev_hi == lo) memcpy(m.below, prev_prot, 5);
      break;
    }
    prev_hi = hi;
    memcpy(prev_prot, prot, 5);
  }
  fclose(f);
  return m;
}

struct StackCtx {
  PlatFiber *main;
  Mapping map;
  size_t resident;
};

void look_at_own_stack(void *p) {
  StackCtx *c = static_cast<StackCtx *>(p);
  // The frame address, not a local's: a sanitizer may keep locals on a stack of its own.
  c->map = mapping_of((u64)(uintptr_t)__builtin_frame_address(0));
  // Starts at the largest value, so a measurement that fails cannot pass the limit.
  c->resident = ~(size_t)0;
  {  // freed before the fiber switches away for good
    // 256 MiB makes 65536 pages of 4096 bytes, and mincore fills one byte for each, with the low
    // bit set for a page in memory. If no mapping was found both ends are 0, and the measurement
    // is skipped.
    size_t pages = (c->map.hi - c->map.lo) / 4096;
    std::vector<unsigned char> in(pages);
    if (pages && mincore(reinterpret_cast<void *>(c->map.lo), c->map.hi - c->map.lo, in.data()) == 0) {
      c->resident = 0;
      for (unsigned char b : in) c->resident += b & 1;
    }
  }
  for (;;) plat_fiber_switch(c->main);
}

TEST(Fiber, ALargeReservationCommitsLittleAndHasAGuardBelow) {
  StackCtx c{};
  c.main = plat_fiber_self();
  ASSERT_NE(c.main, nullptr);
  PlatFiber *f = plat_fiber_new(256ull << 20, look_at_own_stack, &c);
  ASSERT_NE(f, nullptr);
  plat_fiber_switch(f);
  EXPECT_GE(c.map.hi - c.map.lo, 256ull << 20);
  EXPECT_STREQ(c.map.prot, "rw-p");
  EXPECT_STREQ(c.map.below, "---p") << "a guard region lies under the stack";
  EXPECT_LE(c.resident, 16u) << "pages in memory, of 64 KiB at most";
  plat_fiber_free(f);
  plat_fiber_unself();
}

}  // namespace
