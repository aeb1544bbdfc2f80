/*
 * Checks the host functions that guest code can reach: how rows are found by name, which guest
 * address each function gets, and what a call through rt_call keeps, changes and counts. Rows
 * declared at file scope below are there before a test starts, and world::init prepares the guest
 * functions and slots that the tests call. The fatal cases at the end cover misuse that ends the
 * process.
 */
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cstdlib>

#include "core/base/host.h"
#include "cpu/dispatch.h"
#include "cpu/hostfn.h"
#include "cpu/kern_link.h"
#include "tests/support/cpu_world.h"
#include "tests/support/fatal_case.h"
#include "gfx/qgx/procs/qgx_proc_names.h"

namespace {

void dup_first(Cpu *c) { c->x[0] = 1; }
void dup_second(Cpu *c) { c->x[0] = 2; }
void service_method(Cpu *c) { c->x[0] = 0x5e; }
// Has no row on purpose, so that asking for its address fails.
void unknown(Cpu *) {}

// Keep these two rows in this order: the lookup test expects dup_first.
HOST_OVERRIDE("test_duplicate_row", dup_first);
HOST_OVERRIDE("test_duplicate_row", dup_second);
HOST_FUNCTION("test service method", service_method);

class HostFn : public ::testing::Test {
 protected:
  void SetUp() override { world::init(); }
  Cpu cpu{};
};

TEST_F(HostFn, TheFirstOfTwoRowsWithOneNameWins) {
  const RtHostEntry *e = hostfn_override("test_duplicate_row");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->fn, dup_first);
  EXPECT_EQ(hostfn_override("test_no_such_row"), nullptr);
  // The row is an override, and the observer lookup must not return it.
  EXPECT_EQ(hostfn_observer("test_duplicate_row"), nullptr);
}

TEST_F(HostFn, TableNamesSkipUnnamedRows) {
  int n = hostfn_table_size(0);
  int seen = 0;
  for (int i = 0; i < n; ++i) {
    const char *name = hostfn_table_name(0, i);
    ASSERT_NE(name, nullptr) << i;
    seen += strcmp(name, "test_duplicate_row") == 0;
  }
  // Both rows stay in the table, although a lookup by name gives only the first.
  EXPECT_EQ(seen, 2);
  EXPECT_EQ(hostfn_table_name(0, n), nullptr);
}

TEST_F(HostFn, SlotsAreNamedAndSixteenBytesApart) {
  // The graphics entry points take the first slots, from a constructor at process start.
  EXPECT_EQ(world::probe_addr, HOSTFN_WINDOW + 16 * QGX_NPROCS);
  EXPECT_EQ(world::hop_addr, world::probe_addr + 16);
  EXPECT_STREQ(hostfn_name(world::probe_addr), "test probe");
  EXPECT_STREQ(hostfn_name(HOSTFN_RETURN), "<return to host>");
  // An address in the middle of a 16-byte slot has no name; only the start of a slot counts.
  EXPECT_EQ(hostfn_name(world::probe_addr + 8), nullptr);
  EXPECT_EQ(rt_dispatch_lookup(HOSTFN_RETURN) != nullptr, true);
}

TEST_F(HostFn, FunctionRowsAreRegisteredWhenSealed) {
  // Goes from the native function pointer to the guest address of its slot, which rt_call can then
  // enter like a guest function.
  u64 a = hostfn_address(service_method);
  EXPECT_STREQ(hostfn_name(a), "test service method");
  EXPECT_EQ(rt_call(&cpu, a, 0), 0x5eu);
}

TEST_F(HostFn, RtCallRestoresLinkRegisterAndPc) {
  // These registers belong to the caller. rt_call needs x30 and pc for its own return address and
  // target, so it has to put the old values back.
  cpu.x[30] = 0x1111;
  cpu.pc = 0x2222;
  cpu.x[19] = 0x1919;
  EXPECT_EQ(rt_call(&cpu, world::kAdd, 2, 40, 2), 42u);
  EXPECT_EQ(cpu.x[30], 0x1111u);
  EXPECT_EQ(cpu.pc, 0x2222u);
  EXPECT_EQ(cpu.x[19], 0x1919u);
}

