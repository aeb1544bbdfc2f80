// Opening and closing renderers, and the render thread's schedule on a clock the test drives.
#include <gtest/gtest.h>

#include <vector>

#include "core/kernel/kern.h"
#include "tests/audio/audio_fixture.h"
#include "tests/support/child.h"

namespace {

// The test's clock: time moves only when the render thread waits or a hook moves it.
u64 g_now;
// Entry i of both lists belongs to the same wait. The render thread fills them, and the tests read
// them after run() has closed the renderer.
std::vector<u64> g_waits;       // every wait asked for
std::vector<u64> g_wait_ticks;  // ticks run before each wait
u64 g_ticks;
u64 g_stop_at;
// ~0 means no stall, since no tick number in these tests reaches it.
u64 g_stall_at = ~0ull, g_stall_ns;
PlatEvent g_done;
bool g_start_at_first_tick;

u64 fake_now(void) { return g_now; }
// Does not sleep: it notes the request and moves the clock by exactly that much, so the schedule
// comes out the same however fast the machine is.
void fake_wait(u64 ns) {
  g_waits.push_back(ns);
  g_wait_ticks.push_back(g_ticks);
  g_now += ns;
}
void on_tick(AudioRenderer *r, u64 tick) {
  g_ticks = tick + 1;
  // The start comes from the hook of tick 0, so that tick still passes as a stopped one: five
  // ticks give four counted frames.
  if (tick == 0 && g_start_at_first_tick) audren_set_running(r, 1);
  if (tick == g_stall_at) g_now += g_stall_ns;
  // running is cleared before the event is set, so it is already down when run() wakes. The match
  // is on equality and g_ticks is at least 1 here, so run() with 0 ticks would wait forever.
  if (g_ticks == g_stop_at) {
    r->running.store(0);
    plat_event_set(&g_done);
  }
}

class AudrenSchedule : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = 1000000000;
    g_waits.clear();
    g_wait_ticks.clear();
    g_ticks = 0;
    g_stall_at = ~0ull;
    plat_event_init(&g_done, 1, 0);
    audren_clock = {fake_now, fake_wait};
    audren_tick_hook = on_tick;
  }
  void TearDown() override {
    audren_clock = saved;
    audren_tick_hook = nullptr;
  }
  // Opens a renderer, lets its thread run `ticks` periods and closes it.
  void run(const AudrenParameter &p, u64 ticks, bool started = false) {
    g_stop_at = ticks;
    g_start_at_first_tick = started;
    // The stop count and the start flag are set before this because the render thread reads them
    // from its first tick on.
    AudioRenderer *r = audren_open(&p, 0, 0);
    plat_event_wait(&g_done);
    plat_mutex_lock(&r->lock);
    // Read under the renderer's lock, and before audren_close, since the renderer must not be
    // touched after it.
    elapsed = r->elapsed_frames;
    plat_mutex_unlock(&r->lock);
    audren_close(r);
  }
  // Taken when the fixture is built, before SetUp installs the fake clock, so calling SetUp again
  // inside a test does not lose the real one.
  AudrenClock saved = audren_clock;
  u64 elapsed = 0;
};

struct PeriodCase {
  int rate, count;
  u64 ns;
};

TEST_F(AudrenSchedule, PeriodIsTheFrameInWholeNanoseconds) {
  // 240 / 48000 and 160 / 32000 are both 5 ms; 256 / 48000 is 5333333.3 ns, and the fraction is
  // dropped.
  const PeriodCase table[] = {{48000, 240, 5000000}, {32000, 160, 5000000}, {48000, 256, 5333333}};
  for (const PeriodCase &k : table) {
    // Run again for each row to empty the wait lists and start the clock, the tick count and the
    // event anew.
    SetUp();
    AudrenParameter p = test_params();
    p.sample_rate = k.rate;
    p.sample_count = k.count;
    run(p, 4);
    // Four ticks have three gaps between them. Whether another wait follows the last tick is left
    // open, hence "at least".
    ASSERT_GE(g_waits.size(), 3u);
    for (u64 w : g_waits) EXPECT_EQ(w, k.ns) << k.rate << " " << k.count;
  }
}

