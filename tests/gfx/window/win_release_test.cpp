// Release fences of presented textures and the acquire's wait for the GPU (ACQUIRE_GPU).
#include <cstdlib>

#include "gfx/qgx/api/qgx_api_core_sync.h"
#include "gfx/qgx/api/qgx_sync.h"
#include "tests/gfx/window/win_fixture.h"

namespace {

u64 release_of(const WinObj &w, int i, int *last = nullptr) {
  u64 rel[4] = {};
  int l = -2;
  EXPECT_TRUE(qgx_win_release_row(&w.rec, rel, &l));
  if (last) *last = l;
  return rel[i];
}

TEST_F(WinTest, ATextureIsReleasedAtTheLatestFenceWhenReplacedOnScreen) {
  WinObj w;
  ASSERT_TRUE(init(w, 2));
  qgx_fence_raise(10);
  present(w, 0);
  int last = -2;
  EXPECT_EQ(release_of(w, 0, &last), 0u) << "nothing replaced yet";
  EXPECT_EQ(last, 0);
  qgx_fence_raise(20);
  present(w, 1);
  EXPECT_EQ(release_of(w, 0, &last), 20u);
  EXPECT_EQ(last, 1);
  qgx_fence_raise(30);
  present(w, 1);  // shown again: nothing leaves the screen
  EXPECT_EQ(release_of(w, 0), 20u);
  EXPECT_EQ(release_of(w, 1), 0u);
  qgx_fence_raise(40);
  present(w, 0);
  EXPECT_EQ(release_of(w, 1), 40u);
  EXPECT_EQ(release_of(w, 0), 20u);
}

// With ACQUIRE_GPU on, an acquire of texture 0 after texture 1 replaced it waits for fence 20
// unless the back end has done it.
struct GpuRow {
  const char *knob;  // null: unset (on)
  u64 done;
  bool waits;
  const char *announce;
};

TEST_F(WinTest, AnAcquireWaitsForTheGpuOnlyWhenAskedAndNeeded) {
  const GpuRow rows[] = {
      {nullptr, 0, true, "on"}, {"1", 19, true, "on"},  {"1", 20, false, "on"},
      {"0", 0, false, "off"},   {"ab", 0, false, "in the B blocks"},  // no A/B blocks run: always A
  };
  for (const GpuRow &r : rows) {
    SCOPED_TRACE(testing::Message() << "ACQUIRE_GPU " << (r.knob ? r.knob : "unset") << ", done " << r.done);
    WinTest::TearDown();
    WinTest::SetUp();
    world.wait_ns = 3000000;
    world.done = r.done;
    if (r.knob) setenv("KZV_ACQUIRE_GPU", r.knob, 1);
    WinObj w;
    ASSERT_TRUE(init(w, 2, 0));
    const std::string out = stderr_of([&] {
      qgx_fence_raise(10);
      present(w, acquire(w));
      qgx_fence_raise(20);
      present(w, acquire(w));
      EXPECT_EQ(acquire(w), 0);
    });
    const std::string line =
        std::string("qgx: an acquired image waits for the GPU to finish the frame that replaced it ") + r.announce +
        " (KZV_ACQUIRE_GPU)";
    EXPECT_NE(out.find(line), std::string::npos) << out;
    const QgxWinAcqStats s = qgx_win_acq_stats();
    const bool on = r.knob == nullptr || std::string(r.knob) == "1";
    EXPECT_EQ(s.n, on ? 3u : 0u);
    EXPECT_EQ(s.mode, r.knob && std::string(r.knob) == "ab" ? 2 : on ? 1 : 0);
    if (r.waits) {
      ASSERT_EQ(world.waits.size(), 1u);
      EXPECT_EQ(world.waits[0].first, 20u);
      EXPECT_EQ(world.waits[0].second, 1000000000u);
      EXPECT_EQ(s.waits, 1u);
      EXPECT_EQ(s.ns, 3000000u);
    } else {
      EXPECT_TRUE(world.waits.empty());
      EXPECT_EQ(s.waits, 0u);
    }
  }
}

// Every 1800th checked acquire logs the statistics and starts them over; with the knob off
// nothing is counted or logged.
TEST_F(WinTest, EveryEighteenHundredthAcquireLogsTheWaits) {
  for (const char *knob : {"1", "0"}) {
    SCOPED_TRACE(knob);
    WinTest::TearDown();
    WinTest::SetUp();
    setenv("KZV_ACQUIRE_GPU", knob, 1);
    world.wait_ns = 2000000;
    WinObj w;
    ASSERT_TRUE(init(w, 2, 0));
    const std::string out = stderr_of([&] {
      for (int k = 0; k < 1800; ++k) {
        // Every frame submits work that the GPU never finishes.
        qgx_fence_raise((u64)k + 1);
        present(w, acquire(w));
      }
    });
    const QgxWinAcqStats s = qgx_win_acq_stats();
    if (knob[0] == '1') {
      // The first two acquires find no release fence; every later one waits.
      EXPECT_NE(out.find("qgx: acquires since the last line: 1800, 1798 waited for the GPU, 2.0 ms waited per acquire"),
                std::string::npos)
          << out;
      EXPECT_EQ(s.n, 1800u);
      EXPECT_EQ(s.waits, 0u);
      EXPECT_EQ(s.ns, 0u);
      EXPECT_EQ(world.waits.size(), 1798u);
    } else {
      EXPECT_EQ(out.find("qgx: acquires since the last line"), std::string::npos) << out;
      EXPECT_EQ(s.n, 0u);
      EXPECT_TRUE(world.waits.empty());
    }
  }
}

// Four windows get rows; a fifth presents and acquires but never waits for the GPU.
TEST_F(WinTest, AFifthWindowHasNoReleaseRow) {
  WinObj w[5];
  for (WinObj &x : w) ASSERT_TRUE(init(x, 2, 0));
  for (int n = 0; n < 5; ++n) {
    qgx_fence_raise(10 * (u64)n + 10);
    present(w[n], acquire(w[n]));
    qgx_fence_raise(10 * (u64)n + 15);
    present(w[n], acquire(w[n]));
    acquire(w[n]);
  }
  u64 rel[4];
  int last;
  for (int n = 0; n < 4; ++n) EXPECT_TRUE(qgx_win_release_row(&w[n].rec, rel, &last)) << n;
  EXPECT_FALSE(qgx_win_release_row(&w[4].rec, rel, &last));
  EXPECT_EQ(world.waits.size(), 4u) << "one wait per window with a row";
}

}  // namespace
