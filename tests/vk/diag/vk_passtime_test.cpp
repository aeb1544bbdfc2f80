// GPU pass timing: the setting, the intervals between a submission's timestamps summed per key
// and per program pair once it completes, and the report lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/diag/vk_passtime.h"
#include "gfx/vk/diag/vk_passtime_int.h"
#include "tests/support/logged.h"

namespace {

// The device as the timing sees it: the test sets the time of each query written, and the
// completion callbacks wait until the test runs them.
struct Fake {
  std::vector<u32> written;  // queries in order of writing
  std::vector<int> resets;   // the reset flag of each write
  std::map<u32, u64> value;  // query -> ticks
  std::map<u32, int> bad;    // queries that cannot be read
  std::vector<u32> host_resets;
  std::vector<std::pair<void (*)(void *), void *>> later;
  std::vector<u64> fences;
  u64 clock = 1000;
};
Fake *fk;

const PtVk calls = {
    [](VkCommandBuffer, u32 q, int reset) {
      fk->written.push_back(q);
      fk->resets.push_back(reset);
    },
    [](u32 q, u64 *v) {
      if (fk->bad.count(q) || !fk->value.count(q)) return 0;
      *v = fk->value[q];
      return 1;
    },
    [](u32 q) { fk->host_resets.push_back(q); },
    [](u64 fence, void (*fn)(void *), void *arg) {
      fk->fences.push_back(fence);
      fk->later.emplace_back(fn, arg);
    },
    [](const void *prog) -> const u8 * {
      static u8 keys[4][32];
      const uintptr_t i = (uintptr_t)prog & 3;
      for (int b = 0; b < 32; b++) keys[i][b] = (u8)(i * 16 + b);
      return keys[i];
    },
};

VkCommandBuffer const cb = (VkCommandBuffer)(uintptr_t)0x1000;

class PassTime : public testing::Test {
 protected:
  Fake f;
  void SetUp() override {
    fk = &f;
    vk_pt_test_start(&calls, 0, 1, 2.0);  // 2 ns a tick
  }
  void TearDown() override {
    vk_pt_test_reset();
    unsetenv("KZV_PASS_TIMING");
  }
  // The timestamp just written reads as `ticks` after the one before.
  void after(u64 ticks) {
    f.clock += ticks;
    f.value[f.written.back()] = f.clock;
  }
  void mark(u32 key, u64 ticks) {
    vk_pt_mark(cb, key);
    after(ticks);
  }
  // Completes every submission queued so far.
  void complete() {
    for (auto &l : f.later) l.first(l.second);
    f.later.clear();
  }
  // The report's lines without the log's prefix.
  std::string report(u64 frame, u64 frames) {
    return test_logged_lines([&] { vk_pt_flush(frame, frames); });
  }
};

TEST_F(PassTime, TheSettingTurnsItOn) {
  vk_pt_test_reset();
  for (const char *v : {(const char *)nullptr, "", "0"}) {
    if (v)
      setenv("KZV_PASS_TIMING", v, 1);
    else
      unsetenv("KZV_PASS_TIMING");
    vk_pt_test_reset();
    int on = -1;
    EXPECT_EQ(test_logged([&] { on = vk_pt_on(); }), "") << (v ? v : "(unset)");
    EXPECT_EQ(on, 0);
    EXPECT_EQ(vk_pt_enabled(), 0);
  }
}

// Every kind of key, and the intervals between the marks of one submission: each interval goes
// to the key of the mark that starts it (at 2 ns a tick, 1000 ticks are 2 us).
TEST_F(PassTime, IntervalsAreSummedByTheKeyThatStartsThem) {
  constexpr u64 k = 1000;
  vk_pt_submit_begin(cb);
  after(0);
  mark(vk_pt_key_pass(1280, 720), 500 * k);  // outside: 1 ms
  mark(0, 1500 * k);                          // the pass: 3 ms
  mark(vk_pt_key_depth_clear(1280, 720, 1), 100 * k);  // outside: 0.2 ms
  mark(vk_pt_key_depth_clear(64, 32, 0), 50 * k);
  mark(vk_pt_key_op(OP_COPY_B2B), 250 * k);
  mark(vk_pt_key_compute(0x80000007ull), 400 * k);  // only the low 31 bits of the serial
  mark(0, 10 * k);
  mark(vk_pt_key_pass(1280, 720), 200 * k);  // outside: 0.4 ms
  vk_pt_submit_end(cb, 42);
  after(1500 * k);  // the pass: 3 ms
  ASSERT_EQ(f.fences, std::vector<u64>{42});
  EXPECT_EQ(f.written.size(), 10u);
  EXPECT_EQ(f.resets, std::vector<int>(10, 0)) << "host reset: no reset commands";
  EXPECT_EQ(report(1, 1), "vk: GPU ms per frame by pass size and compute program at frame 1 (all 0.00; compute 0.00 in "
                          "0.0 dispatches)\n")
      << "nothing is summed before the submission completes";
  complete();
  EXPECT_EQ(f.host_resets.size(), 10u);
  EXPECT_EQ(report(1, 1),
            "vk: GPU ms per frame by pass size and compute program at frame 1 (all 9.02; compute 0.02 in 1.0 "
            "dispatches); 1280x720 6.00 (2.0 passes); outside 1.60; op COPY_B2B 0.80 (1.0); depth clear in pass "
            "64x32 0.50 (1.0); depth clear image 1280x720 0.10 (1.0); compute 7 0.02 (1.0)\n");
  EXPECT_EQ(report(2, 1), "vk: GPU ms per frame by pass size and compute program at frame 2 (all 0.00; compute 0.00 in "
                          "0.0 dispatches)\n")
      << "the report clears the sums";
}

// A counter that goes back adds nothing for that interval; a query that cannot be read breaks the
// chain there. Times per frame over two frames.
TEST_F(PassTime, MillisecondsPerFrameAndBrokenChains) {
  vk_pt_submit_begin(cb);
  after(0);
  mark(vk_pt_key_pass(64, 64), 3000000);  // 6 ms outside
  mark(0, 0);
  f.value[f.written.back()] -= 1;  // the pass ends before it began: nothing
  mark(vk_pt_key_pass(32, 32), 1000000);  // 2 ms outside, up to the query that cannot be read
  const u32 lost = f.written.back();
  mark(0, 5000000);  // 10 ms in the pass, from that query: both intervals are gone
  f.bad[lost] = 1;
  vk_pt_submit_end(cb, 7);
  after(2000000);  // 4 ms outside
  complete();
  const std::string got = report(9, 2);
  EXPECT_NE(got.find("(all 5.00; compute 0.00 in 0.0 dispatches); outside 5.00\n"), std::string::npos) << got;
  EXPECT_EQ(got.find("64x64"), std::string::npos) << got;
  EXPECT_EQ(got.find("32x32"), std::string::npos) << got;
}

TEST_F(PassTime, WithoutHostResetEachTimestampIsResetInTheCommandBuffer) {
  vk_pt_test_start(&calls, 0, 0, 1.0);
  vk_pt_submit_begin(cb);
  vk_pt_mark(cb, 5);
  vk_pt_submit_end(cb, 1);
  EXPECT_EQ(f.resets, std::vector<int>(3, 1));
  complete();
  EXPECT_TRUE(f.host_resets.empty());
}

// More distinct keys than rows: the last row carries whichever came last.
TEST_F(PassTime, KeysPastTheTableShareItsLastRow) {
  vk_pt_submit_begin(cb);
  after(0);
  for (u32 i = 1; i <= 300; i++) mark(vk_pt_key_pass(16, i), 1000 * i);
  vk_pt_submit_end(cb, 1);
  after(1);
  complete();
  plat_mutex_lock(&pt.lock);
  EXPECT_EQ(pt.sum[254].key, vk_pt_key_pass(16, 254));
  EXPECT_EQ(pt.sum[255].key, vk_pt_key_pass(16, 300));
  // Rows 0..254: outside then passes 1..254; row 255: passes 255..300 (and their counts).
  EXPECT_EQ(pt.sum[255].n, 46u);
  plat_mutex_unlock(&pt.lock);
  const std::string got = report(1, 1);
  EXPECT_EQ(test_count(got, " passes)"), 22) << got;
  EXPECT_NE(got.find("; 16x300 "), std::string::npos) << "the shared row, largest, leads: " << got;
}

TEST_F(PassTime, ReportsEvery600Presents) {
  auto one = [&](u64 ticks) {
    vk_pt_submit_begin(cb);
    after(0);
    vk_pt_submit_end(cb, 1);
    after(ticks);
    complete();
  };
  one(600000000);  // 1.2 s outside
  EXPECT_EQ(test_logged([&] { vk_pt_frame(599); }), "");
  std::string got = test_logged([&] { vk_pt_frame(600); });
  EXPECT_NE(got.find("at frame 600 (all 2.00;"), std::string::npos) << got;
  one(300000000);
  got = test_logged([&] { vk_pt_frame(1200); });
  EXPECT_NE(got.find("at frame 1200 (all 1.00;"), std::string::npos) << "600 frames since the last: " << got;
  EXPECT_EQ(test_logged([&] { vk_pt_flush(5, 0); }), "") << "a replay of no frames reports nothing";
  vk_pt_test_reset();
  EXPECT_EQ(test_logged([&] { vk_pt_frame(1800); }), "") << "off";
}

// The draw mode: a pair of programs per draw; a dispatch's pair has no second program.
TEST_F(PassTime, ProgramPairs) {
  vk_pt_test_start(&calls, 1, 1, 1.0);
  const void *vs = (const void *)(uintptr_t)0x1001, *fs = (const void *)(uintptr_t)0x2002,
             *cs = (const void *)(uintptr_t)0x3003;
  vk_pt_submit_begin(cb);
  after(0);
  // Each timestamp's time is that of its draw's start: three draws of 1 ms, then the dispatch of 4.
  for (int i = 0; i < 3; i++) {
    vk_pt_draw(cb, vs, fs);
    after(1000000);  // the first: outside
  }
  vk_pt_draw(cb, cs, nullptr);
  after(1000000);
  vk_pt_submit_end(cb, 1);
  after(4000000);
  complete();
  const std::string got = report(4, 1);
  EXPECT_NE(got.find("vk: GPU ms per frame by program pair at frame 4: 7.00 in 2 pairs (2 known)\n"
                     "vk: pair 4.000 ms 1.0 draws 303132333435363738393a3b3c3d3e3f404142434445464748494a4b4c4d4e4f -\n"
                     "vk: pair 3.000 ms 3.0 draws "
                     "101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f "
                     "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f\n"),
            std::string::npos)
      << got;
}

// A full pair table: the pair after it gets no timestamp; the report lists the top 40.
TEST_F(PassTime, AFullPairTableStopsNewPairs) {
  vk_pt_test_start(&calls, 1, 1, 1.0);
  vk_pt_submit_begin(cb);
  after(0);
  for (uintptr_t i = 1; i <= kPtPairs; i++) {
    vk_pt_draw(cb, (const void *)(i * 4), nullptr);
    after(i);
  }
  const size_t before = f.written.size();
  vk_pt_draw(cb, (const void *)(uintptr_t)((kPtPairs + 1) * 4), nullptr);
  EXPECT_EQ(f.written.size(), before);
  vk_pt_submit_end(cb, 1);
  after(1);
  complete();
  const std::string got = report(1, 1);
  EXPECT_NE(got.find("in 8192 pairs (8192 known)\n"), std::string::npos);
  EXPECT_EQ(test_count(got, "vk: pair "), 40);
}

}  // namespace