TEST_F(HostFn, RtCallWithoutArgumentsKeepsTheArgumentRegisters) {
  for (int i = 0; i < 8; ++i) cpu.x[i] = 100 + i;
  EXPECT_EQ(rt_call(&cpu, world::kKeep, 0), 100u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(cpu.x[i], 100u + i);
}

TEST_F(HostFn, RtCallWidensEveryArgument) {
  int negative = -1;
  // The sum needs 33 bits, so an argument cut to 32 bits would give 1.
  EXPECT_EQ(rt_call(&cpu, world::kAdd, 2, 0x100000000ull, 1), 0x100000001ull);
  // A 32-bit -1 must arrive sign-extended, with all 64 bits set.
  EXPECT_EQ(rt_call(&cpu, world::kKeep, 1, negative), ~0ull);
}

TEST_F(HostFn, ObserverRunsAroundTheGuestDefinition) {
  // (40 + 100 + 2) * 2
  EXPECT_EQ(rt_call(&cpu, world::observer_addr, 2, 40, 2), 284u);
}

TEST_F(HostFn, GuestFloatingPointModeFollowsFpcr) {
  u32 saved = _mm_getcsr();
  // In the x86 control register, 0x1f80 masks all exceptions, 0x6000 holds the rounding mode, and
  // 0x8040 joins flush-to-zero with denormals-are-zero. The third case enters with a host rounding
  // mode of 0x4000, which the guest must not see.
  struct Case {
    u64 fpcr;
    u32 host_before;
    u32 guest_sees;
  } cases[] = {
      {0, 0x1f80 | 0x6000 | 0x8040, 0x1f80},  // rounding and flush bits cleared, masks kept
      {1u << 24, 0x1f80, 0x1f80 | 0x8040},    // FZ: flush-to-zero and denormals-are-zero
      {1u << 24, 0x1f80 | 0x8040 | 0x4000, 0x1f80 | 0x8040},
  };
  for (const Case &k : cases) {
    _mm_setcsr(k.host_before);
    cpu.fpcr = k.fpcr;
    // The mask drops the low six bits, the sticky exception flags, which earlier arithmetic may
    // have set.
    EXPECT_EQ(rt_call(&cpu, world::kMxcsr, 0) & 0xffc0, k.guest_sees) << std::hex << k.host_before;
  }
  // The register belongs to the thread, so a changed mode would reach the tests that run after
  // this one.
  _mm_setcsr(saved);
}

// With host calls tracked, the thread's host depth counts the host function while it runs.
TEST_F(HostFn, TrackedCallsCountTheHostDepth) {
  RtThreadHead head{0, 0};
  // Only a thread head stands behind this pointer, so a tracked call may touch nothing past it.
  cpu.thread = reinterpret_cast<RtThread *>(&head);
  kern_host_track = 1;
  u64 inside = rt_call(&cpu, world::depth_addr, 0);
  // The switch is global; it is cleared before the checks, so the last call runs untracked and
  // sees depth 0.
  kern_host_track = 0;
  EXPECT_EQ(inside, 1u);
  EXPECT_EQ(head.host_depth, 0);
  EXPECT_EQ(rt_call(&cpu, world::depth_addr, 0), 0u);  // untracked
}

TEST_F(HostFn, CallsAreCountedPerSlot) {
  // The count runs on through the whole process, so only the difference can be tested.
  u64 before = hostfn_calls();
  rt_call(&cpu, world::probe_addr, 1, 1);
  rt_call(&cpu, world::probe_addr, 1, 1);
  EXPECT_EQ(hostfn_calls(), before + 2);
}

class HostFnFails : public FatalCases {
 protected:
  // The late registration case does not seal the table itself and relies on that having happened
  // before its body runs.
  void SetUp() override { world::init(); }
};
TEST_P(HostFnFails, EndsWithItsMessage) { expect_fatal(GetParam()); }

// An argument count above 8 is refused, as a guest call passes its integer arguments in x0 to x7.
// The rt_original case sets pc to the slot of a plain host function, which has no guest definition
// to go on to.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostFnFails,
    ::testing::Values(
        FatalCase{"RegisterAfterSeal", [] { hostfn_register("late", unknown); },
               "FATAL: hostfn_register(late) after hostfn_seal"},
        FatalCase{"AddressOfAnUnknownFunction", [] { hostfn_address(unknown); }, "is not a HOST_FUNCTION"},
        FatalCase{"JumpToTheReturnAddress",
               [] {
                 Cpu c{};
                 c.x[0] = 9;
                 rt_call(&c, world::kJumpBack, 0);
               },
               "FATAL: guest code jumped to the host return address 0x70200ff000 (x0 0x9)"},
        FatalCase{"OriginalOutsideAnObserver",
               [] {
                 Cpu c{};
                 c.pc = world::probe_addr;
                 rt_original(&c);
               },
               "FATAL: rt_original at 0x7020002cd0: not inside an observer with a guest definition"},
        FatalCase{"NineArguments",
               [] {
                 Cpu c{};
                 rt_call(&c, world::kKeep, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9);
               },
               "FATAL: rt_call: 9 arguments"}),
    fatal_case_name);

}  // namespace