TEST_F(AudrenSchedule, ALongStallRestartsTheScheduleInsteadOfCatchingUp) {
  g_stall_at = 0;
  // Tick 0 ends 2 s late. Tick 1 runs at once, and the first wait comes after two ticks and is a
  // full period, so the roughly 400 missed periods are not made up.
  g_stall_ns = 2000000000;  // 2 s
  run(test_params(), 6);
  ASSERT_FALSE(g_waits.empty());
  EXPECT_EQ(g_wait_ticks[0], 2u) << "one frame at once after the stall, then the normal period";
  EXPECT_EQ(g_waits[0], 5000000u);
}

TEST_F(AudrenSchedule, AShortLatenessIsCaughtUpWithoutWaiting) {
  g_stall_at = 0;
  // Tick k is due 5k ms after tick 0, so with the clock at 50 ms ticks 1 to 10 are due already.
  // Together with tick 0 that makes 11 ticks before the first wait.
  g_stall_ns = 50000000;  // 50 ms: ten periods
  run(test_params(), 14);
  ASSERT_FALSE(g_waits.empty());
  EXPECT_EQ(g_wait_ticks[0], 11u);
}

TEST_F(AudrenSchedule, AStoppedRendererTicksWithoutMixing) {
  run(test_params(), 5);
  EXPECT_EQ(elapsed, 0u);
  EXPECT_GE(g_waits.size(), 4u);
}

TEST_F(AudrenSchedule, AStartedRendererCountsItsFrames) {
  run(test_params(), 5, true);
  EXPECT_EQ(elapsed, 4u) << "started after the first tick";
}

TEST(AudrenRenderer, CloseLowersTheLiveCountAfterTheThreadEnds) {
  AudrenParameter p = test_params();
  // The counts are compared with this starting value, so renderers that are live for other reasons
  // do not matter.
  long before = audren_renderers_live();
  AudioRenderer *a = audren_open(&p, 0x1000, 0x10000);
  AudioRenderer *b = audren_open(&p, 0x1000, 0x10000);
  EXPECT_EQ(audren_renderers_live(), before + 2);
  audren_close(a);
  EXPECT_EQ(audren_renderers_live(), before + 1);
  audren_close(b);
  EXPECT_EQ(audren_renderers_live(), before);
}

// 4096 effects, 255 submixes and 1 sample are the last values before the ones kOpenFatal has
// refused: 4097, 256 and 0.
TEST(AudrenRenderer, EdgeCountsAreAccepted) {
  struct {
    int effects, submixes, samples;
  } table[] = {{0, 0, 1024}, {4096, 255, 1}};
  for (auto &k : table) {
    AudrenParameter p = test_params();
    p.effect_count = k.effects;
    p.submix_count = k.submixes;
    p.sample_count = k.samples;
    AudioRenderer *r = audren_open(&p, 0, 0);
    EXPECT_EQ(r->state.load(), 1u) << "opened stopped";
    audren_close(r);
  }
}

TEST(AudrenRenderer, WorkBufferSize) {
  AudrenParameter p = test_params();
  EXPECT_EQ(audren_work_buffer_size(&p), 0x10000u);
  p.sample_rate = 32000;
  EXPECT_EQ(audren_work_buffer_size(&p), 0x10000u);
}

struct OpenFatal {
  const char *name;
  void (*shape)(AudrenParameter &p);
  const char *message;
};

class AudrenOpenFatals : public ::testing::TestWithParam<OpenFatal> {};

TEST_P(AudrenOpenFatals, EndWithTheirMessage) {
  const OpenFatal &k = GetParam();
  ChildResult res = run_in_child([&] {
    AudrenParameter p = test_params();
    k.shape(p);
    audren_open(&p, 0, 0);
  });
  EXPECT_EQ(res.exit_code, 70) << res.output;
  EXPECT_NE(res.output.find(std::string("FATAL: ") + k.message + "\n"), std::string::npos) << res.output;
}

