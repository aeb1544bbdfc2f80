// Per-frame replay counters and the frame line of the "gfx" trace item.
#include <gtest/gtest.h>

#include <string>

#include "core/base/host.h"
#include "gfx/vk/exec/core/core_int.h"
#include "gfx/vk/tex/reg/vk_tex_reg.h"

namespace {

// Counters and written targets are gathered in process-wide state, and vk_exec_frame_log ends the
// frame: it prints them as one line on stderr, starts them again from zero and stores the frame
// number. The tests add to that state, capture the line through frame_line and look for the
// expected text. rt_trace decides whether a line and a target list exist at all. Since both it and
// the frame number are shared with other tests, the fixture saves them first and restores them
// afterwards.
struct ExecFrame : ::testing::Test {
  u32 trace = 0;
  u64 presented = 0;
  void SetUp() override {
    trace = rt_trace;
    presented = vk_exec_presented_frames();
    vk_exec_frame_log(nullptr, 0);  // starts from zero
  }
  void TearDown() override {
    // Restored before the log call below, so that call prints a line only if the item was on
    // before the test.
    rt_trace = trace;
    // The presented frame count stamps the targets later tests render: it goes back to what it was.
    vk_exec_frame_log(nullptr, presented);
  }
};

tex_t target(u64 mem, u32 w, u32 h, i32 fmt) {
  tex_t t{};
  t.mem = mem;
  t.d.width = w;
  t.d.height = h;
  t.d.format = fmt;
  return t;
}

// Also ends the frame, so a second call sees empty counters.
std::string frame_line(const tex_t *presented, u64 frame) {
  testing::internal::CaptureStderr();
  vk_exec_frame_log(presented, frame);
  return testing::internal::GetCapturedStderr();
}

TEST_F(ExecFrame, LineCountsTheFrameAndStartsTheNextFromZero) {
  rt_trace |= RT_TRACE_GFX;
  VkExecFrame f{};
  f.submits = 2;
  f.passes = 3;
  f.draws = 4;
  f.draws_seen = 5;
  f.dispatches = 1;
  f.skip[VK_SKIP_MESH] = 6;
  vk_exec_frame_add(&f);
  // Added twice to show summing: 4 draws of 5 seen become 8/10, and 6 mesh skips become 12.
  vk_exec_frame_add(&f);
  const tex_t a = target(0x10000, 64, 32, 0x25), b = target(0x20000, 8, 8, 0x38);
  vk_exec_frame_written(&a);
  vk_exec_frame_written(&b);
  vk_exec_frame_written(&a);
  // a was written twice, which the list shows as *2, while "written 1" after the presented target
  // only says that it is in the list.
  const std::string line = frame_line(&a, 7);
  EXPECT_NE(line.find("frame 7: submits 4 passes 6 draws 8/10 clears 0 copies 0 dispatches 2; present 0x10000 "
                      "64x32/0x25 written 1; feedback draws 0 barriers 0 restarts 0 layouts 0; skips off 0 "
                      "scissor 0 program 0 no-vs 0 shader-missing 0 pipe-wait 0 pipe-failed 0 mesh 12 listed 0; "
                      "targets 0x10000:64x32/0x25*2 0x20000:8x8/0x38*1"),
            std::string::npos)
      << line;
  EXPECT_EQ(vk_exec_presented_frames(), 7u);
  EXPECT_EQ(frame_written_count(), 0);
  EXPECT_EQ(vk_exec_frame_all.draws, 0u);
  const tex_t c = target(0x30000, 4, 4, 1);
  const std::string next = frame_line(&c, 8);
  EXPECT_NE(next.find("frame 8: submits 0 passes 0 draws 0/0 clears 0 copies 0 dispatches 0; present 0x30000 "
                      "4x4/0x1 written 0;"),
            std::string::npos)
      << next;
}

// The texture code's GPU-write note is where a frame learns what it wrote.
TEST_F(ExecFrame, TexturesWrittenOnTheGpuAreListed) {
  rt_trace |= RT_TRACE_GFX;
  const tex_t a = target(0x40000, 16, 16, 0x25), none = target(0, 16, 16, 0x25);
  vk_texture_gpu_written(&a);
  vk_texture_gpu_written(&a);
  vk_texture_gpu_written(&none);  // no storage: nothing to name
  EXPECT_EQ(frame_written_count(), 1);
  EXPECT_NE(frame_line(&a, 4).find("written 1;"), std::string::npos);
}

TEST_F(ExecFrame, NoLineAndNoListWithoutTheTraceItem) {
  rt_trace &= ~(u32)RT_TRACE_GFX;
  const tex_t a = target(0x10000, 64, 32, 0x25);
  vk_exec_frame_written(&a);
  EXPECT_EQ(frame_written_count(), 0);
  EXPECT_EQ(frame_line(&a, 3).find("frame 3:"), std::string::npos);
  // The frame number advances even with the trace item off.
  EXPECT_EQ(vk_exec_presented_frames(), 3u);
}

TEST_F(ExecFrame, TheListHoldsSixtyFourTargets) {
  rt_trace |= RT_TRACE_GFX;
  // Starting at 0x1000 keeps the addresses distinct and non-zero; the last six of the 70 find the
  // list full.
  for (u64 i = 0; i < 70; i++) {
    const tex_t t = target(0x1000 * (i + 1), 4, 4, 1);
    vk_exec_frame_written(&t);
  }
  EXPECT_EQ(frame_written_count(), 64);
  const std::string line = frame_line(nullptr, 9);
  // (nil) is how glibc prints a null pointer.
  EXPECT_NE(line.find("present (nil) 0x0/0 written 0"), std::string::npos) << line;
}

}  // namespace
