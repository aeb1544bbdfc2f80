// Queue changes inside one submission: each queue keeps its own targets, bindings and dynamic
// state; what belongs to the command buffer being recorded stays as it is.
#include <gtest/gtest.h>

#include "gfx/vk/exec/core/core_int.h"

namespace {

constexpr u64 kA = 0xA000, kB = 0xB000;

struct ExecQueues : ::testing::Test {
  VkExec ex{};
  void SetUp() override {
    queue_reset();
    ex.barrier_at = ex.last_dispatch = ex.clear_run_at = -1;
  }
  void TearDown() override { queue_reset(); }
  void state(i32 sx, u64 tex0, i32 rt_n) {
    ex.scissor.x = sx;
    ex.tex[1][0] = tex0;
    ex.rt.n = rt_n;
  }
};

TEST_F(ExecQueues, ABAReturnsToAsStateAsBBegan) {
  queue_swap(&ex, kA);
  state(1, 0x11, 1);
  queue_swap(&ex, kB);
  // B starts with A's state as it stood at the change.
  EXPECT_EQ(ex.scissor.x, 1);
  EXPECT_EQ(ex.tex[1][0], 0x11u);
  state(2, 0x22, 2);
  // Command-buffer members move on while B records.
  ex.cb = (VkCommandBuffer)(uintptr_t)0xCB;
  ex.fence = 40;
  ex.recorded = 9;
  ex.barrier_at = 9;
  ex.nfbl = 1;
  const u32 tex_serial = ex.tex_serial, pass_serial = ex.pass_serial;
  ex.in_pass = 0;
  queue_swap(&ex, kA);
  EXPECT_EQ(queue_current(), kA);
  EXPECT_EQ(ex.scissor.x, 1);
  EXPECT_EQ(ex.tex[1][0], 0x11u);
  EXPECT_EQ(ex.rt.n, 1);
  EXPECT_EQ((u64)(uintptr_t)ex.cb, 0xCBu);
  EXPECT_EQ(ex.fence, 40u);
  EXPECT_EQ(ex.recorded, 9);
  EXPECT_EQ(ex.barrier_at, 9);
  EXPECT_EQ(ex.nfbl, 1);
  EXPECT_EQ(ex.dirty, (u32)VK_EXEC_DIRTY_ALL);
  EXPECT_EQ(ex.rt_resolved, 0);
  EXPECT_NE(ex.tex_serial, tex_serial);
  EXPECT_NE(ex.pass_serial, pass_serial);
  // And B again: B's own state.
  queue_swap(&ex, kB);
  EXPECT_EQ(ex.scissor.x, 2);
  EXPECT_EQ(ex.tex[1][0], 0x22u);
}

TEST_F(ExecQueues, AFifthQueueSharesTheCurrentState) {
  for (u64 q = 1; q <= 4; q++) {
    queue_swap(&ex, q);
    ex.scissor.x = (i32)q;
  }
  queue_swap(&ex, 5);  // four slots are taken: queue 4's state is not saved
  EXPECT_EQ(ex.scissor.x, 4);
  ex.scissor.x = 50;
  queue_swap(&ex, 1);
  EXPECT_EQ(ex.scissor.x, 1);
  queue_swap(&ex, 4);
  EXPECT_EQ(ex.scissor.x, 4);
}

// The same queue again records nothing (the barrier would need the pass code).
TEST_F(ExecQueues, TheSameQueueIsNoChange) {
  queue_swap(&ex, kA);
  ex.scissor.x = 3;
  queue_switch(&ex, kA);
  EXPECT_EQ(queue_current(), kA);
  EXPECT_EQ(ex.scissor.x, 3);
  EXPECT_EQ(ex.dirty, 0u);
}

}  // namespace
