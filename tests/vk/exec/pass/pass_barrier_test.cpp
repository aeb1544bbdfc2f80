// The full barrier and its skip, passes opened lazily over the targets, the feedback-loop layout
// moves and the lending of the command buffer, on the logging recorder.
#include "gfx/vk/rec/vk_rec.h"
#include "tests/vk/exec/pass/pass_rec.h"

namespace {

constexpr VkImageLayout kFbl = VK_IMAGE_LAYOUT_ATTACHMENT_FEEDBACK_LOOP_OPTIMAL_EXT;
constexpr VkImageLayout kGen = VK_IMAGE_LAYOUT_GENERAL;

// The barrier counts itself, so after the first call recorded and barrier_at are both 1. The
// second call finds them equal and records nothing.
TEST_F(PassRec, TheBarrierIsSkippedWhenNothingWasRecordedSinceTheLastOne) {
  vk_exec_barrier(ex);
  vk_exec_barrier(ex);
  // made() hands back only the calls logged since the previous made(), so each check below covers
  // just the steps between two of them.
  std::vector<FakeCall> calls = made();
  ASSERT_EQ(calls.size(), 1u);
  LoggedBarrier b = barrier_of(calls[0]);
  ASSERT_EQ(b.mem.size(), 1u);
  EXPECT_EQ(b.mem[0].srcStageMask, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT);
  EXPECT_EQ(b.mem[0].srcAccessMask, VK_ACCESS_2_MEMORY_WRITE_BIT);
  EXPECT_EQ(b.mem[0].dstStageMask, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT);
  EXPECT_EQ(b.mem[0].dstAccessMask, VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT);
  EXPECT_TRUE(b.img.empty());
  EXPECT_EQ(ex->recorded, 1);
  EXPECT_EQ(ex->barrier_at, 1);

  // Raising the count by hand gives recorded 2 against barrier_at 1, which is enough to make the
  // next barrier real without logging a command.
  ex->recorded++;  // a dispatch
  vk_exec_barrier(ex);
  EXPECT_EQ(names(made()), std::vector<std::string>{"PipelineBarrier2"});
}

// Opening a pass asks for a barrier itself. Here the explicit one is still the last thing
// recorded, so only one reaches the log, ahead of BeginRendering. Repeated begins and ends are
// absorbed by in_pass, and the pass counter rises once.
TEST_F(PassRec, APassAfterABarrierSharesItAndASecondBeginDoesNothing) {
  target(0, 0xA0, VK_IMAGE_ASPECT_COLOR_BIT);
  vk_exec_barrier(ex);  // an image clear's
  vk_exec_pass_begin(ex);
  vk_exec_pass_begin(ex);
  EXPECT_EQ(names(made()), (std::vector<std::string>{"PipelineBarrier2", "BeginRendering"}));
  EXPECT_EQ(vk_exec_frame_all.passes, 1u);
  vk_exec_pass_end(ex);
  vk_exec_pass_end(ex);
  EXPECT_EQ(names(made()), std::vector<std::string>{"EndRendering"});
  EXPECT_EQ(ex->in_pass, 0);
}

// Only slot 1 is filled, so the colour count is 2 and slot 0 has to appear as an attachment with a
// null view. Dropping it would shift slot 1 down to attachment 0.
TEST_F(PassRec, APassRendersIntoEveryColourSlotBelowTheCountAnEmptyOneWithANullView) {
  target(1, 0xA1, VK_IMAGE_ASPECT_COLOR_BIT);
  ex->pass_layers = 3;
  const u32 serial = ex->pass_serial;
  vk_exec_pass_begin(ex);
  std::vector<FakeCall> calls = made();
  ASSERT_EQ(calls.size(), 2u);
  // calls[0] is the barrier in front of the pass, calls[1] the BeginRendering.
  LoggedPass p = pass_of(calls[1]);
  EXPECT_EQ(p.area.extent.width, 64u);
  EXPECT_EQ(p.area.extent.height, 32u);
  EXPECT_EQ(p.layers, 3u);
  ASSERT_EQ(p.color.size(), 2u);
  EXPECT_EQ(p.color[0].imageView, VK_NULL_HANDLE);
  EXPECT_EQ(p.color[1].imageView, view_h(0xA1));
  EXPECT_EQ(p.color[1].imageLayout, kGen);
  // Load and store keep the image contents, so a pass can be ended and opened again in the middle
  // of its draws without losing what was drawn.
  EXPECT_EQ(p.color[1].loadOp, VK_ATTACHMENT_LOAD_OP_LOAD);
  EXPECT_EQ(p.color[1].storeOp, VK_ATTACHMENT_STORE_OP_STORE);
  EXPECT_TRUE(p.depth.empty());
  EXPECT_TRUE(p.stencil.empty());
  EXPECT_EQ(ex->pass_serial, serial + 1);
  EXPECT_EQ(ex->in_pass, 1);
}

// One depth target and the attachments expected from its aspect bits: a combined depth and stencil
// image fills both, with the same view.
struct DepthCase {
  VkImageAspectFlags aspect;
  bool depth, stencil;
};
class PassDepth : public PassRec, public ::testing::WithParamInterface<DepthCase> {};

TEST_P(PassDepth, TheDepthTargetGivesTheAttachmentsOfItsAspects) {
  const DepthCase &c = GetParam();
  // Slot 8 is the depth target. With no colour slot filled, the pass must carry no colour
  // attachments at all.
  target(8, 0xD0, c.aspect);
  vk_exec_pass_begin(ex);
  std::vector<FakeCall> calls = made();
  ASSERT_EQ(calls.size(), 2u);
  LoggedPass p = pass_of(calls[1]);
  EXPECT_TRUE(p.color.empty());
  ASSERT_EQ(p.depth.size(), c.depth ? 1u : 0u);
  ASSERT_EQ(p.stencil.size(), c.stencil ? 1u : 0u);
  if (c.depth) EXPECT_EQ(p.depth[0].imageView, view_h(0xD0));
  if (c.stencil) EXPECT_EQ(p.stencil[0].imageView, view_h(0xD0));
}

INSTANTIATE_TEST_SUITE_P(Aspects, PassDepth,
                         ::testing::Values(DepthCase{VK_IMAGE_ASPECT_DEPTH_BIT, true, false},
                                           DepthCase{VK_IMAGE_ASPECT_STENCIL_BIT, false, true},
                                           DepthCase{VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, true,
                                                     true}));

// Follows two feedback targets through three steps: the first pass moves both images from GENERAL
// to the feedback layout, a second pass over the same targets moves nothing, and a plain barrier
// moves both back and empties the list of images held in that layout.
TEST_F(PassRec, AFeedbackTargetStaysInItsLayoutAcrossPassesAndLeavesItAtTheFirstBarrierWithoutIt) {
  target(0, 0xA0, VK_IMAGE_ASPECT_COLOR_BIT, 1);
  target(8, 0xD0, VK_IMAGE_ASPECT_DEPTH_BIT, 1);
  vk_exec_pass_begin(ex);
  std::vector<FakeCall> calls = made();
  ASSERT_EQ(calls.size(), 2u);
  LoggedBarrier in = barrier_of(calls[0]);
  ASSERT_EQ(in.img.size(), 2u);
  EXPECT_EQ(in.img[0].image, image_h(0xA0));
  EXPECT_EQ(in.img[0].subresourceRange.aspectMask, (VkImageAspectFlags)VK_IMAGE_ASPECT_COLOR_BIT);
  EXPECT_EQ(in.img[1].image, image_h(0xD0));
  EXPECT_EQ(in.img[1].subresourceRange.aspectMask, (VkImageAspectFlags)VK_IMAGE_ASPECT_DEPTH_BIT);
  // Each move covers all mips and layers of its image, so no part of it is left behind in the
  // other layout.
  for (const VkImageMemoryBarrier2 &b : in.img) {
    EXPECT_EQ(b.oldLayout, kGen);
    EXPECT_EQ(b.newLayout, kFbl);
    EXPECT_EQ(b.subresourceRange.levelCount, VK_REMAINING_MIP_LEVELS);
    EXPECT_EQ(b.subresourceRange.layerCount, VK_REMAINING_ARRAY_LAYERS);
    EXPECT_EQ(b.srcQueueFamilyIndex, VK_QUEUE_FAMILY_IGNORED);
  }
  LoggedPass p = pass_of(calls[1]);
  EXPECT_EQ(p.color[0].imageLayout, kFbl);
  EXPECT_EQ(p.depth[0].imageLayout, kFbl);
  // One bit per target slot: bit 0 for the colour target and bit 8 for depth give 0x101.
  EXPECT_EQ(ex->fbl_mask, 0x101u);

  vk_exec_pass_end(ex);
  vk_exec_pass_begin(ex);  // the same targets again
  calls = made();
  ASSERT_EQ(calls.size(), 3u);
  // The calls are EndRendering, the barrier and BeginRendering. The barrier still orders memory
  // between the passes but carries no image moves.
  EXPECT_TRUE(barrier_of(calls[1]).img.empty()) << "no layout change between passes that both use the image";

  // The pass is still open here, so the barrier has to end it first; a layout change of an
  // attachment is not allowed inside the pass.
  vk_exec_barrier(ex);
  calls = made();
  ASSERT_EQ(names(calls), (std::vector<std::string>{"EndRendering", "PipelineBarrier2"}));
  LoggedBarrier out = barrier_of(calls[1]);
  ASSERT_EQ(out.img.size(), 2u);
  EXPECT_EQ(out.img[0].oldLayout, kFbl);
  EXPECT_EQ(out.img[0].newLayout, kGen);
  EXPECT_EQ(out.img[1].subresourceRange.aspectMask, (VkImageAspectFlags)VK_IMAGE_ASPECT_DEPTH_BIT);
  EXPECT_EQ(ex->nfbl, 0);
  // Two moves in and two out make 4; the second pass added none.
  EXPECT_EQ(vk_exec_frame_all.fb_layouts, 4u);
}

// barrier_to is given the images that should be in the feedback layout afterwards. Going from one
// list of nine to a disjoint one takes 9 moves out and 9 in, and all 18 must fit in a single
// barrier command, the moves out first.
TEST_F(PassRec, OneBarrierMovesNineImagesOutAndNineInWithoutRecordingTwice) {
  VkImage first[9], second[9];
  VkImageAspectFlags asp[9];
  for (int i = 0; i < 9; i++) first[i] = image_h(0x100 + i), second[i] = image_h(0x200 + i), asp[i] = 1;
  barrier_to(ex, first, asp, 9, 0);
  barrier_to(ex, second, asp, 9, 0);
  std::vector<FakeCall> calls = made();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(barrier_of(calls[0]).img.size(), 9u);
  LoggedBarrier b = barrier_of(calls[1]);
  ASSERT_EQ(b.img.size(), 18u);
  for (int i = 0; i < 9; i++) {
    EXPECT_EQ(b.img[i].image, first[i]);
    EXPECT_EQ(b.img[i].newLayout, kGen);
    EXPECT_EQ(b.img[9 + i].image, second[i]);
    EXPECT_EQ(b.img[9 + i].newLayout, kFbl);
  }
  EXPECT_EQ(ex->nfbl, 9);
  // The same list again with nothing recorded: no barrier at all.
  barrier_to(ex, second, asp, 9, 0);
  EXPECT_TRUE(made().empty());
}

TEST_F(PassRec, NothingIsLentOutsideARecording) {
  // Starts at 7 so that the 0 below proves the call wrote it even though it lent nothing.
  int reopen = 7;
  EXPECT_EQ(vk_exec_inline_begin(&reopen), VK_NULL_HANDLE);
  EXPECT_EQ(reopen, 0);
  EXPECT_EQ(vk_exec_inline_buffer(256), VK_NULL_HANDLE);
  vk_exec_inline_end(0);
  EXPECT_TRUE(made().empty());
}

// The borrower records straight into the command buffer, so lending must close the pass and put a
// barrier in front of the borrowed work. The reopen flag carries the pass state from begin to end,
// and the caller has to hand it back unchanged.
TEST_F(PassRec, ALentCommandBufferEndsThePassAndItsEndReopensIt) {
  target(0, 0xA0, VK_IMAGE_ASPECT_COLOR_BIT);
  // Makes this recording the current one; the inline calls take no VkExec and find it through
  // x_cur.
  x_cur = ex;
  vk_exec_pass_begin(ex);
  made();
  int reopen = 0;
  ASSERT_EQ(vk_exec_inline_begin(&reopen), ex->cb);
  EXPECT_EQ(reopen, 1);
  EXPECT_EQ(ex->in_pass, 0);
  EXPECT_EQ(split_ending, 0);
  EXPECT_EQ(names(made()), (std::vector<std::string>{"EndRendering", "PipelineBarrier2"}));
  rc_vkCmdFillBuffer(ex->cb, (VkBuffer)(uintptr_t)0xB0, 0, 64, 0);  // the borrower's command
  const int before = ex->recorded;
  vk_exec_inline_end(reopen);
  EXPECT_EQ(ex->in_pass, 1);
  EXPECT_EQ(names(made()), (std::vector<std::string>{"FillBuffer", "PipelineBarrier2", "BeginRendering"}))
      << "the pass reopens behind a barrier over the borrowed command";
  // Only two commands are logged after the count was read, yet it grows by 3. The count must move
  // past the barrier made when lending, or the reopening barrier would be skipped and the fill
  // left unordered against the pass.
  EXPECT_EQ(ex->recorded, before + 3);

  // Outside a pass nothing is reopened.
  vk_exec_pass_end(ex);
  // The buffer is still lent when no pass is open; only the reopen flag differs, and with 0 the
  // end leaves in_pass at 0.
  ASSERT_EQ(vk_exec_inline_begin(&reopen), ex->cb);
  EXPECT_EQ(reopen, 0);
  vk_exec_inline_end(reopen);
  EXPECT_EQ(ex->in_pass, 0);
}

}  // namespace
