// The numeric types a state asks of its shaders, and the colour write masks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "gfx/vk/pipe/state/vk_pipe_state.h"
#include "gfx/vk/pipe/state/vk_pipe_state_int.h"
#include "tests/support/child.h"

namespace {

// Checks the numeric types given for vertex attributes and colour outputs, and the write masks of
// the targets, with no device. The fixture installs every_feature as the source of format
// features, granting each bit, and fills s with defaults that the tests then change; TearDown
// takes the answers out again. The environment test works in child processes, so its variable does
// not reach the other tests.
int every_feature(VkFormat, VkFormatFeatureFlags *have) {
  *have = 0xFFFFFFFFu;
  return 1;
}

class PipeStateAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    vk_pipe_state_answers_set(&answers);
    vk_pipe_state_defaults(&s);
  }
  void TearDown() override { vk_pipe_state_answers_set(nullptr); }
  // Handed over by address and kept as a member, so it is alive until TearDown withdraws it.
  VkPipeStateAnswers answers{every_feature, every_feature};
  VkPipeState s;
  GfxShader *const fs = reinterpret_cast<GfxShader *>(0x1000);  // only its presence is read
};

TEST_F(PipeStateAnswers, AttributeTypes) {
  const u32 formats[16] = {3, 4, 10, 0, 85, 86, 62, 106, 0x100 | 44, 45, 37, 55, 200, 0, 0, 0};
  const u8 want[16] = {2, 1, 0, 0, 2, 1, 2, 1, 2, 1, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 16; ++i) s.vattr[i] = formats[i];
  u8 type[16];
  // Filled with 9 so that an unwritten entry shows: unlike the outputs below, format 0 must be
  // answered, with 0.
  memset(type, 9, sizeof type);
  vk_pipe_attr_types(&s, type);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(type[i], want[i]) << i;
}

TEST_F(PipeStateAnswers, OutputTypes) {
  const i32 formats[8] = {37, 39, 40, 0, 62, 106, 81, 11};
  const u8 want[8] = {0, 2, 1, 7, 2, 1, 0, 2};  // 7: left alone
  memcpy(s.color_fmt, formats, sizeof formats);
  u8 type[8];
  memset(type, 7, sizeof type);
  ASSERT_EQ(vk_pipe_out_types(&s, type), 1);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(type[i], want[i]) << i;
}

TEST_F(PipeStateAnswers, OutputTypesOffOnlyForExactlyZero) {
  const struct {
    const char *value;
    int on;
  } rows[] = {{"0", 0}, {"1", 1}, {"", 1}, {"00", 1}, {nullptr, 1}};
  for (const auto &r : rows) {
    ChildResult c = run_in_child([&] {
      if (r.value)
        setenv("KZV_INT_OUTPUTS", r.value, 1);
      else
        unsetenv("KZV_INT_OUTPUTS");
      vk_pipe_int_outputs_forget();
      VkPipeState st;
      vk_pipe_state_defaults(&st);
      st.color_fmt[0] = 39;  // RGBA8UI
      u8 type[8] = {};
      const int answered = vk_pipe_out_types(&st, type);
      // Packs both results into the exit code: 1 * 10 + 2 = 12 when on, 0 when the call declines
      // and leaves the type 0.
      _exit(answered * 10 + type[0]);
    });
    EXPECT_EQ(c.exit_code, r.on ? 12 : 0) << (r.value ? r.value : "(unset)");
  }
}

TEST_F(PipeStateAnswers, WriteMasks) {
  // Target i takes nibble i, counted from the lowest: target 0 gets 1, target 7 gets 8.
  s.chmask.mask = 0x87654321u;
  s.color_fmt[0] = s.color_fmt[1] = 37;
  st_put(s.color, color_st::blend_en, 1);
  st_put(s.blend[0], blend_st::src_rgb, 18);  // SRC1_ALPHA: target 0 blends with the second source
  const struct {
    GfxShader *fs;
    u32 outputs;
    int dual;
    u32 want[4];
  } rows[] = {
      {nullptr, 0, 1, {1, 2, 3, 4}},  // without a fragment shader the console masks stand
      {fs, 0xF, 0, {1, 2, 3, 4}},
      {fs, 0xD, 0, {1, 0, 3, 4}},    // output 1 not written
      {fs, 0xF, 1, {1, 0, 3, 4}},    // output 1 feeds the second source
      {fs, 0x0, 0, {0, 0, 0, 0}},
  };
  for (const auto &r : rows) {
    s.fs = r.fs;
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(vk_pipe_wmask(&s, i, r.outputs, r.dual), r.want[i]) << i << " outputs " << r.outputs << " dual " << r.dual;
  }
  s.fs = fs;
  st_put(s.blend[0], blend_st::src_rgb, 5);  // no second source any more
  // dual alone does not silence target 1; a blend factor of target 0 has to read the second
  // source.
  EXPECT_EQ(vk_pipe_wmask(&s, 1, 0xF, 1), 2u);
  EXPECT_EQ(vk_pipe_wmask(&s, 7, 0xFF, 0), 8u);
}

}  // namespace
