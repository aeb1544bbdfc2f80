// The scissor clip, the size of a pass without attachments, the frame stamps of targets and the
// left-out targets' log, with no device.
#include <atomic>
#include <cmath>
#include <thread>

#include "tests/vk/exec/pass/pass_rec.h"

namespace {

// A scissor as x, y, width and height, and the rectangle expected once it is cut to a 640x480
// pass.
struct ScissorCase {
  i32 x, y, w, h;
  VkRect2D want;
};
class PassScissor : public ::testing::TestWithParam<ScissorCase> {};

// The state is made directly, without a recording, because the clip needs just the pass size and
// the scissor.
TEST_P(PassScissor, ClipsToThePass) {
  const ScissorCase &c = GetParam();
  VkExec *ex = new VkExec{};
  ex->pass_w = 640, ex->pass_h = 480;
  ex->has_scissor = 1;
  ex->scissor = {c.x, c.y, c.w, c.h};
  const VkRect2D r = vk_exec_scissor(ex);
  EXPECT_EQ(r.offset.x, c.want.offset.x);
  EXPECT_EQ(r.offset.y, c.want.offset.y);
  EXPECT_EQ(r.extent.width, c.want.extent.width);
  EXPECT_EQ(r.extent.height, c.want.extent.height);
  delete ex;
}

// The largest signed 32-bit value. As both x and width it puts the right edge at 4294967294, which
// a 32-bit sum cannot hold.
constexpr i32 kMax = 0x7FFFFFFF;
// The clip works on edges, not on sizes. A scissor at x -30 with width 100 ends at 70, so 70
// columns remain; one at 600, 400 of 100x100 is cut at 640 and 480, which leaves 40x80. When
// nothing remains the whole rectangle is zero, its offset included, as with x 700.
INSTANTIATE_TEST_SUITE_P(
    Cases, PassScissor,
    ::testing::Values(ScissorCase{10, 20, 100, 50, {{10, 20}, {100, 50}}},  // inside
                      ScissorCase{-30, 0, 100, 480, {{0, 0}, {70, 480}}},   // negative x clipped to 0
                      ScissorCase{600, 400, 100, 100, {{600, 400}, {40, 80}}},
                      ScissorCase{700, 0, 10, 10, {{0, 0}, {0, 0}}},      // entirely outside
                      ScissorCase{-50, -50, 40, 40, {{0, 0}, {0, 0}}},    // entirely before
                      ScissorCase{10, 10, 0, 10, {{0, 0}, {0, 0}}},       // empty
                      ScissorCase{10, 10, -5, 10, {{0, 0}, {0, 0}}},      // negative size
                      ScissorCase{kMax, 0, kMax, 10, {{0, 0}, {0, 0}}},   // x + w past 32 bits
                      ScissorCase{-kMax, -kMax, kMax, kMax, {{0, 0}, {0, 0}}},
                      ScissorCase{1, 1, kMax, kMax, {{1, 1}, {639, 479}}}));

TEST(PassScissorNone, WithoutAScissorThePassItself) {
  VkExec *ex = new VkExec{};
  ex->pass_w = 64, ex->pass_h = 48;
  const VkRect2D r = vk_exec_scissor(ex);
  EXPECT_EQ(r.offset.x, 0);
  EXPECT_EQ(r.extent.width, 64u);
  EXPECT_EQ(r.extent.height, 48u);
  delete ex;
}

// The viewport is x, y, width and height in floats; w and h are the pass size expected from it or
// from the scissor.
struct NoAttCase {
  int has_vp;
  float vp[4];
  int has_scissor;
  p_scissor sc;
  u32 w, h;
};
class PassNoAtt : public PassRec, public ::testing::WithParamInterface<NoAttCase> {};

TEST_P(PassNoAtt, APassWithoutAttachmentsIsSizedByViewportOrScissor) {
  const NoAttCase &c = GetParam();
  // SetUp marks the targets as resolved because most tests give them by hand; here resolve_rt has
  // to work them out itself.
  ex->rt_resolved = 0;
  ex->has_vp = c.has_vp;
  for (int i = 0; i < 4; i++) ex->vp[0][i] = c.vp[i];
  ex->has_scissor = c.has_scissor;
  ex->scissor = c.sc;
  resolve_rt(ex);
  EXPECT_EQ(ex->pass_noatt, 1);
  EXPECT_EQ(ex->pass_w, c.w);
  EXPECT_EQ(ex->pass_h, c.h);
  EXPECT_EQ(ex->pass_layers, 1u);
  EXPECT_EQ(ex->pass_samples, 1u);
  EXPECT_EQ(ex->pass_ncolor, 0u);
}

const float kNan = std::nanf("");
// The pass has to reach the far edge of the area, so the offset counts: the scissor at 10, 20 of
// 100x50 gives 110x70, and the viewport from 10.5 with width 100 ends at 110.5 and gives 111. A
// flipped viewport has its far edge at its origin, here 300x200. An empty or NaN viewport gives
// way to the scissor. Results stay within 1 and 16384, so an area wholly below zero still gives
// 1x1.
INSTANTIATE_TEST_SUITE_P(
    Cases, PassNoAtt,
    ::testing::Values(NoAttCase{1, {0, 0, 1280, 720}, 0, {}, 1280, 720},
                      NoAttCase{1, {0, 0, 20000, 720}, 0, {}, 16384, 720},
                      NoAttCase{0, {}, 0, {}, 1, 1},
                      NoAttCase{1, {10.5f, 0, 100, 50.25f}, 0, {}, 111, 51},      // edges rounded up
                      NoAttCase{1, {300, 200, -100, -50}, 0, {}, 300, 200},      // flipped viewport
                      NoAttCase{1, {0, 0, 0, 0}, 1, {10, 20, 100, 50}, 110, 70},  // viewport unusable
                      NoAttCase{0, {}, 1, {0, 0, 99999, 64}, 16384, 64},
                      NoAttCase{1, {kNan, 0, 64, 64}, 1, {0, 0, 32, 16}, 32, 16},
                      NoAttCase{1, {-500, -500, 10, 10}, 0, {}, 1, 1}));

TEST_F(PassRec, ResolvingTakesTheCountOfColourSlotsEvenWhenEmpty) {
  ex->rt_resolved = 0;
  // More slots than the eight there are: the count is cut to 8, and empty slots within it still
  // count although the pass has no attachment.
  ex->rt.n = 11;
  resolve_rt(ex);
  EXPECT_EQ(ex->pass_ncolor, 8u);
  EXPECT_EQ(ex->pass_noatt, 1);
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ(ex->pass_color[i], VK_FORMAT_UNDEFINED);
    EXPECT_EQ(ex->pipe.color_fmt[i], 0);
  }
  EXPECT_EQ(ex->pass_depth, VK_FORMAT_UNDEFINED);
  EXPECT_EQ(ex->pass_stencil, VK_FORMAT_UNDEFINED);
}

