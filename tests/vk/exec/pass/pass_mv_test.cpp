// The motion-vector calls of the pass code: made only while the captures are armed, with a view
// of the pass's targets, never at a pass end that only splits the command buffer; a start that
// recorded a copy is followed by the full barrier.
#include <vector>

#include "gfx/qgx/host/gfx.h"
#include "gfx/vk/device/vk_hooks.h"
#include "tests/vk/exec/pass/pass_rec.h"

namespace {

std::vector<VkMvView> begins, ends;
int begin_commands;

class PassMv : public PassRec {
 protected:
  void SetUp() override {
    PassRec::SetUp();
    begins.clear();
    ends.clear();
    begin_commands = 0;
    vk_hooks.mv_pass_begin = [](const VkMvView *v) {
      begins.push_back(*v);
      return begin_commands;
    };
    vk_hooks.mv_pass_end = [](const VkMvView *v) {
      ends.push_back(*v);
      return 0;
    };
  }
  void TearDown() override {
    vk_hooks_reset();
    split_ending = 0;
    PassRec::TearDown();
  }
};

TEST_F(PassMv, NotArmedNothingIsCalled) {
  target(0, 0xA0, VK_IMAGE_ASPECT_COLOR_BIT);
  for (int armed : {-1, 0}) {
    vk_mv_armed.store(armed);
    vk_exec_pass_begin(ex);
    vk_exec_pass_end(ex);
  }
  EXPECT_TRUE(begins.empty());
  EXPECT_TRUE(ends.empty());
}

TEST_F(PassMv, ArmedTheViewShowsThePass) {
  target(0, 0xA0, VK_IMAGE_ASPECT_COLOR_BIT);
  target(8, 0xD0, VK_IMAGE_ASPECT_DEPTH_BIT);
  ex->ubo[0][1] = {0, 1, 0x123400, 2432};
  ex->ubo[0][3] = {0, 3, 0x567800, 192};
  ex->ubo[1][1] = {1, 1, 0x999900, 2432};  // another stage's block is not looked at
  ex->fence = 7;
  vk_mv_armed.store(1);
  vk_exec_pass_begin(ex);
  ASSERT_EQ(begins.size(), 1u);
  const VkMvView &v = begins[0];
  EXPECT_EQ(v.cb, ex->cb);
  EXPECT_EQ(v.frame, gfx_counters.frames + 1);
  EXPECT_EQ(v.order >> 24, 7u);
  EXPECT_EQ(v.ub1.addr, 0x123400u);
  EXPECT_EQ(v.ub1.size, 2432u);
  EXPECT_EQ(v.ub3.addr, 0x567800u);
  EXPECT_EQ(v.ncolor, ex->pass_ncolor);
  EXPECT_EQ(v.color[0].image, (VkImage)(uintptr_t)0xA0);
  EXPECT_EQ(v.color[0].w, ex->color[0].width);
  EXPECT_EQ(v.depth.image, (VkImage)(uintptr_t)0xD0);
  EXPECT_EQ(v.pass_depth, ex->pass_depth);
  vk_exec_pass_end(ex);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].color[0].image, (VkImage)(uintptr_t)0xA0);
  vk_mv_armed.store(-1);
}

TEST_F(PassMv, ASplitEndIsNotAPassEnd) {
  target(0, 0xA0, VK_IMAGE_ASPECT_COLOR_BIT);
  vk_mv_armed.store(1);
  vk_exec_pass_begin(ex);
  split_ending = 1;
  vk_exec_pass_end(ex);
  split_ending = 0;
  EXPECT_TRUE(ends.empty());
  vk_mv_armed.store(-1);
}

TEST_F(PassMv, ACopyAtThePassStartIsFollowedByTheFullBarrier) {
  target(0, 0xA0, VK_IMAGE_ASPECT_COLOR_BIT);
  vk_mv_armed.store(1);
  vk_exec_barrier(ex);
  made();
  const int before = ex->recorded;
  begin_commands = 2;
  vk_exec_pass_begin(ex);
  EXPECT_EQ(names(made()), (std::vector<std::string>{"PipelineBarrier2", "BeginRendering"}));
  EXPECT_EQ(ex->recorded, before + 2 + 1 + 1);
  vk_mv_armed.store(-1);
}

}  // namespace
