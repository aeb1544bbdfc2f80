// The GPU diagnostics' marks where the walk records them: breadcrumbs (with draw marks) and pass
// timing, installed into the back end's hooks, around the passes, clears, dispatches and draws of
// a frame walked on the logging recorder without a device.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/diag/vk_crumbs.h"
#include "gfx/vk/diag/vk_crumbs_int.h"
#include "gfx/vk/diag/vk_cs_hash.h"
#include "gfx/vk/diag/vk_cs_hash_int.h"
#include "gfx/vk/diag/vk_passtime.h"
#include "gfx/vk/diag/vk_passtime_int.h"
#include "gfx/vk/exec/clear/clear_int.h"
#include "gfx/vk/exec/core/core_int.h"
#include "tests/vk/exec/core/exec_stream.h"
#include "tests/vk/exec/fake_walk.h"
#include "tests/support/logged.h"
#include "tests/vk/exec/replay_fakes.h"
#include "tests/vk/rec/rec_fake.h"

namespace {

namespace fk = replay_fakes;

// A pass-timing timestamp, written into the recorder's log beside the commands.
const PtVk kTimestamps = {
    [](VkCommandBuffer cb, u32 q, int) {
      std::lock_guard<std::mutex> g(fake.m);
      fake.calls.push_back({"Timestamp " + std::to_string(q), cb, "", true, {}});
    },
    [](u32, u64 *) { return 0; },
    [](u32) {},
    [](u64, void (*)(void *), void *) {},
    [](const void *) -> const u8 * { return nullptr; },
};

class WalkMarks : public FakeWalkTest {
 protected:
  VkHooks saved_hooks;
  volatile u32 words[4] = {};
  void SetUp() override {
    FakeWalkTest::SetUp();
    saved_hooks = vk_hooks;
    vk_crumbs_install();
    vk_pt_install();
    vk_cs_hash_install();
  }
  void TearDown() override {
    vk_hooks = saved_hooks;
    vk_crumbs_test_reset();
    vk_pt_test_reset();
    unsetenv("KZV_UBO_WATCH");
    vk_cs_hash_test_reset();
    FakeWalkTest::TearDown();
  }
  // The commands and marks the walk records for the frame, with each pass-timing key and
  // breadcrumb marker as its own entry.
  std::vector<std::string> walked() {
    ExecStream s;
    s.begin();
    *s.put<p_clear_buf>(OP_CLEAR_BUF) = {fk::guest(0x100), 64, 7, 0};
    p_set_rt *r = s.put<p_set_rt>(OP_SET_RT);
    r->n = 1;
    r->color[0] = fk::texture(3);
    *s.put<p_clear_color>(OP_CLEAR_COLOR) = {0, 0xF, {0, 0, 0, 0}};
    s.put<p_bind_program>(OP_BIND_PROGRAM)->prog = (u64)(uintptr_t)fk::program(2);
    *s.put<p_bind_buf>(OP_BIND_UBO) = {5, 2, fk::guest(0x200), 64};
    p_dispatch *d = s.put<p_dispatch>(OP_DISPATCH);
    d->x = d->y = d->z = 1;
    s.put<p_bind_program>(OP_BIND_PROGRAM)->prog = (u64)(uintptr_t)fk::program(1);
    *s.put<p_draw>(OP_DRAW) = {5, 0, 3, 0, 1};
    *s.put<p_draw>(OP_DRAW) = {5, 0, 3, 0, 1};
    s.end();
    walk(&ex, s.head(), 0);
    vk_exec_pass_end(&ex);
    std::vector<std::string> n;
    for (const FakeCall &c : fake.take()) {
      if (c.name == "PipelineBarrier2" || c.name.rfind("Set", 0) == 0 || c.name.rfind("Bind", 0) == 0) continue;
      if (c.name.rfind("Timestamp ", 0) == 0) {
        char key[32];
        snprintf(key, sizeof key, "Timestamp %#x", pt.key[std::stoul(c.name.substr(10))].load());
        n.push_back(key);
      } else {
        n.push_back(c.name);
      }
    }
    return n;
  }
};

TEST_F(WalkMarks, NothingWhileBothAreOff) {
  const std::vector<std::string> want = {"FillBuffer", "ClearColorImage", "Dispatch", "Draw", "Draw", "EndRendering"};
  EXPECT_EQ(walked(), want);
}

// The fakes stand in for the draws' preparation and open their passes, so only the marks of the
// walk's own steps show: the buffer clear and the dispatch outside a pass, each timed and inside
// its breadcrumb; the colour clear in its breadcrumb; the pass's end timed.
TEST_F(WalkMarks, BreadcrumbsAndPassTiming) {
  vk_crumbs_test_start(1, 1, fake_marker, words);
  vk_pt_test_start(&kTimestamps, 0, 1, 1.0);
  char op[32], compute[32];
  snprintf(op, sizeof op, "Timestamp %#x", vk_pt_key_op(OP_CLEAR_BUF));
  snprintf(compute, sizeof compute, "Timestamp %#x", vk_pt_key_compute(fk::program(2)->serial));
  const std::vector<std::string> want = {
      op,       "Marker",      "FillBuffer", "Marker", "Timestamp 0",  "Marker", "ClearColorImage", "Marker",
      "Marker", compute,       "Dispatch",   "Timestamp 0", "Marker", "Draw",   "Draw",            "EndRendering",
      "Timestamp 0"};
  EXPECT_EQ(walked(), want);
  EXPECT_EQ(crumbs.seq.load(), 3u);
  char text[256];
  crumb_describe(1, text);
  EXPECT_STREQ(text, "1, CLEAR_BUF in frame 0: 0x0");
  crumb_describe(3, text);
  EXPECT_EQ(std::string(text).rfind("3, dispatch in frame 0: 1x1x1 groups, cs ", 0), 0u) << text;
}

// The watched uniform buffer of the dispatch is logged as the dispatch is recorded.
TEST_F(WalkMarks, TheUniformBufferWatch) {
  char env[32];
  snprintf(env, sizeof env, "%llx", (unsigned long long)fk::guest(0x200));
  setenv("KZV_UBO_WATCH", env, 1);
  vk_cs_hash_test_reset();
  const std::string log = test_logged_lines([&] { walked(); });
  EXPECT_EQ(test_count(log, "uw: "), 1) << log;
  EXPECT_NE(log.find(std::string("uw: f0 0x") + env + " live "), std::string::npos) << log;
}

}  // namespace
