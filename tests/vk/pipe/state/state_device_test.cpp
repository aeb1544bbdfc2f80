// Format questions answered by the software driver itself.
#include <gtest/gtest.h>

#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/pipe/state/vk_pipe_state.h"
#include "gfx/vk/pipe/state/vk_pipe_state_int.h"
#include "gfx/vk/tex/tex.h"

TEST(PipeStateRealDevice, FormatsTheDriverServes) {
  ASSERT_EQ(vk_init(), 1);
  vk_pipe_state_answers_set(nullptr);  // nothing cached from earlier tests
  TexVkFormat f;
  ASSERT_EQ(tex_vk_format(37, &f), 1);  // RGBA8
  EXPECT_EQ(tex_vk_format_supported(&f), 1);
  ASSERT_EQ(tex_vk_format(54, &f), 1);  // DEPTH32F_STENCIL8
  EXPECT_EQ(tex_vk_format_supported(&f), 1);
  EXPECT_EQ(vk_vertex_format(46, nullptr), VK_FORMAT_R32G32B32A32_SFLOAT);
  VkPipeState s;
  vk_pipe_state_defaults(&s);
  s.color_fmt[0] = 37;  // RGBA8 blends
  s.color_fmt[1] = 47;  // RGBA32UI never does
  st_put(s.color, color_st::blend_en, 3);
  EXPECT_EQ(vk_pipe_target_blends(&s, 0), 1);
  EXPECT_EQ(vk_pipe_target_blends(&s, 1), 0);
  vk_shutdown();
  vk_pipe_state_answers_set(nullptr);
  // Without a device the exact formats stand and nothing blends.
  EXPECT_EQ(tex_vk_format_supported(&f), 0);
  EXPECT_EQ(vk_pipe_target_blends(&s, 0), 0);
  EXPECT_EQ(vk_vertex_format(46, nullptr), VK_FORMAT_R32G32B32A32_SFLOAT);
}
