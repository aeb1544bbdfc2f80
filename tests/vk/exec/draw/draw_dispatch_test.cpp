// The barrier before a dispatch and the thread's compute pipeline cache.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/vk/exec/draw/draw_fixture.h"

namespace draw_test {
namespace {

int barriers;

// What op_dispatch does around its barrier: the barrier, then the dispatch itself (counted only:
// the child has no recorder).
void dispatch(VkExec *ex) {
  dispatch_barrier(ex);
  ex->recorded++;
  ex->last_dispatch = ex->recorded;
}

// Two dispatches in a row, a copy, a third dispatch, then one inside a pass after a dispatch: the
// number of barriers recorded.
int barrier_run(void) {
  VkExec *ex = new VkExec();
  ex->barrier_at = ex->last_dispatch = -1;
  draw_seams.barrier = [](VkExec *e) {
    barriers++;
    e->in_pass = 0;
    e->recorded++;
    e->barrier_at = e->recorded;
  };
  dispatch(ex);
  dispatch(ex);
  ex->recorded++;  // a copy
  dispatch(ex);
  ex->in_pass = 1;
  dispatch(ex);
  delete ex;
  return barriers;
}

TEST(DispatchBarrier, ConsecutiveDispatchesShareTheBarrierOnlyWhenAskedTo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        unsetenv("KZV_DISPATCH_NOBARRIER");
        _exit(barrier_run());
      },
      ::testing::ExitedWithCode(4), "");
  EXPECT_EXIT(
      {
        setenv("KZV_DISPATCH_NOBARRIER", "1", 1);
        _exit(barrier_run());
      },
      ::testing::ExitedWithCode(3), "no barrier between consecutive dispatches \\(KZV_DISPATCH_NOBARRIER");
}

TEST_F(DrawTest, ComputePipelinesAreBoundOnlyWhenTheyChange) {
  std::unique_ptr<DrawB> b(new DrawB());
  DrawB *saved = dtl_b;
  dtl_b = b.get();
  const VkPipeline p1 = (VkPipeline)(uintptr_t)0x91, p2 = (VkPipeline)(uintptr_t)0x92;
  bind_pipeline(ex, p1);
  bind_pipeline(ex, p1);
  bind_pipeline(ex, p2);
  std::vector<FakeCall> got = calls();
  dtl_b = saved;
  ASSERT_EQ(names(got), (std::vector<std::string>{"BindPipeline", "BindPipeline"}));
  EXPECT_EQ(got[0].args, Pack().v(VK_PIPELINE_BIND_POINT_COMPUTE).v(p1).s);
  EXPECT_EQ(got[1].args, Pack().v(VK_PIPELINE_BIND_POINT_COMPUTE).v(p2).s);
  EXPECT_EQ(ex->recorded, 2);
  EXPECT_EQ(b->pipe[1], p2);
  EXPECT_EQ(b->pipe[0], VK_NULL_HANDLE) << "the graphics pipeline is left alone";
}

}  // namespace
}  // namespace draw_test
