// The object-motion call after an indexed draw: made only while the captures are armed, with the
// draw's indices, counts and shader; after a re-run the draw's own pipeline and rasterisation
// state come back.
#include <gtest/gtest.h>

#include "gfx/vk/device/vk_hooks.h"
#include "tests/vk/exec/draw/draw_fixture.h"

namespace draw_test {
namespace {

// A substitute capture hook copies the motion draw it is handed and returns rerun, which the draw
// op takes as the number of commands the hook recorded. The tests send indexed draws through
// vk_exec_op_draw and compare the copies and the logged commands. The hook captures nothing, so it
// shares these two globals with the tests, and SetUp resets them.
std::vector<VkMvDraw> draws;
int rerun;

class DrawMv : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    draws.clear();
    rerun = 0;
    vk_hooks.mv_capture = [](const VkMvView *, const VkMvDraw *d) {
      draws.push_back(*d);
      return rerun;
    };
    // The fixture's prepare seam fills in no motion state, so the shader, layout and pipeline are
    // planted here.
    ex->mv_vs = (const void *)0x5500;
    ex->mv_lay = (VkPipelineLayout)(uintptr_t)0x1A;
    ex->mv_pipe = (VkPipeline)(uintptr_t)0x91;
  }
  void TearDown() override {
    // The armed flag and the hooks outlive the test object; left set, they would carry over into
    // later tests.
    vk_mv_armed.store(-1);
    vk_hooks_reset();
    DrawTest::TearDown();
  }
};

TEST_F(DrawMv, CalledOnlyWhileArmed) {
  const p_draw_idx p{4, 2, 36, 5, 0, 1, 0x10000};
  vk_exec_op_draw(ex, OP_DRAW_IDX, &p);
  EXPECT_TRUE(draws.empty());
  vk_mv_armed.store(1);
  vk_exec_op_draw(ex, OP_DRAW_IDX, &p);
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0].vs, (const void *)0x5500);
  EXPECT_EQ(draws[0].lay, (VkPipelineLayout)(uintptr_t)0x1A);
  EXPECT_EQ(draws[0].ibuf, 0x10000u);
  EXPECT_EQ(draws[0].count, 36);
  EXPECT_EQ(draws[0].base_vertex, 5);
  EXPECT_EQ(draws[0].instances, 1);
  EXPECT_EQ(draws[0].triangles, 1);
  EXPECT_EQ(names(calls()), (std::vector<std::string>{"BindIndexBuffer", "DrawIndexed", "BindIndexBuffer",
                                                      "DrawIndexed"}));
  // Primitive 5 is a strip: the hook is still called, but with triangles 0.
  const p_draw_idx strip{5, 2, 36, 0, 0, 3, 0x10000};
  vk_exec_op_draw(ex, OP_DRAW_IDX, &strip);
  ASSERT_EQ(draws.size(), 2u);
  EXPECT_EQ(draws[1].triangles, 0);
  EXPECT_EQ(draws[1].instances, 3);
}

TEST_F(DrawMv, AfterAReRunTheDrawsStateComesBack) {
  vk_mv_armed.store(1);
  rerun = 6;
  ex->pipe.raster_discard = 0;
  const p_draw_idx p{4, 2, 36, 0, 0, 1, 0x10000};
  const int before = ex->recorded;
  vk_exec_op_draw(ex, OP_DRAW_IDX, &p);
  std::vector<FakeCall> got = calls();
  ASSERT_EQ(names(got), (std::vector<std::string>{"BindIndexBuffer", "DrawIndexed", "BindPipeline",
                                                  "SetRasterizerDiscardEnable"}));
  EXPECT_EQ(got[2].args, Pack().v(VK_PIPELINE_BIND_POINT_GRAPHICS).v(ex->mv_pipe).s);
  EXPECT_EQ(got[3].args, Pack().v((VkBool32)VK_FALSE).s);
  // Two commands for the draw, the six reported by the hook, and two that restore state: ten in
  // total, although the log shows four because this hook records nothing.
  EXPECT_EQ(ex->recorded, before + 2 + 6 + 2);
}

}  // namespace
}  // namespace draw_test