// Sets just the image, level and first layer. That is enough to find the stamps of a fully
// described target, as APassEndStampsItsTargets does with one of these.
VkExecTarget tgt(u64 image, u32 level, u32 layer) {
  VkExecTarget t{};
  t.image = image_h(image);
  t.level = level;
  t.base_layer = layer;
  return t;
}

TEST_F(PassRec, ATargetIsRecentWhenRenderedWithinTheSixteenFramesBefore) {
  const VkExecTarget a = tgt(0xE0, 0, 0), other_layer = tgt(0xE0, 0, 1);
  tfr_note(&a, 100);
  EXPECT_TRUE(tfr_recent(&a, 116));
  EXPECT_FALSE(tfr_recent(&a, 117)) << "17 frames before";
  EXPECT_FALSE(tfr_recent(&a, 100)) << "only now, nothing before";
  EXPECT_FALSE(tfr_recent(&a, 99));
  // The stamps are now 103 and, before it, 100. Asked at frame 103 the answer rests on 100, so a
  // second note of 103 must not push the older stamp out.
  tfr_note(&a, 103);
  EXPECT_TRUE(tfr_recent(&a, 103)) << "rendered now and 3 frames before";
  tfr_note(&a, 103);  // the same frame again keeps the earlier one
  EXPECT_TRUE(tfr_recent(&a, 103));
  EXPECT_FALSE(tfr_recent(&other_layer, 104));
}

