// Texture registrations and releases that go through the ring take effect in order with the
// submissions around them, on copies of the game's records; the statistics line comes every 1800
// game frames.
#include <cstring>

#include "gfx/qgx/api/qgx_obj.h"
#include "tests/vk/replay/replay_world.h"

namespace {

// The hooks can run on the replay thread, so the test reads what they saw through atomics. g_seen
// is only compared as an address; the serial is taken during the call, so no check has to read
// through a pointer to a copy that may be gone.
std::atomic<int> g_calls;
std::atomic<const tex_t *> g_seen;
std::atomic<u64> g_seen_serial;

void note(const tex_t *tex) {
  g_seen = tex;
  g_seen_serial = tex ? tex->serial : 0;
  ++g_calls;
}

struct QueuedCase {
  const char *name;
  const char *reg_queued;  // KZV_REG_QUEUED
  void (*call)(const GfxBackend *be, tex_t *tex);
  bool queued;  // waits for the submission before it and sees a copy
};

class Queued : public ReplayWorld, public ::testing::WithParamInterface<QueuedCase> {};

// A submission held at the gate keeps the replay thread busy, which tells the two kinds of call
// apart: one made at once has reached its hook when it returns, a queued one cannot until the gate
// opens.
TEST_P(Queued, TakesEffectInRingOrderOnACopy) {
  const QueuedCase &qc = GetParam();
  set_env("KZV_REG_QUEUED", qc.reg_queued);
  vk_replay_test_reset();
  g_calls = 0;
  g_seen = nullptr;
  vk_hooks.texture_register = [](int, tex_t *tex, const view_t *) { note(tex); };
  vk_hooks.texture_release = [](tex_t *tex) { note(tex); };
  tex_t tex{};
  tex.mem = 0x10000;
  tex.serial = 77;
  const u64 h = empty_stream();
  // The gate must close before the submission, or the replay could run past it and a queued call
  // could take effect early.
  g_gate.close();
  (void)be->submit(&h, 1);
  g_gate.await(1);
  qc.call(be, &tex);
  EXPECT_EQ(g_calls.load(), qc.queued ? 0 : 1);
  // A queued call that kept only the pointer would report 78 here instead of 77.
  tex.serial = 78;  // the game may change its record at once
  // finish would wait forever on a replay still held at the gate.
  g_gate.release();
  be->finish();
  EXPECT_EQ(g_calls.load(), 1);
  EXPECT_EQ(g_seen.load() != &tex, qc.queued);
  EXPECT_EQ(g_seen_serial.load(), 77u);
}

void reg(const GfxBackend *be, tex_t *tex) {
  const view_t view{};
  be->texture_register(5, tex, &view);
}
void rel(const GfxBackend *be, tex_t *tex) { be->texture_release(tex); }

// The release runs with KZV_REG_QUEUED at 0 and is still expected to queue: that setting does not
// govern releases.
INSTANTIATE_TEST_SUITE_P(Kinds, Queued,
                         ::testing::Values(QueuedCase{"register_at_once", "0", reg, false},
                                           QueuedCase{"register_queued", "1", reg, true},
                                           QueuedCase{"release_queued", "0", rel, true}),
                         [](const ::testing::TestParamInfo<QueuedCase> &i) { return std::string(i.param.name); });

using IntervalLine = ReplayWorld;

TEST_F(IntervalLine, EveryEighteenHundredGameFrames) {
  tex_t tex{};
  testing::internal::CaptureStderr();
  for (int i = 0; i < 1799; i++) be->present(&tex, nullptr, 0);
  const std::string before = testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  be->present(&tex, nullptr, 0);
  const std::string at = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_lines(before, "vk: replay queue"), 0) << before;
  EXPECT_EQ(count_lines(at, "vk: replay queue at frame 1800: frame bound 1800 calls, "), 1) << at;
  // The line clears the interval count, while the run total keeps all 1800 presents.
  EXPECT_EQ(vk_replay_counters().dr_calls[DR_FRAME_BOUND], 0u) << "the interval starts over after the line";
  EXPECT_EQ(vk_replay_counters().dr_tcalls[DR_FRAME_BOUND], 1800u);
}

}  // namespace
