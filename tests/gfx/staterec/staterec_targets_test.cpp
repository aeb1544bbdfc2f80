// SetRenderTargets: colour and depth targets go into the record as pinned copies of the texture
// records and their views by value; counts the record cannot hold are logged and clamped.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "gfx/qgx/api/qgx_cmd_internal.h"
#include "tests/gfx/staterec/staterec.h"
#include "tests/support/fatal_case.h"

namespace staterec {
namespace {

// Twelve textures and views, each told apart by its width and format.
struct Targets {
  std::vector<std::unique_ptr<TexObj>> tex;
  u64 tex_addr[12];
  view_t view[12];
  u64 view_addr[12];
  TexObj depth{4096};
  view_t dview{};
  Targets() {
    for (int i = 0; i < 12; ++i) {
      tex.push_back(std::make_unique<TexObj>(100 + i));
      tex_addr[i] = A(&tex[i]->rec);
      view[i] = view_t{};
      view[i].flags = QGX_VIEW_FORMAT | QGX_VIEW_LEVELS;
      view[i].format = (u16)(10 + i);
      view[i].base_level = 1;
      view[i].nlevels = 2;
      view[i].pad1[0] = 0xEE;  // not a field of any set bit: never captured
      view_addr[i] = A(&view[i]);
    }
    dview.flags = QGX_VIEW_DSMODE | 0x40;  // the stencil aspect
  }
};

struct RtCase {
  const char *name;
  u64 count;
  bool colors, views, depth;
  i32 n;             // colour targets recorded
  const char *line;  // the log line, or null for none
};

class StateRecTargets : public testing::TestWithParam<RtCase> {};

TEST_P(StateRecTargets, RecordsPinnedTargetsAndCapturedViews) {
  const RtCase &k = GetParam();
  Targets t;
  CmdObj cmd;
  testing::internal::CaptureStderr();
  call("CommandBufferSetRenderTargets", cmd,
       {k.count, k.colors ? A(t.tex_addr) : 0, k.views ? A(t.view_addr) : 0, k.depth ? A(&t.depth.rec) : 0,
        k.depth ? A(&t.dview) : 0});
  const std::string log = testing::internal::GetCapturedStderr();
  if (k.line)
    EXPECT_EQ(count_of(log, k.line), 1u) << log;
  else
    EXPECT_EQ(count_of(log, "SetRenderTargets"), 0u) << log;

  auto recs = cmd.records();
  ASSERT_EQ(recs.size(), 1u);
  ASSERT_EQ(recs[0]->op, OP_SET_RT);
  ASSERT_EQ(recs[0]->size, 248u);
  EXPECT_EQ(cmd.rec.hw_used, 248u);
  const p_set_rt *p = (const p_set_rt *)qgx_op_payload(recs[0]);

  // What the record must hold, built from the pins: one copy per initialisation, so the pointer
  // the entry recorded is the one cmd_tex_pin hands out again.
  std::vector<u8> want(240, 0);
  p_set_rt *w = (p_set_rt *)want.data();
  w->n = k.n;
  for (i32 i = 0; i < k.n; ++i) {
    if (k.colors) w->color[i] = cmd_tex_pin(&t.tex[i]->rec);
    if (k.views) {
      w->cview[i] = view_t{};
      w->cview[i].flags = t.view[i].flags;
      w->cview[i].format = t.view[i].format;
      w->cview[i].base_level = 1;
      w->cview[i].nlevels = 2;
      w->has_cview[i] = 1;
    }
  }
  if (k.depth) {
    w->depth = cmd_tex_pin(&t.depth.rec);
    w->dview.flags = t.dview.flags;
    w->has_dview = 1;
  }
  EXPECT_EQ(memcmp(p, want.data(), want.size()), 0);
  // The record points at stable copies, never at the game's objects.
  for (i32 i = 0; i < k.n && k.colors; ++i) {
    EXPECT_NE(p->color[i], &t.tex[i]->rec);
    ASSERT_NE(p->color[i], nullptr);
    EXPECT_EQ(p->color[i]->serial, t.tex[i]->rec.serial);
    EXPECT_EQ(p->color[i]->d.width, 100u + i);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Counts, StateRecTargets,
    testing::Values(RtCase{"two_with_views_and_depth", 2, true, true, true, 2, nullptr},
                    RtCase{"eight", kJunk | 8, true, true, false, 8, nullptr},
                    RtCase{"twelve_clamped_to_eight", 12, true, true, true, 8,
                           "qgx: SetRenderTargets with 12 colour targets\n"},
                    RtCase{"nine_clamped_to_eight", 9, true, false, false, 8,
                           "qgx: SetRenderTargets with 9 colour targets\n"},
                    RtCase{"minus_one_gives_none", 0xFFFFFFFF, true, true, true, 0,
                           "qgx: SetRenderTargets with -1 colour targets\n"},
                    RtCase{"null_colour_array", 2, false, true, false, 2, nullptr},
                    RtCase{"null_view_array", 3, true, false, true, 3, nullptr},
                    RtCase{"depth_only", 0, false, false, true, 0, nullptr}),
    [](const testing::TestParamInfo<RtCase> &i) { return std::string(i.param.name); });

// A recording keeps the target as it was when recorded, after the game re-initialises its object.
TEST(StateRecTargetsPin, RecordKeepsTheTextureAsRecorded) {
  TexObj t(64);
  CmdObj cmd;
  const u64 color[1] = {A(&t.rec)};
  call("CommandBufferSetRenderTargets", cmd, {1, A(color), 0, 0, 0});
  t.rec.d.width = 128;
  t.rec.serial = qgx_new_serial();
  call("CommandBufferSetRenderTargets", cmd, {1, A(color), 0, 0, 0});
  auto recs = cmd.records();
  ASSERT_EQ(recs.size(), 2u);
  const tex_t *first = ((const p_set_rt *)qgx_op_payload(recs[0]))->color[0];
  const tex_t *second = ((const p_set_rt *)qgx_op_payload(recs[1]))->color[0];
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->d.width, 64u);
  EXPECT_EQ(second->d.width, 128u);
}

const FatalCase kFatal[] = {
    {"uninitialized_colour_target",
     [] {
       static tex_t never{};
       const u64 color[1] = {A(&never)};
       CmdObj cmd;
       call("CommandBufferSetRenderTargets", cmd, {1, A(color), 0, 0, 0});
     },
     "references the uninitialized texture object"},
    {"uninitialized_depth_target",
     [] {
       static tex_t never{};
       CmdObj cmd;
       call("CommandBufferSetRenderTargets", cmd, {0, 0, 0, A(&never), 0});
     },
     "references the uninitialized texture object"},
};

class StateRecTargetsFatal : public FatalCases {};
TEST_P(StateRecTargetsFatal, Ends) { expect_fatal(GetParam()); }
INSTANTIATE_TEST_SUITE_P(StateRecTargets, StateRecTargetsFatal, ::testing::ValuesIn(kFatal), fatal_case_name);

}  // namespace
}  // namespace staterec
