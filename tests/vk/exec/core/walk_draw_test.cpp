// The walk over drawing streams on the logging recorder, through the fakes of a replay without a
// device: a frame of clears, an update, a dispatch, draws and a mesh draw records its commands in
// order, and a mesh draw is drawn or counted as skipped as the mesh decision says.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gfx/vk/exec/clear/clear_int.h"
#include "gfx/vk/exec/core/core_int.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/exec/exec_draw_int.h"
#include "gfx/vk/pipe/reg/vk_pipeline.h"
#include "tests/vk/exec/core/exec_stream.h"
#include "tests/vk/exec/fake_walk.h"
#include "tests/vk/exec/replay_fakes.h"
#include "tests/vk/rec/rec_fake.h"

namespace {

namespace fk = replay_fakes;

class WalkDraw : public FakeWalkTest {
 protected:
  std::vector<std::string> walked(const ExecStream &s) {
    walk(&ex, s.head(), 0);
    vk_exec_pass_end(&ex);
    std::vector<std::string> n;
    for (const FakeCall &c : fake.take()) n.push_back(c.name);
    return n;
  }
  static void target(ExecStream &s, int tex) {
    p_set_rt *r = s.put<p_set_rt>(OP_SET_RT);
    r->n = 1;
    r->color[0] = fk::texture((u64)tex);
  }
  static void program(ExecStream &s, int prog) {
    s.put<p_bind_program>(OP_BIND_PROGRAM)->prog = (u64)(uintptr_t)fk::program((u64)prog);
  }
};

TEST_F(WalkDraw, AFrameRecordsItsClearsDispatchDrawsAndMeshDraw) {
  ExecStream s;
  s.begin();
  target(s, 3);
  *s.put<p_clear_color>(OP_CLEAR_COLOR) = {0, 0xF, {0, 0, 0, 0}};
  *s.put<p_scissor>(OP_SCISSOR) = {2, 2, 8, 8};
  *s.put<p_clear_color>(OP_CLEAR_COLOR) = {0, 0xF, {0, 0, 0, 0}};
  program(s, 2);
  s.put<p_dispatch>(OP_DISPATCH)->x = 2;
  s.put<p_barrier>(OP_BARRIER)->bits = 1;
  program(s, 1);
  *s.put<p_draw>(OP_DRAW) = {5, 0, 4, 0, 1};
  *s.put<p_draw>(OP_DRAW) = {7, 0, 8, 0, 1};  // quads: an index list
  s.put<p_draw_mesh>(OP_DRAW_MESH)->count = 1;
  *s.put<p_prim_restart>(OP_PRIM_RESTART) = {1, 0xFF};
  p_draw_idx *d = s.put<p_draw_idx>(OP_DRAW_IDX);
  *d = {5, 0, 9, 0, 0, 1, fk::guest(0x300)};
  s.end();
  // The dispatch's group counts y and z: one each.
  for (op_hdr *h = (op_hdr *)s.w.data(); h->op != OP_END; h = (op_hdr *)qgx_op_next(h))
    if (h->op == OP_DISPATCH) ((p_dispatch *)qgx_op_payload(h))->y = ((p_dispatch *)qgx_op_payload(h))->z = 1;

  const std::vector<std::string> want = {
      // The whole-target clear outside a pass, then the scissored one as an attachment clear.
      "PipelineBarrier2", "ClearColorImage", "ClearAttachments",
      // The dispatch: its barrier, pipeline, set, the dispatch.
      "EndRendering", "PipelineBarrier2", "BindPipeline", "BindDescriptorSets", "Dispatch",
      // The draws in the reopened pass: the pipeline and its dynamic state once, the quads as a
      // list of six indices, the mesh draw, the byte indices widened.
      "PipelineBarrier2", "BindPipeline", "SetViewportWithCount", "SetScissorWithCount", "Draw", "BindIndexBuffer",
      "DrawIndexed", "DrawMesh", "BindIndexBuffer", "DrawIndexed", "EndRendering"};
  const std::vector<std::string> got = walked(s);
  std::string log;
  for (const std::string &n : got) log += n + " ";
  EXPECT_EQ(got, want) << log;
  EXPECT_EQ(frame.draws, 4u);
  EXPECT_EQ(frame.dispatches, 1u);
  EXPECT_EQ(frame.draws_seen, 4u);
}

TEST_F(WalkDraw, MeshDrawIsDrawnOrCountedAsTheDecisionSays) {
  struct Case {
    int on;
    int prog;
    u64 draws, skipped;
  };
  const Case cases[] = {{1, 1, 1, 0}, {0, 1, 0, 1}, {1, 0, 0, 0}};
  for (const Case &c : cases) {
    frame = {};
    fk::reset(&ex, kCb);
    mesh_on_test_set(c.on);
    ExecStream s;
    s.begin();
    target(s, 1);
    program(s, c.prog);
    s.put<p_draw_mesh>(OP_DRAW_MESH)->count = 3;
    s.end();
    const std::vector<std::string> got = walked(s);
    const bool drawn = std::find(got.begin(), got.end(), "DrawMesh") != got.end();
    EXPECT_EQ(drawn, c.draws == 1) << "on " << c.on << " program " << c.prog;
    EXPECT_EQ(frame.draws, c.draws) << "on " << c.on << " program " << c.prog;
    EXPECT_EQ(frame.skip[VK_SKIP_MESH], c.skipped) << "on " << c.on << " program " << c.prog;
    EXPECT_EQ(frame.draws_seen, 1u);
  }
}

// The dispatcher counts every dispatch op it meets, recorded or skipped, once.
TEST_F(WalkDraw, EachDispatchOpCountsOnce) {
  struct Case {
    const char *name;
    u32 op;
    int prog;
    const char *recorded;  // the command recorded, or null
  };
  const Case cases[] = {
      {"Dispatch", OP_DISPATCH, 2, "Dispatch"},
      {"Indirect", OP_DISPATCH_IND, 2, "DispatchIndirect"},
      {"WithoutAProgram", OP_DISPATCH, 0, nullptr},
  };
  for (const Case &c : cases) {
    frame = {};
    fk::reset(&ex, kCb);
    ExecStream s;
    s.begin();
    program(s, c.prog);
    if (c.op == OP_DISPATCH)
      *s.put<p_dispatch>(OP_DISPATCH) = {4, 2, 1, 0};
    else
      s.put<p_dispatch_ind>(OP_DISPATCH_IND)->ind = fk::guest(0x40);
    s.end();
    const std::vector<std::string> got = walked(s);
    EXPECT_EQ(frame.dispatches, 1u) << c.name;
    const bool recorded = c.recorded && std::find(got.begin(), got.end(), c.recorded) != got.end();
    EXPECT_EQ(recorded, c.recorded != nullptr) << c.name;
  }
}

}  // namespace
