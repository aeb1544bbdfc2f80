// The shader store's questions and the write masks, answered by the registry.
#include <cstring>

#include "tests/pipe/reg/reg_world.h"

namespace {

class RegAnswers : public RegFlags {};

TEST_F(RegAnswers, EachStageAnswersItsOwnQuestion) {
  VkPipeState s;
  vk_pipe_state_defaults(&s);
  s.vattr[0] = 3;   // R8_UINT
  s.vattr[1] = 4;   // R8_SINT
  s.vattr[2] = 10;  // R32_SFLOAT
  s.color_fmt[0] = 39;  // RGBA8UI
  s.color_fmt[1] = 40;  // RGBA8I
  const struct {
    int stage;
    u8 attr[3];
    u8 out[3];
  } rows[] = {
      {0, {2, 1, 0}, {7, 7, 7}},
      {5, {2, 1, 0}, {7, 7, 7}},
      {4, {7, 7, 7}, {2, 1, 7}},  // target 2 has no format: left alone
  };
  for (const auto &r : rows) {
    GfxShaderAnswers a;
    memset(&a, 7, sizeof a);
    vk_pipeline_answers(&s, r.stage, &a);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(a.attr_type[i], r.attr[i]) << "stage " << r.stage << " attribute " << i;
      EXPECT_EQ(a.out_type[i], r.out[i]) << "stage " << r.stage << " target " << i;
    }
    EXPECT_EQ(a.img_uint, 0x0707070707070707ull) << r.stage;
  }
}

TEST(RegAnswersDevice, WriteMasksFollowTheDevice) {
  ChildResult r = reg_child({}, [] {
    if (ensure_init() != 1) return 10;
    if (!g_pipe.f_dual_src) return 11;  // the software driver blends two sources
    FakeShader fs{4};
    fs.s.out_mask = 0xD;  // output 1 is not written
    VkPipeState s;
    vk_pipe_state_defaults(&s);
    s.color_fmt[0] = s.color_fmt[1] = s.color_fmt[2] = 37;
    s.chmask.mask = 0x3F1;
    if (vk_pipeline_target_wmask(&s, 1) != 0xF) return 12;  // no fragment shader: the console mask
    s.fs = &fs.s;
    if (vk_pipeline_target_wmask(&s, 0) != 0x1 || vk_pipeline_target_wmask(&s, 1) != 0 ||
        vk_pipeline_target_wmask(&s, 2) != 0x3)
      return 13;
    fs.s.out_mask = 0x7;
    if (vk_pipeline_target_wmask(&s, 1) != 0xF) return 14;
    st_put(s.color, color_st::blend_en, 1);
    st_put(s.blend[0], blend_st::dst_rgb, 17);  // ONE_MINUS_SRC1_COLOR: output 1 is the second source
    if (vk_pipeline_target_wmask(&s, 1) != 0) return 15;
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("vk validation"), std::string::npos) << r.output;
}

}  // namespace
