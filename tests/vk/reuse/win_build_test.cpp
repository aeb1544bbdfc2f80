// A captured draw becomes a window of its state packets and the draw, with each packet's slot
// writes beside it; what cannot be reused is refused with its code.
#include <gtest/gtest.h>

#include <vector>

#include "hand_ring.h"

namespace {

// Sets, pipeline, viewport and draw: the sets stay out of the window.
TEST(WinBuild, SetsPipelineViewportDrawGiveThreePackets) {
  slots_fresh();
  HandRing r;
  r.op_only(R_SetCullMode, 4);  // before the capture: not in the window
  RecWin w;
  cap_open(&w, r.put);
  r.sets(0x900, 256);
  r.pipeline(0, 0x42);
  r.viewport(1280, 720);
  r.draw(3);
  ASSERT_EQ(cap_close(r), 0);
  EXPECT_EQ(w.npk, 3u);
  EXPECT_EQ(w.nwords, 3u + 6u + 3u);
  EXPECT_EQ(w.words[0] & 0xFFFF, (u64)R_BindPipeline);
  EXPECT_EQ(w.words[3] & 0xFFFF, (u64)R_SetViewportWithCount);
  EXPECT_EQ(w.words[9] & 0xFFFF, (u64)R_Draw);
  // The viewport array pointer is kept as its offset from the payload start.
  ASSERT_EQ(w.nreloc, 1u);
  EXPECT_EQ(w.reloc[0], 5u);
  EXPECT_EQ(w.words[5], 16u);
  // Pipeline and viewport each set one slot; the draw none.
  EXPECT_EQ(w.npair, 2u);
  EXPECT_EQ((std::vector<int>{w.pk_pair[0], w.pk_pair[1], w.pk_pair[2], w.pk_pair[3]}),
            (std::vector<int>{0, 1, 2, 2}));
  EXPECT_EQ(w.psl[0], SL_PIPE);
  EXPECT_EQ(w.ph[0], rec_slot[SL_PIPE]);
  EXPECT_EQ(w.psl[1], SL_OP + R_SetViewportWithCount);
  EXPECT_EQ(w.ph[1], rec_slot[SL_OP + R_SetViewportWithCount]);
  EXPECT_EQ(w.written[0], 1ull << SL_PIPE);
  EXPECT_EQ(w.written[1], 1ull << (SL_OP + R_SetViewportWithCount - 64));
  EXPECT_NE(w.before[SL_OP + R_SetCullMode], 0u);
  EXPECT_EQ(w.before[SL_PIPE], 0u);
}

// The same draw captured elsewhere in the ring, after a pad, gives the same window.
TEST(WinBuild, WindowDoesNotDependOnRingPosition) {
  RecWin a, b;
  for (RecWin *w : {&a, &b}) {
    slots_fresh();
    HandRing r;
    if (w == &b) r.pad(37);
    cap_open(w, 0);
    r.pipeline(0, 0x42);
    r.viewport(640, 480);
    r.draw(6);
    ASSERT_EQ(cap_close(r), 0);
  }
  EXPECT_EQ(a.nwords, b.nwords);
  EXPECT_EQ(0, memcmp(a.words, b.words, a.nwords * 8));
  EXPECT_EQ(0, memcmp(a.ph, b.ph, a.npair * 8));
}

struct RefuseRow {
  const char *name;
  std::vector<u32> ops;  // packets of the capture, in order (payload of zeros unless drawn)
  int code;
};

class WinRefused : public ::testing::TestWithParam<RefuseRow> {};

TEST_P(WinRefused, WithItsCode) {
  const RefuseRow &row = GetParam();
  slots_fresh();
  HandRing r;
  RecWin w;
  cap_open(&w, 0);
  for (u32 op : row.ops) {
    if (op == R_Draw) r.draw(3);
    else if (op == R_BindPipeline) r.pipeline(0, 0x42);
    else if (op == R_SetViewportWithCount) r.op_only(op, 16 + 8 * 24);  // 27 words
    else r.op_only(op, op == R_DrawIndexed ? 20 : op == R_Dispatch ? 12 : 16);
  }
  EXPECT_EQ(cap_close(r), row.code);
}

std::vector<u32> many(u32 op, int n, u32 last) {
  std::vector<u32> v(n, op);
  v.push_back(last);
  return v;
}

std::vector<u32> with(std::vector<u32> v, u32 op) {
  v.push_back(op);
  return v;
}

INSTANTIATE_TEST_SUITE_P(
    Windows, WinRefused,
    ::testing::Values(RefuseRow{"Nothing", {}, CAP_SHAPE},
                      RefuseRow{"EndsInDispatch", {R_BindPipeline, R_Dispatch}, CAP_SHAPE},
                      RefuseRow{"EndsInIndirectDraw", {R_BindPipeline, R_DrawIndirect}, CAP_SHAPE},
                      RefuseRow{"DispatchBeforeTheDraw", {R_Dispatch, R_Draw}, CAP_SHAPE},
                      RefuseRow{"StateAfterTheDraw", {R_Draw, R_SetCullMode}, CAP_SHAPE},
                      RefuseRow{"OnlyDescriptorSets", {R_BindDescriptorSets}, CAP_SHAPE},
                      RefuseRow{"PushConstants", {R_BindPipeline, R_PushConstants, R_Draw}, R_PushConstants},
                      RefuseRow{"BeginRendering", {R_BeginRendering, R_Draw}, R_BeginRendering},
                      RefuseRow{"Barrier", {R_PipelineBarrier2, R_Draw}, R_PipelineBarrier2},
                      RefuseRow{"FortyEightPackets", many(R_SetCullMode, 47, R_Draw), 0},
                      RefuseRow{"FortyNinePackets", many(R_SetCullMode, 48, R_Draw), CAP_BIG},
                      RefuseRow{"Exactly384Words", with(many(R_SetViewportWithCount, 14, R_SetDepthBias), R_Draw), 0},
                      RefuseRow{"MoreThan384Words",
                                with(with(many(R_SetViewportWithCount, 14, R_SetDepthBias), R_SetCullMode), R_Draw),
                                CAP_BIG},
                      RefuseRow{"IndexedDraw", {R_BindIndexBuffer, R_DrawIndexed}, 0}),
    [](const ::testing::TestParamInfo<RefuseRow> &i) { return std::string(i.param.name); });

// More than 128 slot writes cannot be kept beside the window.
TEST(WinBuild, MoreThan128SlotWritesRefused) {
  slots_fresh();
  HandRing r;
  RecWin w;
  cap_open(&w, 0);
  for (int i = 0; i < 129; i++) r.op_only(R_SetCullMode, 4);
  r.draw(3);
  EXPECT_EQ(cap_close(r), CAP_NOTES);
}

// Resetting the slots during a capture refuses it: the hashes it noted mean nothing now.
TEST(WinBuild, ResetDuringCaptureRefused) {
  slots_fresh();
  HandRing r;
  RecWin w;
  cap_open(&w, 0);
  r.pipeline(0, 0x42);
  rec_slots_reset();
  r.draw(3);
  EXPECT_EQ(cap_close(r), CAP_RESET);
}

}  // namespace
