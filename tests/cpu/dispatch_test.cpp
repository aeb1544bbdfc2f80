/*
 * Checks the table that leads from a guest address to the native function behind it: lookups, its
 * statistics, the names given to addresses, and calls that go through it. The tests share the
 * small guest program built by world::init, with the modules tmain and tsub, plus a few host
 * functions. Calls to addresses without a function end the process, so those cases run in a child
 * and are judged by exit code 70 and the message.
 */
#include <gtest/gtest.h>

#include "cpu/dispatch.h"
#include "tests/support/cpu_world.h"
#include "tests/support/child.h"
#include "gfx/qgx/procs/qgx_proc_names.h"

namespace {

class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override { world::init(); }
  Cpu cpu{};
};

TEST_F(Dispatch, EveryFunctionStartAndNothingElseLooksUp) {
  EXPECT_NE(rt_dispatch_lookup(world::kRet42), nullptr);
  EXPECT_NE(rt_dispatch_lookup(world::kSubFn), nullptr);
  const u64 misses[] = {
      world::kRet42 + 4,  // the next instruction
      world::kRet42 + 2,  // misaligned
      world::kRet42 + 1,
      world::kMain - 4,   // below the table
      world::kSubFn + 4,  // past the last function
      0,
  };
  for (u64 pc : misses) EXPECT_EQ(rt_dispatch_lookup(pc), nullptr) << std::hex << pc;
}

TEST_F(Dispatch, StatsCoverTheFunctionsOfBothModules) {
  RtDispatchStats s = rt_dispatch_stats();
  EXPECT_EQ(s.lo, world::kRet42);
  // The upper bound is exclusive: it lies one 4-byte instruction past the last function start. The
  // table has one slot for each instruction in the range, not for each function.
  EXPECT_EQ(s.hi, world::kSubFn + 4);
  EXPECT_EQ(s.slots, (s.hi - s.lo) / 4);
  // The size is a multiple of 64 KiB, so it can exceed the 4 bytes that each slot needs at least.
  EXPECT_EQ(s.table_bytes % 65536, 0u);
  EXPECT_GE(s.table_bytes, s.slots * 4);
  EXPECT_EQ(s.functions, 17u);
  // The graphics entry points, four host functions, one function row, the audio service
  // objects' 29 slot functions and the return sentinel.
  EXPECT_EQ(s.host_fns, QGX_NPROCS + 6u + 29u);
}

TEST_F(Dispatch, GuestNamesCarryModuleAndOffset) {
  char buf[64];
  EXPECT_STREQ(rt_guest_name(world::kSub + 0x44, buf, sizeof buf), "0x7000020044 (tsub+0x44)");
  EXPECT_STREQ(rt_guest_name(0x1234, buf, sizeof buf), "0x1234");
  ASSERT_NE(module_at(world::kSub), nullptr);
  EXPECT_STREQ(module_at(world::kSub)->name, "tsub");
  // tmain reaches right up to the start of tsub, and the end of a module is exclusive as well.
  EXPECT_STREQ(module_at(world::kSub - 1)->name, "tmain");
  EXPECT_EQ(module_at(world::kSub + world::kSubSize), nullptr);
}

TEST_F(Dispatch, EntersTranslatedAndHostFunctions) {
  // With an argument count of 0, rt_call leaves the registers as they are, so x0 has to be set by
  // hand. The next call passes its 5 as an argument instead.
  cpu.x[0] = 5;
  EXPECT_EQ(rt_call(&cpu, world::kSubFn, 0), 7u);
  EXPECT_EQ(rt_call(&cpu, world::probe_addr, 1, 5), 1005u);
}

// Ten million indirect branches from guest function to guest function (every eighth through a
// host function) must run in the stack of the first: each branch is a tail call.
TEST_F(Dispatch, ChainedIndirectBranchesRunInConstantStack) {
  world::ChainRun r = world::run_chain(&cpu, 10000000);
  EXPECT_EQ(r.hops, 10000000u);
  // Two zero frames would compare equal and prove nothing.
  ASSERT_NE(r.first_frame, 0u);
  EXPECT_EQ(r.last_frame, r.first_frame);
}

struct Broken {
  const char *name;
  u64 pc;
  // Only a part of the output has to match this text.
  const char *message;
};

// Takes the parameter through the interface class because Dispatch already brings the test base,
// and a second one would make it ambiguous.
class DispatchFails : public Dispatch, public ::testing::WithParamInterface<Broken> {};

TEST_P(DispatchFails, EndsWithTheDiagnosis) {
  const Broken &b = GetParam();
  ChildResult r = run_in_child([&] {
    Cpu c{};
    rt_call(&c, b.pc, 0);
  });
  EXPECT_EQ(r.exit_code, 70) << r.output;
  EXPECT_NE(r.output.find(b.message), std::string::npos) << r.output;
}

// An address 2 past a function start is no multiple of 4 and is called misaligned; 4 past it is
// aligned but starts no function. The slot QGX_NPROCS + 64 lies inside the host window but beyond
// the QGX_NPROCS + 35 host functions counted above, so it has no owner. The lr in the first
// message is the return sentinel that rt_call puts there.
INSTANTIATE_TEST_SUITE_P(
    Cases, DispatchFails,
    ::testing::Values(
        Broken{"NotAFunctionStart", world::kRet42 + 4,
               "FATAL: rt_dispatch: no function at guest pc 0x7000000104 (tmain+0x104): not a function "
               "start (lr 0x70200ff000)"},
        Broken{"Misaligned", world::kRet42 + 2,
               "no function at guest pc 0x7000000102 (tmain+0x102): misaligned address"},
        Broken{"OutsideEveryModule", 0x6000000000ull,
               "no function at guest pc 0x6000000000: outside every module, no host function registered"},
        Broken{"UnregisteredWindowSlot", HOSTFN_WINDOW + 16 * (QGX_NPROCS + 64),
               "no function at guest pc 0x70200030d0: outside every module"}),
    [](const ::testing::TestParamInfo<Broken> &i) { return std::string(i.param.name); });

}  // namespace