// Each row spoils one field of parameters that are otherwise accepted. The sample count meets two
// limits: 4801 fails the renderer's own check, while 4800 passes it and is stopped by the mixer.
const OpenFatal kOpenFatal[] = {
    {"Rate44100", [](AudrenParameter &p) { p.sample_rate = 44100; }, "audren: unsupported output rate"},
    {"SampleCount0", [](AudrenParameter &p) { p.sample_count = 0; }, "audren: sample count"},
    {"SampleCount4801", [](AudrenParameter &p) { p.sample_count = 4801; }, "audren: sample count"},
    {"SampleCount4800InTheMixer", [](AudrenParameter &p) { p.sample_count = 4800; },
     "audio mixer frame / buffer count"},
    {"MixBuffers0", [](AudrenParameter &p) { p.mix_buffer_count = 0; }, "audio mixer frame / buffer count"},
    {"MixBuffers513", [](AudrenParameter &p) { p.mix_buffer_count = 513; }, "audio mixer frame / buffer count"},
    {"Voices0", [](AudrenParameter &p) { p.voice_count = 0; }, "audren: renderer counts"},
    {"Voices1025", [](AudrenParameter &p) { p.voice_count = 1025; }, "audren: renderer counts"},
    {"Sinks0", [](AudrenParameter &p) { p.sink_count = 0; }, "audren: renderer counts"},
    {"Sinks257", [](AudrenParameter &p) { p.sink_count = 257; }, "audren: renderer counts"},
    {"EffectsNegative", [](AudrenParameter &p) { p.effect_count = -1; }, "audren: renderer counts"},
    {"Effects4097", [](AudrenParameter &p) { p.effect_count = 4097; }, "audren: renderer counts"},
    {"Submixes256", [](AudrenParameter &p) { p.submix_count = 256; }, "audren: renderer counts"},
    {"SubmixesNegative", [](AudrenParameter &p) { p.submix_count = -1; }, "audren: renderer counts"},
};

INSTANTIATE_TEST_SUITE_P(Table, AudrenOpenFatals, ::testing::ValuesIn(kOpenFatal),
                         [](const ::testing::TestParamInfo<OpenFatal> &i) { return std::string(i.param.name); });

TEST(AudrenRendererFatal, WorkBufferSizeAtAnUnsupportedRate) {
  ChildResult res = run_in_child([] {
    AudrenParameter p = test_params();
    p.sample_rate = 44100;
    audren_work_buffer_size(&p);
  });
  EXPECT_EQ(res.exit_code, 70) << res.output;
  EXPECT_NE(res.output.find("FATAL: audren: GetWorkBufferSize: unsupported output rate\n"), std::string::npos)
      << res.output;
}

TEST(AudrenRendererFatal, SubmixesUsingMoreBuffersThanTheRendererHasEndAtTheNextFrame) {
  // The lambda takes the lock and does not release it, because audren_frame is expected to end the
  // process; the static lock analysis would object to that.
  ChildResult res = run_in_child([]() NO_THREAD_SAFETY_ANALYSIS {
    AudrenParameter p = test_params();
    p.submix_count = 1;
    AudioRenderer *r = bare_renderer(p);
    plat_mutex_lock(&r->lock);
    r->mixes[0] = AudrenMixIn{};
    r->mixes[0].in_use = 1;
    // Mix 0 takes 4 buffers and mix 1 takes 3, which makes 7 against the 6 of the renderer. The
    // total is checked when a frame is laid out, so the test runs one itself.
    r->mixes[0].buffer_count = 4;
    r->mixes[1].in_use = 1;
    r->mixes[1].buffer_count = 3;
    audren_frame(r);
  });
  EXPECT_EQ(res.exit_code, 70) << res.output;
  EXPECT_NE(res.output.find("audio: mixes use 7 buffers, renderer has 6"), std::string::npos) << res.output;
  EXPECT_NE(res.output.find("FATAL: audio mix buffer layout\n"), std::string::npos) << res.output;
}

}  // namespace
