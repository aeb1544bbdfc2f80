// Clears on the logging recorder: image clears of whole targets with their subresource range,
// attachment clears within the scissor, the barrier a run of clears shares, refused clears, and
// the layered depth-clear bookkeeping. Passes, barriers and render targets are the fixture's.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gfx/vk/exec/clear/clear_int.h"
#include "gfx/vk/rec/vk_rec.h"
#include "tests/vk/rec/rec_fake.h"

namespace {

// Clears run through clear_color and clear_ds on a hand-filled VkExec, and the recorded calls are
// then taken from the fake and compared by name and by argument bytes. What surrounds the clear
// code (target resolving, opening a pass, the scissor, the barrier, warnings) is replaced through
// clear_seams, so the stubs decide in_pass, recorded and barrier_at. DC, dc_mid and the
// depth-clear counters are globals that outlive a test, so SetUp puts them back to zero before the
// first clear. Taking the calls or the counters also empties them, so a later take shows just what
// came after.
const VkCommandBuffer kCb = (VkCommandBuffer)(uintptr_t)0xCB0105;
const VkImage kImgA = (VkImage)(uintptr_t)0xA0;
const VkImage kImgB = (VkImage)(uintptr_t)0xB0;
const VkImage kDepth = (VkImage)(uintptr_t)0xD0;

// Builds the argument bytes a recorded call should hold, by appending values in the call's own
// order. The comparison is bytewise, so the type passed matters as much as the value: 1u adds four
// bytes, a u64 adds eight.
struct Pack {
  std::string s;
  template <class T>
  Pack &v(const T &x) {
    s.append((const char *)&x, sizeof x);
    return *this;
  }
  // An array as the logging recorder writes it: its byte count, then its bytes.
  template <class T>
  Pack &arr(const T &x) {
    // The count is written as a u64. A VkImageSubresourceRange of 20 bytes therefore adds 28
    // bytes: eight holding 20, then the range.
    v((u64)sizeof x);
    return v(x);
  }
};

// The warn seam is a lambda without captures, so it reaches the running fixture's warns through
// this pointer. SetUp has to set it again for each test, because the vector it points to goes away
// with its fixture.
std::vector<std::pair<int, std::string>> *warnings;

class ClearTest : public RecTest {
 protected:
  // Owns the state that ex points to. It must stay declared before ex, since members are
  // initialised in declaration order.
  std::unique_ptr<VkExec> holder{new VkExec()};
  VkExec *ex = holder.get();
  VkTexImage depth_img{};
  std::vector<std::pair<int, std::string>> warns;

