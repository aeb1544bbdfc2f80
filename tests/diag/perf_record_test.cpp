// The recording calls: which threads' blocked time counts, what is collected only while
// statistics are on, and the overlay's switch of GPU timing.
#include <thread>

#include "platform/plat_clock.h"
#include "tests/diag/perf_world.h"

namespace {

class PerfRecord : public PerfWorld {
 protected:
  // A span that certainly took time: its start lies 5 ms in the past.
  static u64 earlier() { return kern_now_ns() - 5 * kMs; }
  static void run_on_thread(const std::function<void()> &fn) { std::thread(fn).join(); }
};

enum Role { RENDER, REPLAY, MAIN, OTHER };
struct RoleCase {
  const char *name;
  Role role;
  bool counts;
};
void PrintTo(const RoleCase &c, std::ostream *os) { *os << c.name; }

const RoleCase kRoles[] = {
    {"RenderThread", RENDER, true},
    {"ReplayThread", REPLAY, true},
    {"GuestMainThreadIsNotCounted", MAIN, false},
    {"AnyOtherThreadIsIgnored", OTHER, false},
};

class PerfEndRole : public PerfRecord, public testing::WithParamInterface<RoleCase> {};

TEST_P(PerfEndRole, CountsOnlyRenderAndReplay) {
  const RoleCase &c = GetParam();
  run_on_thread([] { perf_present_at(1, kT0); });  // some other thread presents
  run_on_thread([&] {
    if (c.role == RENDER) perf_present_at(2, kT0 + 16 * kMs);
    if (c.role == REPLAY) perf_replay_thread();
    if (c.role == MAIN) perf_main_thread();
    perf_end(PERF_TEX, earlier());
  });
  const u64 frame = perf_frame_ns[PERF_TEX].load(), window = perf_wait_ns[PERF_TEX].load();
  if (c.counts) {
    EXPECT_GE(frame, 5 * kMs);
    EXPECT_EQ(window, frame);
  } else {
    EXPECT_EQ(frame, 0u);
    EXPECT_EQ(window, 0u);
  }
}
INSTANTIATE_TEST_SUITE_P(Threads, PerfEndRole, testing::ValuesIn(kRoles),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(PerfRecord, ZeroStartAndUnknownKindsAreIgnored) {
  perf_present_at(1, kT0);
  perf_end(PERF_PACE, 0);
  perf_end(PERF_N, earlier());
  perf_end(-1, earlier());
  for (int k = 0; k < PERF_N; ++k) EXPECT_EQ(perf_wait_ns[k].load(), 0u) << k;
}

// A present takes the interval's blocked time and starts the next interval from zero; the
// window's sum stays for the perf: report.
TEST_F(PerfRecord, PresentStartsANewIntervalButKeepsTheWindow) {
  perf_present_at(1, kT0);
  perf_end(PERF_FENCE, earlier());
  const u64 before = perf_frame_ns[PERF_FENCE].load();
  ASSERT_GE(before, 5 * kMs);
  perf_present_at(2, kT0 + 16 * kMs);
  EXPECT_EQ(perf_frame_ns[PERF_FENCE].load(), 0u);
  EXPECT_EQ(perf_wait_ns[PERF_FENCE].load(), before);
}

struct OnCase {
  const char *name;
  int overlay;
  bool on;
};
void PrintTo(const OnCase &c, std::ostream *os) { *os << c.name; }
const OnCase kOn[] = {{"OverlayOff", 0, false}, {"OverlayFps", 1, false}, {"OverlayFull", 2, true}};

class PerfCollect : public PerfRecord, public testing::WithParamInterface<OnCase> {};

// Counters, fence waits and the replay window's sum are collected only while statistics are on;
// the present's replay time always.
TEST_P(PerfCollect, OnlyWhileStatisticsAreOn) {
  const OnCase &c = GetParam();
  perf_set_overlay(c.overlay);
  const i64 before = perf_counted(PERF_CNT_TEX_UP);
  perf_count(PERF_CNT_TEX_UP);
  perf_count(PERF_CNT_N);  // outside the table
  EXPECT_EQ(perf_counted(PERF_CNT_TEX_UP) - before, c.on ? 1 : 0);
  perf_present_at(1, kT0);  // the render thread
  perf_gpu_wait(earlier());
  run_on_thread([] { perf_gpu_wait(kern_now_ns() - 7 * kMs); });
  perf_replay(earlier());
  if (c.on) {
    EXPECT_GE(perf_render_wait_ns.load(), (i64)(5 * kMs));
    EXPECT_LT(perf_render_wait_ns.load(), (i64)(7 * kMs)) << "the other thread's wait is apart";
    EXPECT_GE(perf_other_wait_ns.load(), (i64)(7 * kMs));
    EXPECT_GE(perf_replay_ns.load(), (i64)(5 * kMs));
  } else {
    EXPECT_EQ(perf_render_wait_ns.load(), 0);
    EXPECT_EQ(perf_other_wait_ns.load(), 0);
    EXPECT_EQ(perf_replay_ns.load(), 0);
  }
  EXPECT_GE(perf_frame_replay_ns.load(), (i64)(5 * kMs));
  EXPECT_EQ(perf_gpu_timing(), c.overlay == 2 ? 1 : 0);
}
INSTANTIATE_TEST_SUITE_P(Overlay, PerfCollect, testing::ValuesIn(kOn),
                         [](const auto &info) { return std::string(info.param.name); });

// The trace item perf asks for GPU timestamps whatever the overlay.
TEST_F(PerfRecord, TraceItemPerfWantsGpuTiming) {
  EXPECT_EQ(perf_gpu_timing(), 0);
  rt_trace = RT_TRACE_PERF;
  EXPECT_EQ(perf_gpu_timing(), 1);
}

}  // namespace
