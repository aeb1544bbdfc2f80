// The frame dump's passes without a device: the skip reasons of passes with images (runs of
// passes on the same targets, the pass cap, volumes only), draw groups and their overflow line,
// and the copy and clear lines. The targets' format is one the readback does not decode, so no
// copy is ever recorded.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/vk/diag/vk_dump_frame.h"
#include "gfx/vk/diag/vk_dump_img.h"
#include "gfx/vk/diag/vk_dump_int.h"
#include "gfx/vk/exec/vk_exec.h"
#include "gfx/vk/pipe/reg/vk_pipeline.h"
#include "gfx/vk/pipe/state/vk_pipe_state.h"
#include "tests/support/child.h"
#include "tests/support/logged.h"

namespace {

// Feeds passes, draws, copies and dispatches to the dump through a hand-filled VkExec and checks
// the text in passes.txt. A test calls arm() first, then the dump's hooks, and ends with a pass,
// since that is when the file is flushed. The dump's state and the frame counter are shared by the
// whole process, so both are restored after each test.
class DumpPass : public testing::Test {
 protected:
  std::string dir;
  u64 saved_frames = 0;
  VkExec ex{};
  tex_t tex{};
  VkPipeInfo info{};
  VkPipeState st{};
  void SetUp() override {
    dir = test_dir(std::string("dump_pass_") + testing::UnitTest::GetInstance()->current_test_info()->name());
    saved_frames = gfx_counters.frames;
    gfx_counters.frames = 9;
    vk_dump_test_reset();
    tex.d.format = 0x25;
    tex.d.width = tex.d.height = 32;
    targets(1);
  }
  void TearDown() override {
    vk_dump_test_reset();
    gfx_counters.frames = saved_frames;
  }
  // Colour target 0 on image i (a BC1 view: never read back).
  void targets(uintptr_t i) {
    // Calling this again with another i changes only the image handle, which is enough for the
    // dump to see different targets.
    VkExecTarget &t = ex.color[0];
    t.tex = &tex;
    t.image = reinterpret_cast<VkImage>(i);
    t.format = VK_FORMAT_BC1_RGB_UNORM_BLOCK;
    t.aspect = VK_IMAGE_ASPECT_COLOR_BIT;
    t.width = t.height = 32;
    t.layers = t.samples = 1;
    t.qgx_format = 0x25;
    ex.pass_w = ex.pass_h = 32;
    ex.pass_layers = 1;
  }
  void arm(int skip_runs, int luts = 0) {
    // Arming has to succeed and also leave at least one line in the log.
    ASSERT_EQ(test_logged_lines([&] { EXPECT_EQ(vk_dump_rearm(dir.c_str(), 0, luts, 0), 1); }).empty(), false);
    gfx_counters.frames = 10;  // the dumped frame is being recorded
    // The frame being recorded is one past the counter: 10 presented, 11 in progress. If this did
    // not hold, the tests would run outside the dump and find an empty file.
    ASSERT_EQ(dump_frame.load(), 11u);
    // Set after arming, so that the test's value is the one in force during the passes.
    set_skip_runs(skip_runs);
  }
  void set_skip_runs(int v) NO_THREAD_SAFETY_ANALYSIS { dst.skip_runs = v; }
  std::string passes() {
    std::ifstream in(dir + "/passes.txt");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The skip part of each target line, in order.
  std::string skips() {
    // Because the target's format is not decoded, "format not decoded" here means the pass itself
    // was accepted for reading. Any other reason comes from the pass rules under test.
    std::string out;
    std::istringstream in(passes());
    std::string l;
    while (std::getline(in, l)) {
      if (l.rfind("  t0: ", 0) != 0) continue;
      const size_t s = l.find(" skipped: ");
      // " skipped: " is 10 characters long, so the reason starts at s + 10; a target line without
      // one gives "-".
      out += (s == std::string::npos ? std::string("-") : l.substr(s + 10)) + "|";
    }
    return out;
  }
};

TEST_F(DumpPass, RunsOnTheSameTargetsAreSkippedUntilADispatch) {
  arm(1);
  const p_dispatch d{1, 2, 3, 0x7000001234};
  vk_dump_pass_end(&ex);
  vk_dump_pass_end(&ex);
  targets(2);
  vk_dump_pass_end(&ex);
  // The dispatch takes pass number 3 for itself. The pass after it is on image 2 again, like pass
  // 2, yet it is not skipped as a repeat, because the dispatch breaks the run. The null program
  // prints as an all-zero hash and prog 0.
  vk_dump_dispatch(&ex, nullptr, VK_NULL_HANDLE, nullptr, &d);
  vk_dump_pass_end(&ex);
  EXPECT_EQ(skips(), "format not decoded|same targets as the previous pass|format not decoded|format not decoded|");
  EXPECT_NE(passes().find("pass 0003: dispatch 1x2x3 cs 0000000000000000 prog 0 caller 0x7000001234, fence 0\n"),
            std::string::npos)
      << passes();
}

TEST_F(DumpPass, TheCapAndVolumesOnly) {
  arm(0);
  // Run skipping is off, so the 401 identical passes are refused by the cap alone: 400 are
  // accepted and the last is not.
  for (int i = 0; i < 401; i++) vk_dump_pass_end(&ex);
  const std::string s = skips();
  EXPECT_EQ(s.rfind("pass cap|"), s.size() - 9) << "the 401st pass";
  // find gives the first match, so finding it in the last 9 characters, the length of "pass cap|",
  // rules out an earlier one.
  EXPECT_EQ(s.find("pass cap"), s.size() - 9) << "only the 401st";
  vk_dump_test_reset();
  // Back to 9, since arm() expects the dumped frame to be 11. The single reason found afterwards
  // shows that both the file and the pass count started afresh.
  gfx_counters.frames = 9;
  arm(0, 1);
  vk_dump_pass_end(&ex);
  EXPECT_EQ(skips(), "volumes only|");
}

TEST_F(DumpPass, The49thGroupGoesToTheOverflowLine) {
  arm(0);
  // Each pipeline handle opens its own group, numbered from 0, so handle p becomes pipe p - 1.
  // Handles 1 to 48 fill pipes 0 to 47, and 49 and 50 go to the overflow line.
  for (uintptr_t p = 1; p <= 50; p++) vk_dump_draw(&ex, &st, reinterpret_cast<VkPipeline>(p), &info);
  // The table is already full, but handle 3 has a group, so this draw joins pipe 2 and makes its
  // count 2. The pass total is 50 + 1 = 51.
  vk_dump_draw(&ex, &st, reinterpret_cast<VkPipeline>(uintptr_t{3}), &info);
  vk_dump_pass_end(&ex);
  const std::string s = passes();
  EXPECT_NE(s.find("pass 0000: render pass, draws 51, area 32x32 layers 1"), std::string::npos) << s;
  EXPECT_NE(s.find("  pipe 2 (draws 2): vs 0000000000000000 fs 0000000000000000 prog 0 prim 0;"), std::string::npos);
  EXPECT_NE(s.find("  pipe 47 (draws 1)"), std::string::npos);
  EXPECT_EQ(s.find("  pipe 48 "), std::string::npos);
  EXPECT_NE(s.find("  ... 2 more draws with other pipeline/texture sets; their fs: 0000000000000000*2\n"),
            std::string::npos)
      << s;
}

TEST_F(DumpPass, CopiesAndClearsNameTheLastPass) {
  arm(0);
  // Ends pass 0, the number the copy lines below refer to.
  vk_dump_pass_end(&ex);
  const p_copy_b2b b2b{0x1000, 0x2000, 64};
  p_copy_b2t b2t{};
  b2t.src = 0x3000;
  b2t.tex = &tex;
  b2t.r = QGXcopyRegion{1, 2, 0, 4, 5, 1};
  p_copy_t2t t2t{};
  t2t.src = &tex;
  t2t.dr = QGXcopyRegion{0, 0, 0, 8, 8, 1};
  t2t.flags = 1;
  p_clear_tex clr{};
  // A missing texture has to be printed as "texture null" instead of being followed.
  clr.tex = nullptr;
  clr.mask = 0xF;
  vk_dump_copy(&ex, OP_COPY_B2B, &b2b);
  vk_dump_copy(&ex, OP_COPY_B2T, &b2t);
  // Both directions between buffer and texture take the same struct; only the wording and the
  // arrow differ.
  vk_dump_copy(&ex, OP_COPY_T2B, &b2t);
  vk_dump_copy(&ex, OP_COPY_T2T, &t2t);
  vk_dump_copy(&ex, OP_CLEAR_TEX, &clr);
  vk_dump_copy(&ex, OP_CLEAR_BUF, &b2b);
  vk_dump_pass_end(&ex);  // the file is flushed at passes
  const std::string s = passes();
  // The address and the depth are 0 because the fixture fills in only the format, width and height
  // of the texture.
  const std::string t = "addr 0 qgx-fmt 0x25 32x32x0";
  EXPECT_NE(s.find("copy after pass 0: buffer 0x1000 -> buffer 0x2000, 64 bytes\n"
                   "copy after pass 0: buffer->texture buffer 0x3000 -> texture " + t + " region (1,2,0 4x5x1) flags 0\n"
                   "copy after pass 0: texture->buffer buffer 0x3000 <- texture " + t + " region (1,2,0 4x5x1) flags 0\n"
                   "copy after pass 0: texture " + t + " (0,0,0 0x0x0) -> texture null (0,0,0 8x8x1) flags 0x1\n"
                   "clear after pass 0: texture null region (0,0,0 0x0x0) mask 0xf\n"),
            std::string::npos)
      << s;
  // A buffer clear writes no line.
  EXPECT_EQ(s.find("CLEAR_BUF"), std::string::npos);
}

TEST_F(DumpPass, NothingOutsideTheDumpedAndLoggedFrames) {
  arm(0);
  gfx_counters.frames = 5;  // before the dump, no logged frames
  vk_dump_pass_end(&ex);
  // The argument is not a p_copy_b2b, so outside the dumped and logged frames the call has to
  // return before reading it.
  vk_dump_copy(&ex, OP_COPY_B2B, &ex);
  EXPECT_EQ(passes(), "");
}

}  // namespace