TEST_F(PassRec, TheDescriptionNamesEachTargetWithItsStamps) {
  target(0, 0xA0, VK_IMAGE_ASPECT_COLOR_BIT);
  target(8, 0xD0, VK_IMAGE_ASPECT_DEPTH_BIT);
  tfr_note(&ex->color[0], 5);
  tfr_note(&ex->color[0], 7);
  char buf[256];
  vk_exec_targets_describe(ex, buf, sizeof buf);
  // The formats are printed as Vulkan numbers: 37 is VK_FORMAT_R8G8B8A8_UNORM and 130 is
  // VK_FORMAT_D32_SFLOAT_S8_UINT. The pair after "seen" is the latest stamp and the one before it,
  // 0/0 for a target without a render.
  EXPECT_STREQ(buf, "c0 fmt 37 64x32 L0 seen 7/5; d0 fmt 130 64x32 L0 seen 0/0");
  // The first entry takes 27 characters. The second does not fit in the 30 bytes and is dropped
  // whole, together with its separator.
  vk_exec_targets_describe(ex, buf, 30);
  EXPECT_STREQ(buf, "c0 fmt 37 64x32 L0 seen 7/5") << "only what fits";
  EXPECT_EQ(vk_exec_targets_recent(ex, 1), 0) << "stamp 1 comes before the renders";

  VkExec *none = new VkExec{};
  none->rt_resolved = 1;
  vk_exec_targets_describe(none, buf, sizeof buf);
  EXPECT_STREQ(buf, "no targets");
  EXPECT_EQ(vk_exec_targets_recent(none, 0), 0);
  delete none;
}

TEST_F(PassRec, APassEndStampsItsTargets) {
  target(0, 0xA0, VK_IMAGE_ASPECT_COLOR_BIT);
  vk_exec_pass_begin(ex);
  vk_exec_pass_end(ex);
  const VkExecTarget a = tgt(0xA0, 0, 0);
  EXPECT_TRUE(tfr_recent(&a, 2)) << "rendered at stamp 1, the frame count plus one";
  EXPECT_EQ(vk_exec_targets_recent(ex, 0), 0) << "the stamp now is 1 itself";
}

// ---- The left-out targets' log ----

tex_t no_storage(i32 format, u32 w) {
  // Without storage there is no image to find, which sends resolve_target down the left-out path.
  tex_t t{};
  t.d.target = QGX_TEXTURE_TARGET_2D;
  t.d.format = format;
  t.d.width = w;
  t.d.height = 16;
  t.d.levels = 1;
  return t;
}

// The search goes on one character after each hit, so overlapping matches would be counted too.
int count_in(const std::string &s, const std::string &part) {
  int n = 0;
  for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) n++;
  return n;
}

TEST_F(PassRec, EachLeftOutTargetIsLoggedOnceAndAtMostThirtyTwo) {
  testing::internal::CaptureStderr();
  VkExecTarget o{};
  // The 40 targets differ in width alone, 8 to 47, and are each resolved twice. Repeats must add
  // no line, and the log must stop at 32 lines although 40 different targets came by.
  for (u32 i = 0; i < 40; i++) {
    const tex_t t = no_storage(QGX_FORMAT_RGBA8, 8 + i);
    resolve_target(&t, nullptr, 0, 0, &o);
    resolve_target(&t, nullptr, 0, 0, &o);
    EXPECT_EQ(o.image, VK_NULL_HANDLE);
    EXPECT_EQ(o.tex, &t);
  }
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_in(log, "left out: no image"), 32);
  EXPECT_EQ(count_in(log, "vk: render target format 0x25 target 1 (8x16, colour) left out: no image (usage 0, type -1)"),
            1)
      << log;
}

// Several recording threads resolve the same left-out target at once: it is still logged once.
std::atomic<int> between_now{0};
// Runs through lo_test_between and holds the first thread until a second arrives, to widen the
// window for a double log. The wait has a limit because a second thread may be kept from getting
// here at all, and the test would then hang.
void between_wait(void) {
  between_now.fetch_add(1);
  // Wide enough that another thread past the look-up gets here too, when it can.
  for (int i = 0; i < 200000 && between_now.load() < 2; i++) std::this_thread::yield();
}

TEST_F(PassRec, ThreadsResolvingOneLeftOutTargetTogetherLogItOnce) {
  between_now = 0;
  lo_test_between = between_wait;
  testing::internal::CaptureStderr();
  const tex_t t = no_storage(QGX_FORMAT_RGBA8, 77);
  // Holds the threads back until all four have been started, so that they resolve at about the
  // same time.
  std::atomic<int> go{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; i++)
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      VkExecTarget o{};
      resolve_target(&t, nullptr, 0, 0, &o);
    });
  go = 1;
  for (std::thread &th : threads) th.join();
  const std::string log = testing::internal::GetCapturedStderr();
  // Cleared after the joins, when no thread of this test can still call the hook.
  lo_test_between = nullptr;
  EXPECT_EQ(count_in(log, "(77x16, colour) left out"), 1) << log;
}

}  // namespace
