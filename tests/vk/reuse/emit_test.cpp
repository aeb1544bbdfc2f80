// Draw capture and window emission through the recorder's ring and thread, with the Vulkan calls
// the recorder makes watched through its dispatch table (no device needed).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../support/fatal_case.h"
#include "gfx/vk/rec/rec_diff_int.h"
#include "gfx/vk/rec/rec_int.h"
#include "gfx/vk/rec/rec_reuse_int.h"
#include "gfx/vk/rec/vk_rec.h"
#include "tests/vk/rec_calls.h"

namespace {

VKAPI_ATTR void VKAPI_CALL fake_depth_test(VkCommandBuffer, VkBool32 on) { rec_calls_note("depth " + std::to_string(on)); }
VKAPI_ATTR void VKAPI_CALL fake_viewport(VkCommandBuffer, u32 n, const VkViewport *v) {
  rec_calls_note("viewport " + std::to_string(n) + " " + std::to_string((int)v[0].width) + "x" + std::to_string((int)v[0].height));
}
VKAPI_ATTR void VKAPI_CALL fake_sets(VkCommandBuffer, VkPipelineBindPoint, VkPipelineLayout, u32, u32,
                                     const VkDescriptorSet *, u32, const u32 *) {
  rec_calls_note("sets");
}
VKAPI_ATTR void VKAPI_CALL fake_barrier(VkCommandBuffer, const VkDependencyInfo *) { rec_calls_note("barrier"); }

VkCommandBuffer const kCb = reinterpret_cast<VkCommandBuffer>(0xC0B0);

class RecEmit : public ::testing::Test {
 protected:
  void SetUp() override {
    table = *rec_vk_loader();
    table.SetCullMode = rec_fake_cull;
    table.SetDepthTestEnable = fake_depth_test;
    table.SetViewportWithCount = fake_viewport;
    table.Draw = rec_fake_draw;
    table.BindDescriptorSets = fake_sets;
    table.PipelineBarrier2 = fake_barrier;
    rec_test_rearm();
    rec_vk_set(&table);
    rec_cap = RecCap{};
    rec_slots_on = 1;
    rec_begin(kCb);
    ASSERT_TRUE(rec_owned(kCb));
  }
  void TearDown() override {
    rec_end();
    rec_slots_on = 0;
    rec_vk_set(nullptr);
    rec_test_rearm();
  }
  // The calls the recorder made since the last look.
  std::vector<std::string> made() {
    rec_drain();
    return rec_calls_take();
  }
  // Captures cull mode, a viewport and a draw of 3 into w.
  void capture(RecWin *w) {
    ASSERT_TRUE(rec_cap_begin(kCb, w));
    rc_vkCmdSetCullMode(kCb, VK_CULL_MODE_BACK_BIT);
    VkViewport vp{0, 0, 1280, 720, 0, 1};
    rc_vkCmdSetViewportWithCount(kCb, 1, &vp);
    rc_vkCmdDraw(kCb, 3, 1, 0, 0);
    ASSERT_TRUE(rec_cap_end()) << rec_cap_why();
    ASSERT_EQ(w->npk, 3u);
    made();
  }
  RecVk table;
};

using Calls = std::vector<std::string>;

TEST_F(RecEmit, RightAfterItselfOnlyTheDrawIsEmitted) {
  RecWin w;
  capture(&w);
  rec_win_emit(kCb, &w, 0, (int)w.npk);
  EXPECT_EQ(made(), (Calls{"draw 3"}));
  // A state changed by a normal command in between is emitted again; the rest is not.
  rc_vkCmdSetCullMode(kCb, VK_CULL_MODE_FRONT_BIT);
  rec_win_emit(kCb, &w, 0, (int)w.npk);
  EXPECT_EQ(made(), (Calls{"cull 1", "cull 2", "draw 3"}));
}

// The caller's use on a hit: the state, then its own descriptor sets, then the draw. In a new part
// every slot is unknown, so every state packet is emitted, its array read from its new place.
TEST_F(RecEmit, NewPartEmitsEveryStatePacket) {
  RecWin w;
  capture(&w);
  rec_end();
  rec_begin(kCb);
  for (int i = 0; i < 128; i++) ASSERT_EQ(rec_slot[i], 0u) << i;
  u64 before = rec_put_pos();
  rec_win_emit(kCb, &w, 0, (int)w.npk - 1);
  VkDescriptorSet set = reinterpret_cast<VkDescriptorSet>(0x900);
  rc_vkCmdBindDescriptorSets(kCb, VK_PIPELINE_BIND_POINT_GRAPHICS, reinterpret_cast<VkPipelineLayout>(0x500), 0, 1,
                             &set, 0, nullptr);
  rec_win_emit(kCb, &w, (int)w.npk - 1, (int)w.npk);
  EXPECT_EQ(made(), (Calls{"cull 2", "viewport 1 1280x720", "sets", "draw 3"}));
  EXPECT_GT(rec_put_pos(), before);
  // The emitted packets set the slots as the captured ones did.
  EXPECT_EQ(rec_slot[SL_OP + R_SetCullMode], w.ph[0]);
  EXPECT_EQ(rec_slot[SL_OP + R_SetViewportWithCount], w.ph[1]);
}

TEST_F(RecEmit, FallbackDuringCaptureRefused) {
  RecWin w;
  ASSERT_TRUE(rec_cap_begin(kCb, &w));
  rc_vkCmdSetCullMode(kCb, VK_CULL_MODE_BACK_BIT);
  VkMemoryBarrier2 chained{VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
  VkDependencyInfo dep{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  dep.pNext = &chained;
  rc_vkCmdPipelineBarrier2(kCb, &dep);
  rc_vkCmdDraw(kCb, 3, 1, 0, 0);
  EXPECT_FALSE(rec_cap_end());
  EXPECT_EQ(rec_cap_why(), CAP_FALLBACK);
  EXPECT_EQ(made(), (Calls{"cull 2", "barrier", "draw 3"}));
}

TEST_F(RecEmit, CaptureOnlyOnTheOwnedBuffer) {
  RecWin w;
  EXPECT_FALSE(rec_cap_begin(reinterpret_cast<VkCommandBuffer>(0xD0D0), &w));
  EXPECT_FALSE(rec_cap_end());
}

// A window emitted inside another capture is part of it: its slot writes are noted there, and
// the commands recorded after it keep their own slot writes.
TEST_F(RecEmit, EmissionInsideACaptureIsNoted) {
  RecWin a, b;
  capture(&a);
  rec_end();
  rec_begin(kCb);
  ASSERT_TRUE(rec_cap_begin(kCb, &b));
  rec_win_emit(kCb, &a, 0, (int)a.npk - 1);
  rc_vkCmdSetDepthTestEnable(kCb, VK_TRUE);
  rc_vkCmdDraw(kCb, 3, 1, 0, 0);
  ASSERT_TRUE(rec_cap_end()) << rec_cap_why();
  ASSERT_EQ(b.npk, 4u);
  EXPECT_EQ((std::vector<int>{b.pk_pair[0], b.pk_pair[1], b.pk_pair[2], b.pk_pair[3], b.pk_pair[4]}),
            (std::vector<int>{0, 1, 2, 3, 3}));
  EXPECT_EQ(b.psl[0], SL_OP + R_SetCullMode);
  EXPECT_EQ(b.psl[1], SL_OP + R_SetViewportWithCount);
  EXPECT_EQ(b.psl[2], SL_OP + R_SetDepthTestEnable);
  made();
  // Re-emitted at once, window b finds all of its state in place.
  rec_win_emit(kCb, &b, 0, (int)b.npk);
  EXPECT_EQ(made(), (Calls{"draw 3"}));
}

// The diff through the real writers: descriptor sets that differ only in their dynamic offset are
// loosely equal, and each submission sits elsewhere in the ring.
TEST_F(RecEmit, DiffOfDynamicOffsetsThroughTheWriters) {
  rec_diff_forget();
  rec_diff_on = 1;
  auto submission = [](u32 dyn) {
    rec_diff_begin();
    for (u32 i = 0; i < 32; i++) {
      VkDescriptorSet set = reinterpret_cast<VkDescriptorSet>(0x900 + i);
      u32 offs[1] = {256 * i + dyn};
      rc_vkCmdBindDescriptorSets(kCb, VK_PIPELINE_BIND_POINT_GRAPHICS, reinterpret_cast<VkPipelineLayout>(0x500), 0,
                                 1, &set, 1, offs);
      rc_vkCmdDraw(kCb, 3, 1, 0, 0);
    }
    rec_diff_end();
  };
  testing::internal::CaptureStderr();
  submission(0);
  submission(0);
  submission(64);
  std::string log = testing::internal::GetCapturedStderr();
  rec_diff_on = 0;
  rec_diff_forget();
  made();
  EXPECT_NE(log.find("vk_rec_diff: submission of 64 packets, 32 segments vs one of 64/32: segments equal 100.0% "
                     "(loose 100.0%), packets 100.0% (loose 100.0%); unmatched by command:\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("vk_rec_diff: submission of 64 packets, 32 segments vs one of 64/32: segments equal 0.0% "
                     "(loose 100.0%), packets 50.0% (loose 100.0%); unmatched by command: BindDescriptorSets "
                     "32/32\n"),
            std::string::npos)
      << log;
}

class EmitFatal : public FatalCases {};
TEST_P(EmitFatal, EndsWithItsMessage) { expect_fatal(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Windows, EmitFatal,
                         ::testing::Values(FatalCase{"EmitOnABufferNotOwned",
                                                     [] {
                                                       rec_test_fresh();
                                                       RecWin w{};
                                                       w.npk = 1;
                                                       w.words[0] = 3ull << 32 | R_Draw;
                                                       w.nwords = 3;
                                                       rec_win_emit(kCb, &w, 0, 1);
                                                     },
                                                     "FATAL: vk_rec_reuse: a window emitted on a command buffer "
                                                     "the recorder does not own"}),
                         fatal_case_name);

}  // namespace
