// Guest fibers through the SDK's four overridden functions, and ExitThread from nested host
// calls and from inside a fiber.
#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <atomic>

#include "tests/kernel/kernel_world.h"

namespace {

bool has(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }

u64 A(const void *p) { return (u64)(uintptr_t)p; }

// A fiber object of the game (only its address matters) with its body and a 64 KiB stack.
struct TestFiber {
  u8 *obj;
  FiberBody body;
};

TestFiber *new_fiber(Cpu *c, FiberBody body) {
  TestFiber *f = new TestFiber{guest_alloc<u8>(256), std::move(body)};
  u64 stack = A(guest_alloc<u8>(0x10000));
  rt_call(c, fib_init(), 6, A(f->obj), fiber_entry(), A(&f->body), stack, 0x10000, 0);
  return f;
}

void switch_to(Cpu *c, const TestFiber *f) { rt_call(c, fib_switch(), 1, f ? A(f->obj) : 0); }
u64 current(Cpu *c) { return rt_call(c, fib_cur(), 0); }
void finalize(Cpu *c, const TestFiber *f) { rt_call(c, fib_fin(), 1, A(f->obj)); }

void set_regs(Cpu *c, u64 b) {
  for (int i = 0; i < 10; ++i) c->x[19 + i] = b * 0x9E3779B97F4A7C15ull + 19 + i;
  for (int i = 0; i < 8; ++i) {
    c->v[8 + i][0] = 31 * b + 8 + i;
    c->v[8 + i][1] = b ^ 0xABCD;
  }
}

bool same_regs(const Cpu *c, u64 b) {
  for (int i = 0; i < 10; ++i) {
    if (c->x[19 + i] != b * 0x9E3779B97F4A7C15ull + 19 + i) return false;
  }
  for (int i = 0; i < 8; ++i) {
    if (c->v[8 + i][0] != 31 * b + 8 + i || c->v[8 + i][1] != (b ^ 0xABCD)) return false;
  }
  return true;
}

TEST(Fiber, SwitchToZeroOnTheThreadsOwnContextDoesNothing) {
  in_guest([](Cpu *c) {
    EXPECT_EQ(current(c), 0u);
    switch_to(c, nullptr);
    EXPECT_EQ(current(c), 0u);
  });
}

TEST(Fiber, PingPongKeepsEveryContextsRegisters) {
  in_guest([](Cpu *c) {
    static TestFiber *f[2];
    static int switches, bad, turns, last;
    constexpr int kSwitches = 2000;
    for (int id = 0; id < 2; ++id) {
      f[id] = new_fiber(c, [id](Cpu *fc) -> u64 {
        while (switches < kSwitches) {
          u64 b = (u64)id + 2ull * (u64)switches++;
          set_regs(fc, b);
          u64 sp = fc->sp, tpidr = fc->tpidr, tpidrro = fc->tpidrro;
          last = id;
          switch_to(fc, f[1 - id]);
          turns += last != 1 - id;
          bad += !same_regs(fc, b) || fc->sp != sp || fc->tpidr != tpidr || fc->tpidrro != tpidrro;
          bad += current(fc) != A(f[id]->obj);
        }
        return 0;
      });
    }
    set_regs(c, 0x5555);
    u64 sp = c->sp, tpidr = c->tpidr;
    switch_to(c, f[0]);
    EXPECT_EQ(switches, kSwitches);
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(turns, 0) << "each fiber runs after the other";
    EXPECT_TRUE(same_regs(c, 0x5555));
    EXPECT_EQ(c->sp, sp);
    EXPECT_EQ(c->tpidr, tpidr);
    EXPECT_EQ(current(c), 0u);
    finalize(c, f[0]);
    finalize(c, f[1]);
  });
}

TEST(Fiber, AFiberMovesToAnotherThreadAndTakesItsThreadState) {
  in_guest([](Cpu *c) {
    static TestFiber *mover, *ender;
    static int steps, bad;
    static u64 seen_tpidr, seen_fpcr;
    static u32 seen_mxcsr;
    ender = new_fiber(c, [](Cpu *) -> u64 { return 0; });
    mover = new_fiber(c, [](Cpu *fc) -> u64 {
      ++steps;
      switch_to(fc, ender);  // ends at once: back to the first thread's own context
      ++steps;
      seen_tpidr = fc->tpidr;
      seen_fpcr = fc->fpcr;
      seen_mxcsr = _mm_getcsr();
      bad += current(fc) != A(mover->obj);
      switch_to(fc, nullptr);
      ++bad;  // never resumed again
      return 0;
    });
    static u64 second_tpidr;
    for (int k = 0; k < 2; ++k) {
      u32 h = spawn(c, [k](Cpu *tc) {
        if (k == 1) {
          second_tpidr = tc->tpidr;
          tc->fpcr = 1u << 24;
        }
        switch_to(tc, mover);
        bad += current(tc) != 0;
      });
      join(c, h);
    }
    EXPECT_EQ(steps, 2);
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(seen_tpidr, second_tpidr) << "the resumed fiber runs with the second thread's pointers";
    EXPECT_EQ(seen_fpcr, 1u << 24);
    EXPECT_EQ(seen_mxcsr & 0x8040, 0x8040u) << "the host flushes denormals as the guest's FPCR asks";
    finalize(c, mover);
    finalize(c, ender);
  });
}

TEST(Fiber, InitializeAgainReusesTheSlot) {
  in_guest([](Cpu *c) {
    TestFiber *f = new_fiber(c, [](Cpu *) -> u64 { return 0; });
    for (int i = 0; i < 1100; ++i) {
      rt_call(c, fib_init(), 6, A(f->obj), fiber_entry(), A(&f->body), A(guest_alloc<u8>(64)), 64, 0);
    }
    static int ran;
    f->body = [](Cpu *) -> u64 {
      ++ran;
      return 0;
    };
    switch_to(c, f);
    EXPECT_EQ(ran, 1) << "a re-initialised fiber starts afresh";
    finalize(c, f);
  });
}

TEST(FiberFatal, MisuseEndsTheProcess) {
  struct Case {
    const char *name;
    const char *want;
    void (*run)(Cpu *);
  };
  static const Case cases[] = {
      {"1025 fibers", "kernel: more than 1024 fibers",
       [](Cpu *c) {
         for (int i = 0; i < 1025; ++i) new_fiber(c, nullptr);
       }},
      {"unknown return", "returned 0x1234, which is not an initialized fiber",
       [](Cpu *c) { switch_to(c, new_fiber(c, [](Cpu *) -> u64 { return 0x1234; })); }},
      {"finished", "the fiber has finished",
       [](Cpu *c) {
         TestFiber *f = new_fiber(c, [](Cpu *) -> u64 { return 0; });
         switch_to(c, f);
         switch_to(c, f);
       }},
      {"unknown switch", "SwitchToFiber(0x4000): not an initialized fiber",
       [](Cpu *c) { rt_call(c, fib_switch(), 1, 0x4000); }},
      {"unknown finalize", "FinalizeFiber(0x4000): not an initialized fiber",
       [](Cpu *c) { rt_call(c, fib_fin(), 1, 0x4000); }},
      {"finalize running", "the fiber is running",
       [](Cpu *c) {
         static TestFiber *f;
         f = new_fiber(c, [](Cpu *fc) -> u64 {
           finalize(fc, f);
           return 0;
         });
         switch_to(c, f);
       }},
  };
  for (const Case &k : cases) {
    ChildResult r = guest_run([&k](Cpu *c) { k.run(c); });
    EXPECT_EQ(r.exit_code, 70) << k.name << "\n" << r.output;
    EXPECT_TRUE(has(r.output, k.want)) << k.name << "\n" << r.output;
  }
}

TEST(Exit, ExitThreadUnwindsNestedHostCalls) {
  in_guest([](Cpu *c) {
    static int depth, bad;
    static GuestBody nested;
    nested = [](Cpu *tc) {
      if (++depth == 3) {
        svc(tc, 0x0A);
        bad = 2;
      }
      rt_call(tc, body_entry(), 1, A(&nested));
      bad = 1;
    };
    u32 h = spawn(c, [](Cpu *tc) {
      rt_call(tc, body_entry(), 1, A(&nested));
      bad = 3;
    });
    join(c, h);
    EXPECT_EQ(depth, 3);
    EXPECT_EQ(bad, 0) << "no caller ran on after ExitThread";
  });
}

TEST(Exit, ExitThreadFromAFiber) {
  in_guest([](Cpu *c) {
    static int stage, bad;
    static TestFiber *f;
    u32 h = spawn(c, [](Cpu *tc) {
      f = new_fiber(tc, [](Cpu *fc) -> u64 {
        stage = 3;
        svc(fc, 0x0A);
        bad = 4;
        return 0;
      });
      switch_to(tc, f);
      bad = 5;
    });
    join(c, h);
    EXPECT_EQ(stage, 3);
    EXPECT_EQ(bad, 0);
    finalize(c, f);  // the thread's exit released it
  });
}

}  // namespace