  void SetUp() override {
    RecTest::SetUp();
    memset(ex, 0, sizeof *ex);
    ex->cb = kCb;
    // recorded counts up from 0, so -1 is a position that no command can have: no barrier,
    // dispatch or clear run yet.
    ex->barrier_at = ex->last_dispatch = ex->clear_run_at = -1;
    ex->pass_w = 64, ex->pass_h = 32, ex->pass_layers = 1, ex->pass_ncolor = 2;
    target(&ex->color[0], kImgA, VK_IMAGE_ASPECT_COLOR_BIT);
    target(&ex->color[1], kImgB, VK_IMAGE_ASPECT_COLOR_BIT);
    target(&ex->depth, kDepth, VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT);
    // The image has six layers while the depth target shows one at a time; the layered tests step
    // base_layer through them.
    depth_img.image = kDepth, depth_img.levels = 1, depth_img.layers = 6;
    // Must follow target(), which resets the whole struct and would drop the pointer.
    ex->depth.img = &depth_img;
    warnings = &warns;
    // The targets are already filled in by hand, so resolving must leave them alone.
    clear_seams.resolve_rt = [](VkExec *) {};
    // Records no call, so a clear inside a pass shows up as ClearAttachments alone.
    clear_seams.pass_begin = [](VkExec *e) { e->in_pass = 1; };
    // The scissor clipped to the pass, as the pass code gives it.
    clear_seams.scissor = [](const VkExec *e) {
      // Computed in 64 bits so that offset plus size cannot overflow. For the scissor {60, 30,
      // 100, 100} the right edge is min(64, 160) = 64 and the bottom is min(32, 130) = 32, leaving
      // 4x2 at (60, 30).
      i64 x0 = 0, y0 = 0, x1 = e->pass_w, y1 = e->pass_h;
      if (e->has_scissor) {
        x0 = std::max<i64>(x0, e->scissor.x), y0 = std::max<i64>(y0, e->scissor.y);
        x1 = std::min<i64>(x1, (i64)e->scissor.x + e->scissor.w), y1 = std::min<i64>(y1, (i64)e->scissor.y + e->scissor.h);
      }
      // A scissor beyond the pass gives an empty rectangle instead of a negative width that would
      // wrap as u32: {70, 0, 10, 10} has x0 = 70 and x1 = 64, so x1 becomes 70 and the width 0.
      if (x1 < x0) x1 = x0;
      if (y1 < y0) y1 = y0;
      return VkRect2D{{(i32)x0, (i32)y0}, {(u32)(x1 - x0), (u32)(y1 - y0)}};
    };
    // A full barrier that ends the pass, as the pass code records it.
    clear_seams.barrier = [](VkExec *e) {
      e->in_pass = 0;
      rc_memory_barrier(e->cb, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_WRITE_BIT,
                        VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_READ_BIT);
      // Counted before the position is stored, so barrier_at equals recorded until another command
      // is counted. A stored position from before the increment would make the barrier look one
      // command old.
      e->recorded++;
      e->barrier_at = e->recorded;
    };
    clear_seams.warn = [](int key, const char *text) { warnings->push_back({key, text}); };
    DC = {};
    u64 a, b, c, d;
    // Reading the counters resets them, so this discards what earlier tests left behind; the
    // values themselves are not used.
    vk_exec_dc_stats(&a, &b, &c, &d);
    dc_mid = 0;
  }
  void TearDown() override {
    clear_seams = {};
    DC = {};
    RecTest::TearDown();
  }
  // Resets the target first, which puts level and base_layer at 0, then gives it the same 64x32
  // extent and single layer as the pass.
  static void target(VkExecTarget *t, VkImage img, VkImageAspectFlags aspect) {
    *t = {};
    t->image = img, t->aspect = aspect, t->layers = 1, t->width = 64, t->height = 32, t->samples = 1;
  }
  static std::vector<std::string> names(const std::vector<FakeCall> &c) {
    std::vector<std::string> n;
    for (const FakeCall &f : c) n.push_back(f.name);
    return n;
  }
  void color(int index, u32 mask = 0xF) {
    p_clear_color p{};
    p.index = index, p.mask = (i32)mask;
    const float rgba[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    memcpy(p.rgba, rgba, sizeof rgba);
    clear_color(ex, &p);
  }
  // Points the depth target at one layer and clears depth only: the trailing zeros are the stencil
  // value and a stencil mask that selects no bits.
  void depth_layer(u32 layer, float value) {
    ex->depth.base_layer = layer;
    const p_clear_ds p{value, 1, 0, 0};
    clear_ds(ex, &p);
  }
};

TEST_F(ClearTest, WholeTargetOutsideAPassIsAnImageClearOfItsLevelAndLayers) {
  // Level and base layer differ from each other and from the counts of 1, so swapped fields in the
  // range would show.
  ex->color[1].level = 2, ex->color[1].base_layer = 3, ex->color[1].layers = 1;
  color(1);
  std::vector<FakeCall> got = fake.take();
  ASSERT_EQ(names(got), (std::vector<std::string>{"PipelineBarrier2", "ClearColorImage"}));
  VkClearColorValue v;
  const float rgba[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  memcpy(&v, rgba, sizeof v);
  const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 2, 1, 3, 1};
  EXPECT_EQ(got[1].args, Pack().v(kImgB).v(VK_IMAGE_LAYOUT_GENERAL).arr(v).v(1u).arr(range).s);
  EXPECT_EQ(ex->in_pass, 0);
  // The barrier and the clear are counted separately.
  EXPECT_EQ(ex->recorded, 2);
}

// One scissor and the clear it should lead to. rect is compared only when whole is 0 and empty is
// false.
struct ScissorCase {
  p_scissor s;
  int whole;             // 1: an image clear
  VkRect2D rect;         // of the attachment clear
  bool empty;            // nothing recorded
};

class ClearScissor : public ClearTest, public ::testing::WithParamInterface<ScissorCase> {};

TEST_P(ClearScissor, PartialTargetsAreAttachmentClearsWithinTheScissor) {
  const ScissorCase &c = GetParam();
  // Two pass layers against the target's one: the attachment clear has to take its layer count
  // from the pass.
  ex->scissor = c.s, ex->has_scissor = 1, ex->pass_layers = 2;
  color(1);
  std::vector<FakeCall> got = fake.take();
  if (c.whole) {
    EXPECT_EQ(names(got), (std::vector<std::string>{"PipelineBarrier2", "ClearColorImage"}));
    return;
  }
  // Holds for the empty rectangle too: the pass is opened even if the clear then records nothing.
  EXPECT_EQ(ex->in_pass, 1) << "the pass is opened for the clear";
  if (c.empty) {
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(ex->fb_dirty, 0u);
    return;
  }
  ASSERT_EQ(names(got), std::vector<std::string>{"ClearAttachments"});
  VkClearAttachment a{};
  a.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT, a.colorAttachment = 1;
  const float rgba[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  memcpy(&a.clearValue.color, rgba, sizeof rgba);
  const VkClearRect r{c.rect, 0, 2};
  EXPECT_EQ(got[0].args, Pack().v(1u).arr(a).v(1u).arr(r).s);
  // Target 1 sets bit 1, so the mask is 1 << 1 = 2.
  EXPECT_EQ(ex->fb_dirty, 2u);
}

// {-5, -5, 100, 100} ends at 95 in both directions and so covers all of 64x32, which makes it an
// image clear like the exact fit. {0, 0, 63, 32} misses a single column, and that is enough to
// need an attachment clear.
INSTANTIATE_TEST_SUITE_P(Table, ClearScissor,
                         ::testing::Values(ScissorCase{{0, 0, 64, 32}, 1, {}, false},
                                           ScissorCase{{-5, -5, 100, 100}, 1, {}, false},
                                           ScissorCase{{8, 4, 16, 8}, 0, {{8, 4}, {16, 8}}, false},
                                           ScissorCase{{0, 0, 63, 32}, 0, {{0, 0}, {63, 32}}, false},
                                           ScissorCase{{60, 30, 100, 100}, 0, {{60, 30}, {4, 2}}, false},
                                           ScissorCase{{70, 0, 10, 10}, 0, {}, true}));

TEST_F(ClearTest, AClearInsideAnOpenPassIsAnAttachmentClear) {
  ex->in_pass = 1;
  // The stencil value 0x1FF is wider than the eight stencil bits; the clear is expected to carry
  // its low byte, 0xFF. The last field is the mask, with all eight bits set.
  const p_clear_ds p{0.5f, 1, 0x1FF, 0xFF};
  clear_ds(ex, &p);
  std::vector<FakeCall> got = fake.take();
  ASSERT_EQ(names(got), std::vector<std::string>{"ClearAttachments"});
  VkClearAttachment a{};
  a.aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
  a.clearValue.depthStencil = {0.5f, 0xFF};
  const VkClearRect r{{{0, 0}, {64, 32}}, 0, 1};
  EXPECT_EQ(got[0].args, Pack().v(1u).arr(a).v(1u).arr(r).s);
  // Depth and stencil are marked together by bit 8.
  EXPECT_EQ(ex->fb_dirty, 0x100u);
}

// A run of image clears shares the barrier before its first clear while the clears hit distinct
// image regions and nothing else is recorded in between.
struct RunCase {
  const char *name;
  std::vector<std::pair<int, u32>> clears;  // (target, level); target -1: another command between
  int barriers;
};

class ClearRuns : public ClearTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(ClearRuns, OneBarrierPerRun) {
  const RunCase &c = GetParam();
  int images = 0;
  for (auto [t, level] : c.clears) {
    if (t < 0) {
      rc_vkCmdDispatch(ex->cb, 1, 1, 1);
      // The dispatch bypasses the clear code, so it is counted by hand. Without the count, nothing
      // would tell the next clear that a command came in between.
      ex->recorded++;
      continue;
    }
    ex->color[t].level = level;
    color(t);
    images++;
  }
  int barriers = 0, clears = 0;
  for (const FakeCall &f : fake.take()) {
    barriers += f.name == "PipelineBarrier2";
    clears += f.name == "ClearColorImage";
  }
  EXPECT_EQ(clears, images);
  EXPECT_EQ(barriers, c.barriers);
}

// Traced for "two images then the first again": A takes a barrier, B shares it, and the second A
// hits a region already cleared in this run, so it needs a new one, 2 in all. Another level of the
// same image is a different region and shares.
INSTANTIATE_TEST_SUITE_P(
    Table, ClearRuns,
    ::testing::Values(RunCase{"two images", {{0, 0}, {1, 0}}, 1}, RunCase{"same image twice", {{0, 0}, {0, 0}}, 2},
                      RunCase{"two images then the first again", {{0, 0}, {1, 0}, {0, 0}}, 2},
                      RunCase{"same image, other level", {{0, 0}, {0, 1}}, 1},
                      RunCase{"a command between", {{0, 0}, {-1, 0}, {1, 0}}, 2}),
    [](const ::testing::TestParamInfo<RunCase> &i) {
      // gtest allows only letters, digits and underscores in these names, so "same image, other
      // level" becomes same_image__other_level.
      std::string n = i.param.name;
      for (char &ch : n)
        if (ch == ' ' || ch == ',') ch = '_';
      return n;
    });

// None of the nine regions overlap and no other command intervenes, so the second barrier can come
// only from a limit on how many regions one run remembers. The image changes under the same target
// slot, which shows that regions are told apart by image.
TEST_F(ClearTest, NineClearsOfDistinctImagesNeedASecondBarrier) {
  VkImage imgs[9];
  for (int i = 0; i < 9; i++) {
    imgs[i] = (VkImage)(uintptr_t)(0x100 + i);
    ex->color[0].image = imgs[i];
    color(0);
  }
  int barriers = 0;
  for (const FakeCall &f : fake.take()) barriers += f.name == "PipelineBarrier2";
  EXPECT_EQ(barriers, 2);
}

struct RefusedCase {
  i32 index;
  u32 mask;
  int key;  // -1: nothing logged
  const char *text;
};

class ClearRefused : public ClearTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(ClearRefused, RecordNothingAndSayWhy) {
  const RefusedCase &c = GetParam();
  ex->color[1].image = VK_NULL_HANDLE;  // bound but not renderable
  // The state around the targets is not zero in a real replay: an index outside them must not
  // find an "image" there.
  memset(&ex->rt, 0x11, sizeof ex->rt);
  ex->rt_resolved = 0x1111;
  color(c.index, c.mask);
  EXPECT_TRUE(fake.take().empty());
  EXPECT_EQ(ex->recorded, 0);
  if (c.key < 0) {
    EXPECT_TRUE(warns.empty());
    return;
  }
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(warns[0].first, c.key);
  EXPECT_EQ(warns[0].second, c.text);
}

// Key 5 covers targets that cannot be cleared and key 6 partial channel masks. Only the low four
// mask bits name channels, so 0xF0 selects none and is dropped silently, just like 0.
INSTANTIATE_TEST_SUITE_P(
    Table, ClearRefused,
    ::testing::Values(
        RefusedCase{-1, 0xF, 5, "colour clear of target -1, which is not bound or not renderable: skipped"},
        RefusedCase{INT_MIN, 0xF, 5, "colour clear of target -2147483648, which is not bound or not renderable: skipped"},
        RefusedCase{2, 0xF, 5, "colour clear of target 2, which is not bound or not renderable: skipped"},
        RefusedCase{8, 0xF, 5, "colour clear of target 8, which is not bound or not renderable: skipped"},
        RefusedCase{1, 0xF, 5, "colour clear of target 1, which is not bound or not renderable: skipped"},
        RefusedCase{0, 0x7, 6, "colour clear with channel mask 0x7 is not replayed: skipped"},
        RefusedCase{0, 0x0, -1, ""}, RefusedCase{0, 0xF0, -1, ""}));

TEST_F(ClearTest, StencilMasksOtherThanAllBitsAreDropped) {
  // Depth is not asked for, so once the stencil part with its mask 0x0F is dropped there is
  // nothing left to clear.
  const p_clear_ds p{1.0f, 0, 3, 0x0F};
  clear_ds(ex, &p);
  EXPECT_TRUE(fake.take().empty()) << "no aspect left";
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(warns[0].second, "stencil clear with mask 0xf is not replayed: skipped");
}

// Layered depth clears.

u32 range_layers(const FakeCall &f, u32 *base) {
  // ClearDepthStencilImage: image, layout, value array, count, range array.
  VkImageSubresourceRange r;
  // Skips the fields before the range: 8 for the image, 4 for the layout, 8 for the value's byte
  // count, 8 for the value, 4 for the range count and 8 for the ranges' byte count, 40 in all. It
  // has to change with the recorder's argument layout.
  const size_t at = 8 + 4 + 8 + sizeof(VkClearDepthStencilValue) + 4 + 8;
  memcpy(&r, f.args.data() + at, sizeof r);
  *base = r.baseArrayLayer;
  return r.layerCount;
}

TEST_F(ClearTest, ALayeredDepthTargetClearedLayerByLayerIsClearedOnce) {
  // The clear of layer 0 covers all six layers at once; those of layers 1 to 5 then find their
  // layer already cleared and are skipped, hence 1 ahead and 5 skipped.
  for (u32 layer = 0; layer < 6; layer++) depth_layer(layer, 1.0f);
  std::vector<FakeCall> got = fake.take();
  ASSERT_EQ(names(got), (std::vector<std::string>{"PipelineBarrier2", "ClearDepthStencilImage"}));
  // Starts at a value no layer has, so the 0 below must have come from the recorded range.
  u32 base = 99;
  EXPECT_EQ(range_layers(got[1], &base), 6u);
  EXPECT_EQ(base, 0u);
  u64 reads, skipped, ahead, by_layer;
  vk_exec_dc_stats(&reads, &skipped, &ahead, &by_layer);
  EXPECT_EQ(skipped, 5u);
  EXPECT_EQ(ahead, 1u);
  // The next frame's clear of layer 0 starts a new sequence.
  depth_layer(0, 1.0f);
  got = fake.take();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(range_layers(got[1], &base), 6u);
}

TEST_F(ClearTest, AfterTheTrackingIsDroppedTheRestIsClearedLayerByLayer) {
  for (u32 layer = 0; layer < 3; layer++) depth_layer(layer, 1.0f);
  // Layers 1 and 2 were skipped thanks to the first clear. Dropping the tracking here forgets that
  // layers 3 to 5 were cleared too, so they have to be cleared again one by one.
  dc_drop("COPY_B2B");
  for (u32 layer = 3; layer < 6; layer++) depth_layer(layer, 1.0f);
  std::vector<u32> bases;
  for (const FakeCall &f : fake.take()) {
    if (f.name != "ClearDepthStencilImage") continue;
    u32 base = 0;
    const u32 n = range_layers(f, &base);
    // A clear of one layer is noted by its base, a wider one as 100 plus its layer count, so the
    // six-layer clear appears as 106.
    bases.push_back(n == 1 ? base : 100 + n);
  }
  EXPECT_EQ(bases, (std::vector<u32>{106, 3, 4, 5}));
  EXPECT_EQ(dc_mid.load(), 3u);
  EXPECT_STREQ(DC.dropped_by, "COPY_B2B");
}

TEST_F(ClearTest, OnlyZeroOrOneAndOnlyDepthAreLayered) {
  // 0.5 is neither 0 nor 1, so all three layers get their own clear.
  for (u32 layer = 0; layer < 3; layer++) depth_layer(layer, 0.5f);
  int clears = 0;
  for (const FakeCall &f : fake.take()) clears += f.name == "ClearDepthStencilImage";
  EXPECT_EQ(clears, 3);
  const p_clear_ds both{1.0f, 1, 0, 0xFF};
  ex->depth.base_layer = 0;
  clear_ds(ex, &both);
  ex->depth.base_layer = 1;
  clear_ds(ex, &both);
  clears = 0;
  for (const FakeCall &f : fake.take()) clears += f.name == "ClearDepthStencilImage";
  EXPECT_EQ(clears, 2) << "depth and stencil together are cleared layer by layer";
  u64 reads, skipped, ahead, by_layer;
  vk_exec_dc_stats(&reads, &skipped, &ahead, &by_layer);
  EXPECT_EQ(ahead, 0u);
}

TEST_F(ClearTest, PendingLayersAreCountedWhenSampledAndForgottenWhenRendered) {
  depth_layer(0, 0.0f);
  // Counted, because layers 1 to 5 are still pending after the clear ahead; the read of kImgA
  // below has no pending layers and adds nothing.
  vk_exec_dc_read(kDepth);
  vk_exec_dc_read(kImgA);
  // Rendering to layer 2 makes its early clear stale, so a later clear of that layer has to be
  // recorded. The other pending layers keep their state.
  dc_rendered(kDepth, 2, 1);
  fake.take();
  depth_layer(1, 0.0f);  // still pending: skipped
  depth_layer(2, 0.0f);  // rendered meanwhile: cleared on its own
  std::vector<FakeCall> got = fake.take();
  int clears = 0;
  u32 base = 0;
  for (const FakeCall &f : got)
    if (f.name == "ClearDepthStencilImage") clears++, range_layers(f, &base);
  EXPECT_EQ(clears, 1);
  EXPECT_EQ(base, 2u);
  u64 reads, skipped, ahead, by_layer;
  vk_exec_dc_stats(&reads, &skipped, &ahead, &by_layer);
  EXPECT_EQ(reads, 1u);
  EXPECT_EQ(skipped, 1u);
  vk_exec_dc_stats(&reads, &skipped, &ahead, &by_layer);
  EXPECT_EQ(reads + skipped + ahead + by_layer, 0u) << "the counters are taken";
}

TEST_F(ClearTest, DepthImagesOfEarlierChunksAreClearedLayerByLayer) {
  const VkImage seen[1] = {kDepth};
  // An image on the seen list is not cleared ahead, so its three layers count in by_layer instead.
  dc_seen(seen, 1);
  for (u32 layer = 0; layer < 3; layer++) depth_layer(layer, 1.0f);
  dc_seen(nullptr, 0);
  int clears = 0;
  for (const FakeCall &f : fake.take()) clears += f.name == "ClearDepthStencilImage";
  EXPECT_EQ(clears, 3);
  u64 reads, skipped, ahead, by_layer;
  vk_exec_dc_stats(&reads, &skipped, &ahead, &by_layer);
  EXPECT_EQ(by_layer, 3u);
  dc_seen(nullptr, -1);  // the list overflowed: every image counts as seen
  depth_layer(0, 1.0f);
  vk_exec_dc_stats(&reads, &skipped, &ahead, &by_layer);
  EXPECT_EQ(by_layer, 1u);
}

TEST_F(ClearTest, SequencesAreKeptForTheFourLastImages) {
  VkImage imgs[5];
  for (int i = 0; i < 5; i++) imgs[i] = (VkImage)(uintptr_t)(0x200 + i);
  // Leaves the entries, front to back, as images 3, 2, 1, 0 with the values 8, 4, 2, 1. Each
  // returned pointer is used at once, since a later lookup reorders the entries.
  for (int i = 0; i < 4; i++) *dc_seq(imgs[i]) = 1u << i;
  EXPECT_EQ(*dc_seq(imgs[1]), 2u) << "found further down and moved to the front";
  EXPECT_EQ(DC.seq[0].img, imgs[1]);
  EXPECT_EQ(DC.seq[1].img, imgs[3]);
  // The order before this lookup is 1, 3, 2, 0, so image 4 takes over the entry of image 0. Its
  // value must be reset: the 1 stored there would otherwise pass for layers of the new image.
  EXPECT_EQ(*dc_seq(imgs[4]), 0u) << "a new image takes the last entry";
  EXPECT_EQ(*dc_seq(imgs[0]), 0u) << "imgs[0] was the one pushed out";
}

}  // namespace
