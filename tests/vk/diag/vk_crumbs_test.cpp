// GPU breadcrumbs on the marker path without a device: the marks and their GPU writes, the ring's
// reuse, the descriptions of each kind, and the reports after a hang or a device loss.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/base/cfg.h"
#include "gfx/vk/diag/vk_crumbs.h"
#include "gfx/vk/diag/vk_crumbs_int.h"
#include "tests/support/logged.h"

namespace {

// Runs the breadcrumb code with a callback that records marker writes in place of a GPU. Beginning
// a mark hands out an id and writes it at the top of the pipe; ending it writes the same id at the
// bottom. The tests compare the recorded writes, the text made from each id's record, and the
// reports, which read the last started and finished ids from four words the test fills itself. The
// breadcrumb state is global, so the fixture starts it before each test and resets it afterwards.
struct Write {
  VkCommandBuffer cb;
  VkPipelineStageFlagBits stage;
  VkDeviceSize offset;
  u32 value;
  bool operator==(const Write &o) const {
    return cb == o.cb && stage == o.stage && offset == o.offset && value == o.value;
  }
};
// Global because the marker callback has no argument through which to pass a test's own data;
// SetUp empties it.
std::vector<Write> writes;

// Has the signature of vkCmdWriteBufferMarkerAMD. The buffer is ignored, since the offset alone
// tells which of the four words is meant.
VKAPI_ATTR void VKAPI_CALL marker(VkCommandBuffer cb, VkPipelineStageFlagBits st, VkBuffer, VkDeviceSize o, u32 v) {
  writes.push_back({cb, st, o, v});
}

VkCommandBuffer const cb1 = (VkCommandBuffer)(uintptr_t)0xC1, cb2 = (VkCommandBuffer)(uintptr_t)0xC2;
// A top-of-pipe write does not wait for earlier work, so it shows that the GPU got this far; a
// bottom-of-pipe write waits until the commands before it are done. A hang lies between the two.
constexpr auto kTop = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
constexpr auto kBottom = VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT;

class Crumbs : public testing::Test {
 protected:
  // Two words per stream: upload batches started and finished at bytes 0 and 4, passes and
  // dispatches started and finished at 8 and 12. The recording callback does not touch them, so
  // they stay 0 until a test sets them.
  volatile u32 words[4] = {};
  void SetUp() override {
    writes.clear();
    // The first argument is the mode: 0 makes no marks, 1 makes them, 2 makes them in the B blocks
    // of a comparison.
    vk_crumbs_test_start(1, 0, marker, words);
  }
  void TearDown() override {
    vk_crumbs_test_reset();
    unsetenv("KZV_GPU_CRUMBS");
    unsetenv("KZV_GPU_CRUMBS_DRAW");
  }
  static std::string describe(u32 id) {
    char out[256];
    crumb_describe(id, out);
    return out;
  }
  static std::string lines(const std::function<void()> &fn) { return test_logged_lines(fn); }
};

TEST_F(Crumbs, MarksWriteTheirStartAndEndIntoTheirStream) {
  // Kind 2 is an upload batch, and the 7 that would be a width for a pass is its number. Kind 0 is
  // a render pass and kind 1 a dispatch.
  const u32 up = vk_crumb_begin(cb1, 2, 7, 0, 0, 0, nullptr, VK_FORMAT_UNDEFINED);
  const VkFormat colors[2] = {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R16G16B16A16_SFLOAT};
  const u32 pass = vk_crumb_begin(cb2, 0, 1280, 720, 1, 2, colors, VK_FORMAT_D32_SFLOAT);
  // The kind is passed again because it selects the word to write: byte 12 here, byte 4 for the
  // upload below. The marks may end in another order than they began.
  vk_crumb_end(cb2, 0, pass);
  vk_crumb_end(cb1, 2, up);
  vk_crumb_end(cb1, 0, 0);        // no mark: nothing
  vk_crumb_end(nullptr, 0, pass);  // no command buffer: nothing
  EXPECT_EQ(up, 1u);
  EXPECT_EQ(pass, 2u);
  const std::vector<Write> want = {{cb1, kTop, 0, 1}, {cb2, kTop, 8, 2}, {cb2, kBottom, 12, 2}, {cb1, kBottom, 4, 1}};
  EXPECT_EQ(writes, want);
  // Id 0 means that no mark was made, and vk_crumb_end ignores it, so callers can pass the result
  // on unchecked.
  EXPECT_EQ(vk_crumb_begin(nullptr, 0, 1, 1, 1, 0, nullptr, VK_FORMAT_UNDEFINED), 0u);
}

TEST_F(Crumbs, TheSettingsTurnThemOffOrToTheBBlocks) {
  setenv("KZV_GPU_CRUMBS", "0", 1);
  // The reset makes vk_crumbs_init read the setting anew.
  vk_crumbs_test_reset();
  EXPECT_EQ(lines([] { vk_crumbs_init(); }), "") << "off: no start-up line";
  EXPECT_EQ(crumbs.mode, 0);
  vk_crumbs_test_start(0, 0, marker, words);
  EXPECT_EQ(vk_crumb_begin(cb1, 0, 1, 1, 1, 0, nullptr, VK_FORMAT_UNDEFINED), 0u);
  EXPECT_EQ(vk_crumb_op(cb1, "barrier", 0, 0), 0u);
  EXPECT_TRUE(writes.empty());

  setenv("KZV_GPU_CRUMBS", "ab", 1);
  setenv("KZV_GPU_CRUMBS_DRAW", "1", 1);
  vk_crumbs_test_reset();
  vk_crumbs_init();
  EXPECT_EQ(crumbs.mode, 2);
  EXPECT_EQ(crumbs.draws, 1);
  // In the A blocks (no comparison running reads as A) no mark is made.
  vk_crumbs_test_start(2, 0, marker, words);
  EXPECT_EQ(rt_ab(), 0);
  EXPECT_EQ(vk_crumb_begin(cb1, 0, 1, 1, 1, 0, nullptr, VK_FORMAT_UNDEFINED), 0u);
}

TEST_F(Crumbs, IdsSkipZeroAndSlotsAreReused) {
  // Sets the id handed out next, here the last one before the 32-bit counter wraps. 0 is skipped
  // because it stands for "no mark".
  vk_crumbs_test_seq(0xFFFFFFFFu);
  EXPECT_EQ(vk_crumb_op(cb1, "barrier", 0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(vk_crumb_op(cb1, "barrier", 0, 0), 1u) << "after 4294967295 comes 1";
  // Makes ids 2 to 4097. The ring has 4096 slots, so id 4097 lands on the slot of id 1, whose
  // record is then gone. The texts below spell out 4097 and 8194, so they depend on the ring's
  // size.
  for (u32 i = 2; i <= kCrumbRing + 1; i++) vk_crumb_op(cb1, "depth clear", i, 2 * i);
  EXPECT_EQ(describe(1), "1 (no record: a later mark took its slot)");
  EXPECT_EQ(describe(kCrumbRing + 1), "4097, depth clear in frame 0: 4097x8194");
  EXPECT_EQ(describe(0), "nothing yet");
}

TEST_F(Crumbs, EachKindIsDescribed) {
  u8 vs[32], fs[32], cs[32];
  for (int i = 0; i < 32; i++) vs[i] = (u8)(0xA0 + i), fs[i] = (u8)(0x10 + i), cs[i] = (u8)i;
  VkFormat nine[9];
  // One format more than a record keeps: the text wanted below lists 37 to 44 and drops 45.
  for (int i = 0; i < 9; i++) nine[i] = (VkFormat)(37 + i);
  const u32 pass9 = vk_crumb_begin(cb1, 0, 64, 32, 2, 9, nine, VK_FORMAT_D24_UNORM_S8_UINT);
  const u32 bare = vk_crumb_begin(cb1, 0, 16, 16, 1, 0, nullptr, VK_FORMAT_D32_SFLOAT);
  const u32 disp = vk_crumb_begin(cb1, 1, 4, 2, 1, 0, nullptr, VK_FORMAT_UNDEFINED);
  // The shader hash is attached after the mark is made; the next dispatch goes without it and
  // reads "cs ?".
  vk_crumb_cs(disp, cs);
  // Zero groups in all three directions mark an indirect dispatch, whose counts the CPU does not
  // know.
  const u32 ind = vk_crumb_begin(cb1, 1, 0, 0, 0, 0, nullptr, VK_FORMAT_UNDEFINED);
  const u32 up = vk_crumb_begin(cb1, 2, 12, 0, 0, 0, nullptr, VK_FORMAT_UNDEFINED);
  const u32 op = vk_crumb_op(cb1, nullptr, 3, 4);
  crumbs.draws = 1;
  vk_crumb_draw(cb1, vs, fs, 36);
  // The draw call's result is not used here, so the id is taken from the counter, which holds the
  // latest one.
  const u32 draw = crumbs.seq.load();
  // The vertex count 0x7FFFFFFF stands for an indirect draw. Without a following vk_crumb_draw_ind
  // the text says that the note is missing.
  vk_crumb_draw(cb1, vs, nullptr, 0x7FFFFFFF);
  const u32 draw_ind = crumbs.seq.load();
  vk_crumb_draw(cb1, vs, fs, 0x7FFFFFFF);
  // Adds the argument address, count address and draw limit to the latest draw mark; the indirect
  // draw before it keeps its "no note" text.
  vk_crumb_draw_ind(0x10000, 0x20000, 8);
  const u32 noted = crumbs.seq.load();
  struct Case {
    u32 id;
    const char *text;
  } cases[] = {
      {pass9, "1, render pass in frame 0: 64x32, 2 layers, colour formats 37,38,39,40,41,42,43,44, depth format 129"},
      {bare, "2, render pass in frame 0: 16x16, 1 layers, colour formats none, depth format 126"},
      {disp, "3, dispatch in frame 0: 4x2x1 groups, cs 000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"},
      {ind, "4, dispatch in frame 0: 0x0x0 groups (indirect), cs ?"},
      {up, "5, upload batch 12 in frame 0"},
      {op, "6, ? in frame 0: 3x4"},
      {draw, "7, draw in frame 0: vs a0a1a2a3a4a5a6a7 fs 1011121314151617, 36 vertices"},
      {draw_ind, "8, draw in frame 0: vs a0a1a2a3a4a5a6a7 fs none, 2147483647 vertices (indirect, no note)"},
      {noted, "9, draw in frame 0: vs a0a1a2a3a4a5a6a7 fs 1011121314151617, indirect, arguments at 0x10000, count at "
              "0x20000, at most 8"},
  };
  for (const Case &c : cases) EXPECT_EQ(describe(c.id), c.text) << c.id;
}

// Each draw ends the thread's previous draw mark when it was made in the same command buffer.
TEST_F(Crumbs, DrawMarksEndTheDrawBefore) {
  u8 key[32] = {};
  vk_crumb_draw(cb1, key, nullptr, 3);
  EXPECT_TRUE(writes.empty()) << "draw marks are off";
  crumbs.draws = 1;
  vk_crumb_draw(cb1, key, nullptr, 3);  // 1
  vk_crumb_draw(cb1, key, nullptr, 3);  // 2: ends 1
  vk_crumb_draw(cb2, key, nullptr, 3);  // 3: 2 stays open
  vk_crumb_draw(cb2, key, nullptr, 3);  // 4: ends 3
  // The end of the old draw is written before the start of the new one. Mark 2 gets no end,
  // because the next draw is in another command buffer and a bottom-of-pipe write there would say
  // nothing exact about cb1.
  const std::vector<Write> want = {{cb1, kTop, 8, 1},    {cb1, kBottom, 12, 1}, {cb1, kTop, 8, 2},
                                   {cb2, kTop, 8, 3},    {cb2, kBottom, 12, 3}, {cb2, kTop, 8, 4}};
  EXPECT_EQ(writes, want);
}

TEST_F(Crumbs, TheMarkerReportPlacesTheHang) {
  for (u32 i = 1; i <= 600; i++) vk_crumb_op(cb1, "barrier", i, 0);
  words[0] = 0;  // no upload batch yet
  words[1] = 0;
  // Started 600 and finished 100 leave the ids 101 to 599 in between, 499 marks. The report stops
  // after 200 of them, so 300 is the last one named.
  words[2] = 600;
  words[3] = 100;
  const std::string got = lines([] { vk_crumbs_report_hang(); });
  const std::string head =
      "vk: GPU breadcrumbs (600 marks made): the hang lies after the last finished mark and up to the last started\n"
      "vk:   upload batches: last started nothing yet\n"
      "vk:   upload batches: last finished nothing yet\n"
      "vk:   replay passes and dispatches: last started 600, barrier in frame 0: 600x0\n"
      "vk:   replay passes and dispatches: last finished 100, barrier in frame 0: 100x0\n"
      "vk:     between: 101, barrier in frame 0: 101x0\n";
  EXPECT_EQ(got.substr(0, head.size()), head);
  EXPECT_EQ(test_count(got, "between: "), 200) << "at most 200 lines of a gap of 499";
  EXPECT_NE(got.find("between: 300, barrier"), std::string::npos);
  EXPECT_EQ(got.find("between: 301,"), std::string::npos);
  EXPECT_EQ(lines([] { vk_crumbs_report_hang(); }), got) << "a hang report may come again";
  // Without a device the loss report says nothing.
  EXPECT_EQ(lines([] { vk_crumbs_report(); }), "");
  vk_crumbs_test_reset();
  EXPECT_EQ(lines([] { vk_crumbs_report_hang(); }), "") << "inactive";
}

}  // namespace
