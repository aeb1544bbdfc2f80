// The chunk walk's state at each cut against the serial replay's at the same op, on drawing
// streams over the fakes of a replay without a device (the same comparison the replay's fuzz
// target makes on its inputs).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gfx/vk/exec/clear/clear_int.h"
#include "gfx/vk/exec/core/core_int.h"
#include "gfx/vk/exec/exec_draw_int.h"
#include "gfx/vk/exec/par/par_int.h"
#include "tests/vk/exec/core/exec_stream.h"
#include "tests/vk/exec/par/par_check.h"
#include "tests/vk/exec/fake_walk.h"
#include "tests/vk/exec/replay_fakes.h"
#include "tests/vk/rec/rec_fake.h"

namespace {

namespace fk = replay_fakes;

class ParCheck : public FakeWalkTest {
 protected:
  void TearDown() override {
    vk_exec_pass_end(&ex);
    FakeWalkTest::TearDown();
  }
};

void target(ExecStream &s, int tex) {
  p_set_rt *r = s.put<p_set_rt>(OP_SET_RT);
  r->n = 1;
  r->color[0] = fk::texture((u64)tex);
}
void draw(ExecStream &s) { *s.put<p_draw>(OP_DRAW) = {4, 0, 3, 0, 1}; }
void bind_tex(ExecStream &s, i32 slot, u64 handle) {
  p_bind_handles *b = s.put<p_bind_handles>(OP_BIND_TEX);
  b->stage = 1;
  b->first = slot;
  b->n = 1;
  b->h[0] = handle;
}

// Passes over two targets whose state changes between draws of the same pass (viewports, scissor,
// stencil, blend colour, bindings, a uniform update, conditional rendering), so that cuts inside a
// pass and between passes each find a different state.
ExecStream busy_stream(void) {
  ExecStream s;
  s.w.resize(1 << 15);
  s.begin();
  s.put<p_bind_program>(OP_BIND_PROGRAM)->prog = (u64)(uintptr_t)fk::program(1);
  for (int pass = 0; pass < 4; pass++) {
    target(s, 1 + pass % 2);
    for (int i = 0; i < 6; i++) {
      p_viewports *v = s.put<p_viewports>(OP_VIEWPORTS);
      v->n = 1;
      v->v[0][2] = v->v[0][3] = (float)(8 + i + pass);
      *s.put<p_scissor>(OP_SCISSOR) = {i, pass, 8, 8};
      *s.put<p_stencil>(OP_STENCIL) = {3, 0xFF, 0x0F, i, i % 3};
      *s.put<p_blend_color>(OP_BLEND_COLOR) = {{0.25f * (float)i, 0, 1, 1}};
      *s.put<p_depth_range>(OP_DEPTH_RANGE) = {0.0f, 1.0f - 0.1f * (float)i};
      *s.put<p_bind_buf>(OP_BIND_UBO) = {0, i % 4, fk::guest(0x100 * (u64)(i + 1)), 64};
      bind_tex(s, i, 0x1000 + (u64)(pass * 16 + i));
      p_update_ub *u = s.put<p_update_ub>(OP_UPDATE_UB, sizeof(p_update_ub) + 16);
      u->dst = fk::guest(0x800);
      u->size = 16;
      u->data[0] = (u8)i;
      if (i == 3) *s.put<p_render_cond>(OP_RENDER_COND) = {1, 0, 0};
      draw(s);
    }
  }
  s.end();
  return s;
}

TEST_F(ParCheck, EveryChunkStartsWithTheSerialReplaysState) {
  const ExecStream s = busy_stream();
  const par_check::Result r = par_check::plan_and_replay(&ex, s.head());
  ASSERT_EQ(r.planned, 1);
  EXPECT_GE(r.chunks, 8) << "the walk made too few cuts for the comparison to mean much";
  EXPECT_EQ(r.chunks, P.nch);
  EXPECT_EQ(r.diff, "");
}

// The comparison itself: each field the chunks depend on, changed alone, is named.
struct FieldCase {
  const char *field;
  std::function<void(VkExec &)> change;
};

const FieldCase kFields[] = {
    {"rt", [](VkExec &e) { e.rt.n = 1; }},
    {"vp", [](VkExec &e) { e.vp[3][1] = 2.0f; }},
    {"scissor", [](VkExec &e) { e.scissor.w = 5; }},
    {"st_ref", [](VkExec &e) { e.st_ref[1] = 7; }},
    {"blend_color", [](VkExec &e) { e.blend_color[2] = 0.5f; }},
    {"prog", [](VkExec &e) { e.prog = &fk::programs[0]; }},
    {"ubo", [](VkExec &e) { e.ubo[2][17].size = 4; }},
    {"tex", [](VkExec &e) { e.tex[7][127] = 1; }},
    {"c24", [](VkExec &e) { e.c24[0][255] = 1; }},
    {"render_disabled", [](VkExec &e) { e.render_disabled = 1; }},
};

class ParCheckFields : public ::testing::TestWithParam<FieldCase> {};

TEST_P(ParCheckFields, StateDiffNamesTheChangedField) {
  static VkExec a, b;
  memset((void *)&a, 0, sizeof a);
  memset((void *)&b, 0, sizeof b);
  EXPECT_EQ(par_check::state_diff(a, b), nullptr);
  GetParam().change(b);
  const char *f = par_check::state_diff(a, b);
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f, GetParam().field);
}

INSTANTIATE_TEST_SUITE_P(Par, ParCheckFields, ::testing::ValuesIn(kFields),
                         [](const ::testing::TestParamInfo<FieldCase> &i) { return std::string(i.param.field); });

}  // namespace
