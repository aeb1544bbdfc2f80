// Asynchronous preemption: a tight loop of translated code that holds the only core a
// better-priority thread may use is interrupted and yields with KZV_ASYNC_PREEMPT=1, and keeps
// the core with 0 (all off) and 2 (inheritance only); every register it keeps live survives.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <random>
#include <string>

#include "core/kernel/kern_ap_int.h"
#include "tests/kernel/ap_spin.h"
#include "tests/kernel/kernel_world.h"

namespace {

bool host_eventually(const std::function<bool()> &pred, int ms = 5000) {
  for (int i = 0; i < ms; ++i) {
    if (pred()) return true;
    plat_sleep_ns(1000000);
  }
  return pred();
}

u64 iters_of(const ApSpinJob *j) { return __atomic_load_n(&j->iters, __ATOMIC_RELAXED); }

u64 taken_now(void) {
  ApCounters n;
  ap_counters(&n);
  return n.taken;
}

// Makes ap_spin's code the translated-code range and decides the setting from the environment.
void decide_with_spin_module(void) {
  static const u64 addrs[] = {0x90000000ull, 0x90000004ull};
  static const GuestFn fns[] = {ap_spin, ap_spin_end};
  RtModule m = {"spin", 0x90000000ull, 8, addrs, fns, 2};
  kern_ap_test_decide(&m, 1);
}

// Sets the cores a created, not yet started thread may use.
void set_mask(Cpu *c, u32 h, u64 mask) { EXPECT_EQ(svc(c, 0x0F, h, 0, mask), 0u) << "SetThreadCoreMask"; }

// Starts ap_spin with job j on a new guest thread of priority prio that may use the cores of mask.
u32 start_spin(Cpu *c, ApSpinJob *j, int prio, u64 mask) {
  u64 stack = (u64)(uintptr_t)mem_kernel_alloc(0x10000, 16) + 0x10000;
  u64 r = svc(c, 0x08, 0, lifted_spin(), (u64)(uintptr_t)j, stack, (u64)prio, 0);
  EXPECT_EQ(r, 0u) << "CreateThread";
  u32 h = (u32)c->x[1];
  if (mask != 1) set_mask(c, h, mask);
  start(c, h);
  return h;
}

struct Mode {
  const char *value;
  bool interrupts;
};

void PrintTo(const Mode &m, std::ostream *os) { *os << "KZV_ASYNC_PREEMPT=" << m.value; }

class Preempt : public ::testing::TestWithParam<Mode> {};

TEST_P(Preempt, ATightLoopYieldsToABetterWaiterOnlyWithInterrupts) {
  Mode m = GetParam();
  ChildResult r = guest_run([m](Cpu *c) {
    static ApSpinJob job;
    ap_spin_fill(&job, 0x5eed0000u + (u64)m.value[0]);
    decide_with_spin_module();
    int away = kern_core_away();
    ASSERT_EQ(away, 1);
    u32 spin = start_spin(c, &job, 50, 1);
    ASSERT_TRUE(host_eventually([] { return iters_of(&job) > 1000; })) << "the loop never ran";
    static std::atomic<int> waiter_ran;
    u32 waiter = spawn(c, [](Cpu *) { waiter_ran.store(1); }, 30, 0);
    if (m.interrupts) {
      EXPECT_TRUE(host_eventually([] { return waiter_ran.load() == 1; }))
          << "the better waiter never got the core from the loop";
    } else {
      plat_sleep_ns(300000000);
      EXPECT_EQ(waiter_ran.load(), 0) << "the loop gave its core up without interrupts";
    }
    __atomic_store_n(&job.stop, 1u, __ATOMIC_RELAXED);
    join(c, spin);
    join(c, waiter);
    EXPECT_EQ(waiter_ran.load(), 1);
    EXPECT_EQ(__atomic_load_n(&job.done, __ATOMIC_ACQUIRE), 1);
    EXPECT_EQ(ap_spin_lost(&job), "") << "registers changed across the interrupts";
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

// Tight loops of random priority share two virtual cores with better threads that wake at random
// moments, so the loops are interrupted thousands of times at whatever instruction they are at;
// each loop's registers, red zone and flags must be what it loaded. Squeezed: the whole process
// also runs on two host processors beside two host threads that spin.
class PreemptStress : public ::testing::TestWithParam<bool> {};

TEST_P(PreemptStress, RandomLoopsKeepTheirRegistersThroughThousandsOfInterrupts) {
  bool squeezed = GetParam();
  ChildResult r = guest_run([squeezed](Cpu *c) {
    static std::atomic<int> stop_busy;
    if (squeezed) {
      ASSERT_TRUE(plat_process_affinity(3)) << "two host processors";
      for (int i = 0; i < 2; ++i) {
        int ok = plat_thread_spawn([](void *) {
          while (!stop_busy.load(std::memory_order_relaxed)) {
          }
        }, nullptr, "busy", 0);
        ASSERT_TRUE(ok);
      }
    }
    constexpr int LOOPS = 4, POKERS = 3;
    constexpr u64 WANT = 2000;
    const u64 seed = plat_now_ns();
    fprintf(stderr, "seed %llu\n", (unsigned long long)seed);
    std::mt19937_64 rnd(seed);
    decide_with_spin_module();
    int away = kern_core_away();
    ASSERT_EQ(away, 1);
    static ApSpinJob jobs[LOOPS];
    u32 loops[LOOPS], pokers[POKERS];
    for (int i = 0; i < LOOPS; ++i) {
      ap_spin_fill(&jobs[i], rnd());
      loops[i] = start_spin(c, &jobs[i], 40 + (int)(rnd() % 19), 3);
    }
    static std::atomic<int> stop_pokers;
    static std::atomic<u64> rounds;
    for (int i = 0; i < POKERS; ++i) {
      u64 s = rnd();
      pokers[i] = create_guest(c, [s](Cpu *tc) {
        std::mt19937_64 pr(s);
        while (!stop_pokers.load()) {
          svc(tc, 0x0B, 200000 + pr() % 1300000);  // sleep 0.2 to 1.5 ms without a core
          u64 until = plat_now_ns() + pr() % 20000;  // then hold the core a little
          while (plat_now_ns() < until) {
          }
          rounds.fetch_add(1);
        }
      }, 28 + (int)(rnd() % 11), 0);
      set_mask(c, pokers[i], 3);
      start(c, pokers[i]);
    }
    bool enough = host_eventually([] { return taken_now() >= WANT; }, 60000);
    stop_pokers.store(1);
    for (u32 h : pokers) join(c, h);
    for (ApSpinJob &j : jobs) __atomic_store_n(&j.stop, 1u, __ATOMIC_RELAXED);
    for (u32 h : loops) join(c, h);
    stop_busy.store(1);
    ApCounters n;
    ap_counters(&n);
    EXPECT_TRUE(enough) << "only " << n.taken << " yields from " << n.sent << " interrupts ("
                        << n.fail << " failed, " << n.pc << " outside the loop code)";
    for (int i = 0; i < LOOPS; ++i) {
      EXPECT_EQ(__atomic_load_n(&jobs[i].done, __ATOMIC_ACQUIRE), 1) << "loop " << i;
      EXPECT_EQ(ap_spin_lost(&jobs[i]), "") << "loop " << i << " after " << n.taken << " yields";
    }
    // Host processors shared with spinning threads (squeezed) or with other test processes (CI
    // runs more tests than processors, slower still under a sanitizer) can keep a loop's thread
    // from taking the stop signal for the 100 ms a stop waits; the kernel then retries, which is
    // handled, but it must stay rare.
    EXPECT_LE(n.fail * 100, n.sent) << n.fail << " failed stops for " << n.sent << " interrupts";
  }, {"KZV_ASYNC_PREEMPT=1"}, 180);
  // The last part of the output holds the failed checks (the interrupt log lines come first).
  EXPECT_EQ(r.exit_code, 0) << (r.output.size() > 4000 ? r.output.substr(r.output.size() - 4000) : r.output);
}

INSTANTIATE_TEST_SUITE_P(Hosts, PreemptStress, ::testing::Values(false, true),
                         [](const auto &i) { return i.param ? "squeezed" : "free"; });

RtThread *thread_of(u32 h) { return static_cast<RtThread *>(kern_handle_get(h, KERN_THREAD)); }
u16 *tlr_word(u32 h, int off) { return reinterpret_cast<u16 *>(thread_of(h)->tlr + off); }
u16 word16(u16 *w) { return __atomic_load_n(w, __ATOMIC_RELAXED); }

// A loop whose game code disabled preemption is not interrupted: the waiter retries, the
// wanted word is set, and once the game enables preemption again the next try interrupts it.
TEST(PreemptDisable, AnInterruptWaitsUntilTheGameEnablesPreemption) {
  in_guest([](Cpu *c) {
    static ApSpinJob job;
    ap_spin_fill(&job, 7);
    decide_with_spin_module();
    ASSERT_EQ(kern_core_away(), 1);
    u64 stack = (u64)(uintptr_t)mem_kernel_alloc(0x10000, 16) + 0x10000;
    ASSERT_EQ(svc(c, 0x08, 0, lifted_spin(), (u64)(uintptr_t)&job, stack, 50, 0), 0u);
    u32 spin = (u32)c->x[1];
    __atomic_store_n(tlr_word(spin, 0x100), (u16)1, __ATOMIC_RELAXED);
    start(c, spin);
    ASSERT_TRUE(host_eventually([] { return iters_of(&job) > 1000; }));
    static std::atomic<int> waiter_ran;
    u32 waiter = spawn(c, [](Cpu *) { waiter_ran.store(1); }, 30, 0);
    EXPECT_TRUE(host_eventually([spin] { return word16(tlr_word(spin, 0x102)) == 1; }))
        << "the wanted word was never set";
    plat_sleep_ns(100000000);
    ApCounters n;
    ap_counters(&n);
    EXPECT_EQ(waiter_ran.load(), 0) << "interrupted while the game disabled preemption";
    EXPECT_EQ(n.sent, 0u);
    EXPECT_GE(n.deferred, 1u);
    __atomic_store_n(tlr_word(spin, 0x100), (u16)0, __ATOMIC_RELAXED);
    EXPECT_TRUE(host_eventually([] { return waiter_ran.load() == 1; })) << "never interrupted after enabling";
    __atomic_store_n(&job.stop, 1u, __ATOMIC_RELAXED);
    join(c, spin);
    join(c, waiter);
    EXPECT_EQ(ap_spin_lost(&job), "");
  }, {"KZV_ASYNC_PREEMPT=1"});
}

// At checkpoints the disable word defers a yield until SynchronizePreemptionState when the
// setting honours it (2), and is ignored when everything is off (0).
struct SyncCase {
  const char *mode;
  bool deferred;
};

class PreemptSync : public ::testing::TestWithParam<SyncCase> {};

TEST_P(PreemptSync, TheDisableWordDefersCheckpointsUntilSynchronize) {
  SyncCase k = GetParam();
  in_guest([k](Cpu *c) {
    decide_with_spin_module();
    ASSERT_EQ(kern_core_away(), 1);
    static std::atomic<int> waiter_ran, before_sync, after_sync, queued;
    u32 owner = spawn(c, [](Cpu *tc) {
      u16 *tlr = reinterpret_cast<u16 *>(tc->thread->tlr + 0x100);
      __atomic_store_n(tlr, (u16)1, __ATOMIC_RELAXED);
      queued.store(1);
      u64 until = plat_now_ns() + 5000000000ull;
      while (!waiter_ran.load() && word16(tlr + 1) == 0 && plat_now_ns() < until) kern_checkpoint();
      before_sync.store(waiter_ran.load());
      __atomic_store_n(tlr, (u16)0, __ATOMIC_RELAXED);
      svc(tc, 0x36);
      after_sync.store(waiter_ran.load());
      EXPECT_EQ(word16(tlr + 1), 0) << "SynchronizePreemptionState clears the wanted word";
    }, 50, 0);
    ASSERT_TRUE(host_eventually([] { return queued.load() == 1; }));
    u32 waiter = spawn(c, [](Cpu *) { waiter_ran.store(1); }, 30, 0);
    join(c, owner);
    join(c, waiter);
    EXPECT_EQ(before_sync.load(), k.deferred ? 0 : 1);
    EXPECT_EQ(after_sync.load(), 1);
  }, {std::string("KZV_ASYNC_PREEMPT=") + k.mode});
}

INSTANTIATE_TEST_SUITE_P(Modes, PreemptSync, ::testing::Values(SyncCase{"0", false}, SyncCase{"2", true}),
                         [](const auto &i) { return std::string("mode") + i.param.mode; });

// A lock owner runs with the best priority of the threads blocked on its lock word, unless
// everything is off.
struct InheritCase {
  const char *mode;
  int prio;
};

class PreemptInherit : public ::testing::TestWithParam<InheritCase> {};

TEST_P(PreemptInherit, ALockOwnerInheritsItsWaitersPriority) {
  InheritCase k = GetParam();
  in_guest([k](Cpu *c) {
    decide_with_spin_module();
    static u32 *word;
    word = guest_alloc<u32>();
    static std::atomic<int> locked, release;
    u32 owner = spawn(c, [](Cpu *tc) {
      user_lock(tc, word, self_handle(tc));
      locked.store(1);
      while (!release.load()) svc(tc, 0x0B, 1000000);
      user_unlock(tc, word, self_handle(tc));
    }, 50, 1);
    ASSERT_TRUE(eventually(c, [] { return locked.load() == 1; }));
    u32 waiter = spawn(c, [](Cpu *tc) {
      user_lock(tc, word, self_handle(tc));
      user_unlock(tc, word, self_handle(tc));
    }, 30, 2);
    ASSERT_TRUE(wait_state(c, waiter, W_LOCK));
    RtThread *o = thread_of(owner);
    plat_mutex_lock(&G);
    int p = prio_of(o);
    plat_mutex_unlock(&G);
    EXPECT_EQ(p, k.prio);
    release.store(1);
    join(c, owner);
    join(c, waiter);
  }, {std::string("KZV_ASYNC_PREEMPT=") + k.mode});
}

INSTANTIATE_TEST_SUITE_P(Modes, PreemptInherit,
                         ::testing::Values(InheritCase{"0", 50}, InheritCase{"1", 30}, InheritCase{"2", 30}),
                         [](const auto &i) { return std::string("mode") + i.param.mode; });

// An owner that spins inside host code is never redirected: it may hold host locks there.
TEST(PreemptHost, AnOwnerInHostCodeKeepsItsCoreAndTheWaiterRetries) {
  in_guest([](Cpu *c) {
    decide_with_spin_module();
    ASSERT_EQ(kern_core_away(), 1);
    static std::atomic<int> spinning, release, waiter_ran;
    u32 owner = spawn(c, [](Cpu *) {
      spinning.store(1);
      while (!release.load()) {
      }
    }, 50, 0);
    ASSERT_TRUE(host_eventually([] { return spinning.load() == 1; }));
    u32 waiter = spawn(c, [](Cpu *) { waiter_ran.store(1); }, 30, 0);
    plat_sleep_ns(100000000);
    ApCounters n;
    ap_counters(&n);
    EXPECT_EQ(waiter_ran.load(), 0);
    EXPECT_EQ(n.sent, 0u);
    EXPECT_GE(n.host + n.pc, 2u) << "the waiter did not retry";
    release.store(1);
    join(c, owner);
    join(c, waiter);
    EXPECT_EQ(waiter_ran.load(), 1);
  }, {"KZV_ASYNC_PREEMPT=1"});
}

// A translated-code range that would take in the runtime's own entry points turns everything off.
TEST(PreemptRange, ARangeThatHoldsTheTrampolineTurnsPreemptionOff) {
  ChildResult r = guest_run([](Cpu *) {
    static const u64 addrs[] = {0x90000000ull, 0x90000004ull};
    static const GuestFn fns[] = {ap_spin, reinterpret_cast<GuestFn>(&kern_ap_stub)};
    RtModule m = {"spin", 0x90000000ull, 8, addrs, fns, 2};
    kern_ap_test_decide(&m, 1);
    EXPECT_EQ(ap_on(), 0);
    EXPECT_EQ(ap_int_on(), 0);
  }, {"KZV_ASYNC_PREEMPT=1"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("kernel: asynchronous preemption off: the lifted code range"), std::string::npos);
  EXPECT_NE(r.output.find("kernel: asynchronous preemption of virtual cores off, priority inheritance and "
                          "preemption disable off"),
            std::string::npos)
      << r.output;
}

}  // namespace
