// Targets a draw writes inside a pass, for the barrier before a later draw samples them.
#include <ostream>
#include "gfx/vk/pipe/reg/vk_pipeline.h"
#include "tests/vk/exec/res/res_world.h"

namespace {

using Feedback = ResWorld;

// dt, dw and st go into the fields of the same names in key.ds; depth says whether the depth
// target must then count as written.
struct DsCase {
  int dt, dw, st;
  bool depth;
};
void PrintTo(const DsCase &c, std::ostream *os) { *os << "test " << c.dt << " write " << c.dw << " stencil " << c.st; }
class FeedbackDepth : public ResWorld, public ::testing::WithParamInterface<DsCase> {};

TEST_P(FeedbackDepth, TheDepthTargetIsWrittenWithTestAndWriteOrWithStencil) {
  const DsCase &c = GetParam();
  ASSERT_NE(vk_ctx()->feedback, VK_FEEDBACK_OFF);
  VkPipeState key{};
  st_put(key.ds, ds_st::dt, c.dt);
  st_put(key.ds, ds_st::dw, c.dw);
  st_put(key.ds, ds_st::st, c.st);
  feedback_written(ex.get(), &key);
  // The depth target has bit 8 (0x100) of fb_dirty, above the bits of the colour targets.
  EXPECT_EQ(ex->fb_dirty, c.depth ? 0x100u : 0u);
}

// Depth needs test and write together, so either one alone leaves the bit clear, while stencil
// alone sets it.
INSTANTIATE_TEST_SUITE_P(Cases, FeedbackDepth,
                         ::testing::Values(DsCase{1, 1, 0, true}, DsCase{1, 0, 0, false}, DsCase{0, 1, 0, false},
                                           DsCase{0, 0, 1, true}, DsCase{0, 0, 0, false}));

TEST_F(Feedback, ColourTargetsNeedAnImageAWriteMaskAndToBeInThePass) {
  VkPipeState key{};
  for (int i = 0; i < 8; i++) key.color_fmt[i] = 1;
  key.chmask.mask = 0x000F0F0F;  // targets 0, 1, 2 and 4 written; 3 masked off
  ex->pass_ncolor = 3;
  ex->color[0].image = (VkImage)(uintptr_t)0x10;
  ex->color[2].image = (VkImage)(uintptr_t)0x12;
  ex->color[4].image = (VkImage)(uintptr_t)0x14;  // beyond the pass's colour count
  // The expected mask comes from the pipeline's own write mask helper, so the literal 0x5 below
  // pins it independently.
  u32 want = 0;
  for (int i = 0; i < 3; i++)
    if (ex->color[i].image && vk_pipeline_target_wmask(&key, i)) want |= 1u << i;
  ASSERT_EQ(want, 0x5u) << "targets 0 and 2 have images and write masks";
  ex->fb_dirty = 0x80;  // kept: bits are only added
  feedback_written(ex.get(), &key);
  EXPECT_EQ(ex->fb_dirty, 0x80u | want);
  // Bit 1 stays clear for want of an image, bit 4 because pass_ncolor is 3 although target 4 has
  // one.
  EXPECT_EQ(ex->fb_dirty & 0x12u, 0u);
}

}  // namespace
