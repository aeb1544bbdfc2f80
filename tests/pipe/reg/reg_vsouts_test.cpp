// The vertex outputs a fragment shader needs when the stages are built apart.
#include <unistd.h>

#include <cstdio>

#include "gfx/vk/pipe/layout/vk_layout_int.h"
#include "tests/pipe/reg/reg_world.h"

namespace {

class RegVsOuts : public RegFlags {};

TEST_F(RegVsOuts, UnionOfPartnersLessWhatTheVertexShaderWrites) {
  ChildResult r = run_in_child([] {
    vs_outs_reset();
    FakeShader vs{0}, a{4}, b{4}, c{4}, d{4};
    vs.s.out_mask = 0x1;                              // writes location 0
    a.input(0, 0, 4).input(1, 0, 2).input(2, 0, 1, 1);  // location 2 is packed: never added
    b.input(1, 0, 4).input(3, 2, 1);
    c.input(1, 2, 1);  // location 1 read as unsigned
    d.input(5, 0, 1);
    VkPipeState s;
    vk_pipe_state_defaults(&s);
    s.vs = &vs.s;
    GfxShaderIo fin[32];
    const struct {
      FakeShader *fs;
      int all;
      u32 missing;
      int loc;
      GfxShaderIo want;
    } steps[] = {
        {&a, 0, 0x2, 1, {0, 2, 0}},
        {&b, 0, 0xA, 1, {0, 4, 0}},  // more components win
        {&b, 0, 0xA, 3, {2, 1, 0}},
        {&c, 0, 0xA, 1, {2, 1, 0}},  // a type conflict: the new entry wins
        {&d, 1, 0xFFFFFFFE, 31, {0, 4, 0}},
    };
    int failed = 0;  // the first step that went wrong, from 1
    for (size_t i = 0; i < sizeof steps / sizeof steps[0] && !failed; ++i) {
      const auto &st = steps[i];
      s.fs = &st.fs->s;
      g_pipe.vs_outs_all = st.all;
      const u32 m = vs_union_missing(&s, fin);
      const GfxShaderIo &e = fin[st.loc];
      if (m != st.missing || e.type != st.want.type || e.comps != st.want.comps || e.packed != st.want.packed) {
        printf("step %zu: mask %#x, location %d {%d %d %d}\n", i + 1, m, st.loc, e.type, e.comps, e.packed);
        failed = (int)i + 1;
      }
    }
    fflush(stdout);
    fflush(stderr);
    _exit(failed);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(reg_count(r.output, "vk_pipeline: varying 1 read as type 0 and 2 by fragment shaders of one vertex shader"),
            1)
      << r.output;
}

TEST_F(RegVsOuts, NoVertexShaderNeedsNothing) {
  VkPipeState s;
  vk_pipe_state_defaults(&s);
  GfxShaderIo fin[32];
  fin[4] = {1, 3, 1};
  EXPECT_EQ(vs_union_missing(&s, fin), 0u);
  EXPECT_EQ(fin[4].comps, 0);
}

}  // namespace
