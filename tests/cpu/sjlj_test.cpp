/*
 * Checks how a guest jump back into a function that is still running finds the native frame to
 * resume. Running functions with such targets form a chain at cpu.sj, each with an address range,
 * and the search goes from the innermost outwards. The shared settings in sj tell the guest
 * functions what to call and where to jump, and count their runs.
 */
#include <gtest/gtest.h>

#include "cpu/kern_link.h"
#include "cpu/sjlj.h"
#include "tests/support/child.h"
#include "tests/support/cpu_world.h"

namespace {

using world::sj;

class Sjlj : public ::testing::Test {
 protected:
  void SetUp() override {
    world::init();
    // The settings are global, so values left by one test would steer the next.
    sj = {};
  }
  Cpu cpu{};
};

TEST_F(Sjlj, TargetInsideNestedOwnersResumesTheInnerOne) {
  sj.outer_callee = world::kInner;
  sj.inner_jump = world::kInner + 0x40;
  rt_call(&cpu, world::kOuter, 0);
  EXPECT_EQ(sj.outer_runs, 1);
  // Two runs are the first entry and one resumption; the outer owner is passed over.
  EXPECT_EQ(sj.inner_runs, 2);
  EXPECT_EQ(sj.inner_seen, world::kInner + 0x40);
  EXPECT_EQ(cpu.sj, nullptr);
}

TEST_F(Sjlj, TargetOnlyInTheOuterRangeResumesTheOuterOwner) {
  sj.outer_callee = world::kLone;
  sj.inner_jump = world::kOuter + 0x300;
  rt_call(&cpu, world::kOuter, 0);
  // The target lies outside the lone function's range, so the search moves on to the outer owner.
  EXPECT_EQ(sj.outer_runs, 2);
  EXPECT_EQ(sj.inner_runs, 1);
  EXPECT_EQ(sj.outer_seen, world::kOuter + 0x300);
  EXPECT_EQ(cpu.sj, nullptr);
}

TEST_F(Sjlj, ResumptionRestoresTheHostDepthOfTheOwner) {
  // The second value is the host depth, 1 when the owner starts. The callee raises it to 5 before
  // it jumps, and the resumption must bring back 1.
  RtThreadHead head{0, 1};
  cpu.thread = reinterpret_cast<RtThread *>(&head);
  sj.outer_callee = world::kLone;
  sj.inner_depth = 5;
  sj.inner_jump = world::kOuter + 0x40;
  rt_call(&cpu, world::kOuter, 0);
  EXPECT_EQ(sj.outer_runs, 2);
  EXPECT_EQ(head.host_depth, 1);
}

TEST_F(Sjlj, BoundsOfAnOwnerAreExclusive) {
  SjSlot outer{};
  outer.lo = 0x1000;
  outer.hi = 0x2000;
  cpu.sj = &outer;
  // Both bounds themselves and an address just below the range must be refused.
  for (u64 pc : {0x1000ull, 0x2000ull, 0xffcull}) {
    cpu.pc = pc;
    rt_sj_resume(&cpu);  // returns: nothing claims it
    EXPECT_EQ(cpu.sj, &outer);
  }
}

TEST_F(Sjlj, AbandonedInnerOwnersClaimNothing) {
  ChildResult r = run_in_child([] {
    Cpu c{};
    sj.outer_callee = world::kLone;
    sj.inner_jump = world::kOuter + 0x40;
    // The first jump left the lone function for good, so this target goes to ordinary dispatch,
    // which finds no function start there.
    sj.outer_jump2 = world::kLone + 0x40;  // the lone owner's frame is gone by now
    rt_call(&c, world::kOuter, 0);
  });
  EXPECT_EQ(r.exit_code, 70) << r.output;
  EXPECT_NE(r.output.find("no function at guest pc 0x7000003040 (tmain+0x3040): not a function start"),
            std::string::npos)
      << r.output;
}

}  // namespace
