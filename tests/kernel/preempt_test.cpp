// Asynchronous preemption: a tight loop of translated code that holds the only core a
// better-priority thread may use is interrupted and yields with KZV_ASYNC_PREEMPT=1, and keeps
// the core with 0 (all off) and 2 (inheritance only); every register it keeps live survives.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>

#include "core/kernel/kern_ap_int.h"
#include "tests/kernel/ap_spin.h"
#include "tests/kernel/kernel_world.h"

namespace {

std::atomic<int> g_spin_done;

bool host_eventually(const std::function<bool()> &pred, int ms = 5000) {
  for (int i = 0; i < ms; ++i) {
    if (pred()) return true;
    plat_sleep_ns(1000000);
  }
  return pred();
}

u64 spin_iters(void) { return __atomic_load_n(&ap_spin_iters, __ATOMIC_RELAXED); }

void fill_patterns(u64 seed) {
  std::mt19937_64 r(seed);
  ApSpinRegs &in = ap_spin_in;
  for (u64 &g : in.g) g = r();
  for (u64 &z : in.rz) z = r();
  for (auto &v : in.v) for (u8 &b : v) b = (u8)r();
  for (auto &z : in.z) for (u8 &b : z) b = (u8)r();
  for (u64 &k : in.k) k = r();
  ap_spin_zmm = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") ? 1 : 0;
}

// What differs between the values the loop loaded and what it held at its end; empty when all
// is intact.
std::string lost_registers(void) {
  static const char *const names[] = {"rax", "rbx", "rcx", "rdx", "rsi", "rdi", "rbp", "r8",
                                      "r9",  "r10", "r11", "r12", "r13", "r14", "r15"};
  const ApSpinRegs &in = ap_spin_in, &out = ap_spin_out;
  std::string s;
  for (int i = 0; i < 15; ++i) if (in.g[i] != out.g[i]) s += std::string(names[i]) + " ";
  for (int i = 0; i < 14; ++i) if (in.rz[i] != out.rz[i]) s += "redzone[" + std::to_string(i) + "] ";
  for (int i = 0; i < 16; ++i) if (memcmp(in.v[i], out.v[i], 32)) s += "ymm" + std::to_string(i) + " ";
  if (ap_spin_zmm) {
    for (int i = 0; i < 16; ++i) if (memcmp(in.z[i], out.z[i], 64)) s += "zmm" + std::to_string(16 + i) + " ";
    // k registers are as wide as the host supports (64 bits with AVX-512BW).
    for (int i = 0; i < 7; ++i) if (in.k[i] != out.k[i]) s += "k" + std::to_string(i + 1) + " ";
  }
  if (!(out.flags & 0x400)) s += "DF ";
  return s;
}

// Makes ap_spin's code the translated-code range and decides the setting from the environment.
void decide_with_spin_module(void) {
  static const u64 addrs[] = {0x90000000ull, 0x90000004ull};
  static const GuestFn fns[] = {ap_spin, ap_spin_end};
  RtModule m = {"spin", 0x90000000ull, 8, addrs, fns, 2};
  kern_ap_test_decide(&m, 1);
}

// Starts ap_spin on a new guest thread of priority prio that may use core 0 only.
u32 start_spin(Cpu *c, int prio) {
  u64 stack = (u64)(uintptr_t)mem_kernel_alloc(0x10000, 16) + 0x10000;
  u64 r = svc(c, 0x08, 0, lifted_spin(), 0, stack, (u64)prio, 0);
  EXPECT_EQ(r, 0u) << "CreateThread";
  u32 h = (u32)c->x[1];
  start(c, h);
  return h;
}

struct Mode {
  const char *value;
  bool interrupts;
};

class Preempt : public ::testing::TestWithParam<Mode> {};

TEST_P(Preempt, ATightLoopYieldsToABetterWaiterOnlyWithInterrupts) {
  Mode m = GetParam();
  ChildResult r = guest_run([m](Cpu *c) {
    fill_patterns(0x5eed0000u + (u64)m.value[0]);
    decide_with_spin_module();
    int away = kern_core_away();
    ASSERT_EQ(away, 1);
    u32 spin = start_spin(c, 50);
    ASSERT_TRUE(host_eventually([] { return spin_iters() > 1000; })) << "the loop never ran";
    static std::atomic<int> waiter_ran;
    u32 waiter = spawn(c, [](Cpu *) { waiter_ran.store(1); }, 30, 0);
    if (m.interrupts) {
      EXPECT_TRUE(host_eventually([] { return waiter_ran.load() == 1; }))
          << "the better waiter never got the core from the loop";
    } else {
      plat_sleep_ns(300000000);
      EXPECT_EQ(waiter_ran.load(), 0) << "the loop gave its core up without interrupts";
    }
    u64 before = spin_iters();
    __atomic_store_n(&ap_spin_stop, 1u, __ATOMIC_RELAXED);
    join(c, spin);
    join(c, waiter);
    EXPECT_EQ(waiter_ran.load(), 1);
    EXPECT_EQ(g_spin_done.load(), 1);
    EXPECT_GE(spin_iters(), before) << "the loop ran on after it was handed its core back";
    EXPECT_EQ(lost_registers(), "") << "registers changed across the interrupts";
    ApCounters n;
    ap_counters(&n);
    if (m.interrupts) {
      EXPECT_GE(n.sent, 1u);
      EXPECT_GE(n.taken, 1u);
    } else {
      EXPECT_EQ(n.sent, 0u);
      EXPECT_EQ(n.taken, 0u);
    }
  }, {std::string("KZV_ASYNC_PREEMPT=") + m.value});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  bool logged_interrupt = r.output.find("kernel: interrupt ") != std::string::npos;
  EXPECT_EQ(logged_interrupt, m.interrupts) << r.output;
}

INSTANTIATE_TEST_SUITE_P(Modes, Preempt,
                         ::testing::Values(Mode{"0", false}, Mode{"1", true}, Mode{"2", false}),
                         [](const auto &i) { return std::string("mode") + i.param.value; });

}  // namespace

extern "C" [[noreturn]] void ap_spin_done(Cpu *c) {
  g_spin_done.store(1);
  exit_thread(c);
}
