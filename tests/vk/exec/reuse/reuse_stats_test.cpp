// The reuse counters' log: written only with reuse on, the perf trace item set and some draw
// looked up; its lines in order with their numbers; the windows-by-cause line kept within 512
// bytes; the counters cleared after writing.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/host.h"
#include "gfx/vk/exec/reuse/reuse_int.h"
#include "gfx/vk/exec/reuse/reuse_stats.h"
#include "gfx/vk/exec/reuse/vk_exec_reuse.h"

namespace {

// Cuts each line at the marker, dropping whatever prefix the logger puts before it, and leaves out
// unrelated lines. The check line matches too, as it also starts with "perf: reuse".
std::vector<std::string> lines_of(const std::string &s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) {
    const size_t p = l.find("perf: reuse");
    if (p != std::string::npos) out.push_back(l.substr(p));
  }
  return out;
}

bool all_zero(const RS2 &r) {
  static const RS2 zero{};
  // Comparing raw bytes covers a counter added to RS2 later without a change here.
  return memcmp(&r, &zero, sizeof r) == 0;
}

// The trace mask and the mode are saved and restored because other tests in the process share
// them. The counters start from zero, since the log prints whatever they hold.
class ReuseLog : public testing::Test {
 protected:
  void SetUp() override {
    trace_ = rt_trace;
    on_ = ru_on;
    rt_trace |= RT_TRACE_PERF;
    ru_on = 1;
    ru_rs = RS2{};
    ru_why_new = 0;
    memset(ru_why_cnt, 0, sizeof ru_why_cnt);
  }
  void TearDown() override {
    rt_trace = trace_;
    ru_on = on_;
    ru_rs = RS2{};
  }
  static std::vector<std::string> log(void) {
    testing::internal::CaptureStderr();
    ru_log();
    return lines_of(testing::internal::GetCapturedStderr());
  }
  u32 trace_ = 0;
  int on_ = 0;
};

TEST_F(ReuseLog, WritesAndClearsNothingUnlessReuseIsOnPerfIsTracedAndADrawWasLookedUp) {
  struct Gate {
    const char *name;
    int on, perf;
    u64 hits, armed;
  };
  // Each row breaks one condition and keeps the other two. The first has hits and armed at 0 while
  // miss_none is 5, so it is hits plus armed that count as draws looked up, not the misses.
  const Gate gates[] = {
      {"no draw looked up", 1, 1, 0, 0},
      {"reuse off", 0, 1, 3, 4},
      {"perf not traced", 1, 0, 3, 4},
  };
  for (const Gate &g : gates) {
    SCOPED_TRACE(g.name);
    ru_on = g.on;
    if (g.perf) rt_trace |= RT_TRACE_PERF;
    else rt_trace &= ~(u32)RT_TRACE_PERF;
    ru_rs = RS2{};
    ru_rs.hits = g.hits, ru_rs.armed = g.armed;
    ru_rs.miss_none = 5, ru_rs.win_why[1] = 2, ru_rs.check_bad = 1;
    ru_why_new = 1;
    const RS2 before = ru_rs;
    EXPECT_TRUE(log().empty());
    EXPECT_EQ(memcmp(&ru_rs, &before, sizeof before), 0) << "nothing cleared";
    EXPECT_EQ(ru_why_new, 1u);
  }
}

TEST_F(ReuseLog, TheLinesOfAFilledRecordInOrderThenItIsCleared) {
  RS2 &r = ru_rs;
  // Draws looked up are hits plus armed, 30 + 10 = 40, and 30 of 40 gives the 75.0 %. The miss and
  // bad counters all differ, so two swapped columns would show.
  r.hits = 30, r.armed = 10, r.stored = 7;
  r.miss_none = 1, r.miss_inputs = 2, r.miss_destroy = 3, r.miss_dep = 4;
  r.miss_mem = 5, r.miss_tex = 6, r.miss_samp = 7, r.miss_set = 8, r.nocap = 9;
  for (int i = 0; i < 8; i++) r.bad[i] = 10 + (u64)i;
  // Per hit this is 3000 / 30 = 100 and 6000 / 30 = 200. The check time is also spread over all
  // draws looked up: 3000 / 40 = 75.
  r.tsc[0] = 3000, r.tsc[1] = 6000;
  // The first two are divided by the 40 draws, giving 20 and 10, the last two by the 10 captures,
  // giving 25 and 50.
  r.klap = 800, r.vlap[0] = 400, r.alap = 250, r.slap = 500;
  // Divided by the 30 hits these give 1 to 5, printed in index order with the share of sets bound
  // again, 6 of 8, inside the fourth.
  r.lap[0] = 30, r.lap[1] = 60, r.lap[2] = 90, r.lap[3] = 120, r.lap[4] = 150;
  r.sets = 8, r.sets_memo = 6;
  // Causes with a zero count are left out of their line, unlike the differing parts below, where
  // part 0 is listed with its 0.
  r.win_why[1] = 4, r.win_why[5] = 2, r.win_why[63] = 1;
  ru_why_new = 3;
  for (int i = 0; i < RU_NPARTS; i++) ru_why_cnt[i] = (u64)i;
  ru_on = 2;
  r.check_ok = 11, r.check_bad = 12;
  std::string parts;
  // Built from the program's own name table, so renaming or adding a part does not break the
  // expected line.
  for (int i = 0; i < RU_NPARTS; i++) parts += " " + std::string(ru_part_names[i]) + " " + std::to_string(i);
  const std::vector<std::string> want = {
      "perf: reuse: 40 draws, 75.0 % from the cache, 7 stored; misses: no key 1, other inputs 2, destroyed 3, bound "
      "state 4, memory 5, texture 6, samplers 7, uniform copy 8, no ring 9; not cached: window 10, scratch copy 11, "
      "written 12, uniform-read address 13, storage image 14, scratch index 15, no template 16, too many 17",
      "perf: reuse: per hit 100 ticks to check, 200 to emit and bind (per draw looked up 75)",
      "perf: reuse: per draw looked up, ticks: key and lookup 20, validity 10; per capture: lookup to armed 25, end "
      "and store 50",
      "perf: reuse: per hit, ticks: textures 1, copy 2, window 3, sets 4 (75.0 % of them bound again as the last hit "
      "bound them), draw 5",
      "perf: reuse: windows not kept by cause: new-part 4 pairs 2 size 1",
      "perf: reuse: of 3 new keys with a known program and payload, parts that differ:" + parts,
      "perf: reuse check: 11 hits replayed equal, 12 differ, 0 hash drifts",
  };
  EXPECT_EQ(log(), want);
  EXPECT_TRUE(all_zero(ru_rs));
  EXPECT_EQ(ru_why_new, 0u);
  for (u64 c : ru_why_cnt) EXPECT_EQ(c, 0u);
}

TEST_F(ReuseLog, WithoutHitsOrCapturesTheirLinesAreLeftOutAndTheirShareIsZero) {
  // Four captures and no hits: the per-hit averages would divide by zero, so those lines must be
  // absent, while the share is simply 0 of 4.
  ru_rs.armed = 4;
  ru_rs.stored = 4;
  const std::vector<std::string> got = log();
  // Must stop the test on failure, because both elements are indexed below.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].rfind("perf: reuse: 4 draws, 0.0 % from the cache, 4 stored;", 0), 0u) << got[0];
  EXPECT_EQ(got[1],
            "perf: reuse: per draw looked up, ticks: key and lookup 0, validity 0; per capture: lookup to armed 0, end "
            "and store 0");
}

TEST_F(ReuseLog, TheWindowsByCauseLineStaysWithin512Bytes) {
  ru_rs.armed = 1;
  // Each count has 12 digits, so 63 of them need 756 bytes before names and spaces, well over the
  // limit.
  for (int c = 1; c < 64; c++) ru_rs.win_why[c] = 100000000000ull + (u64)c;
  std::string line;
  for (const std::string &l : log())
    if (l.rfind("perf: reuse: windows not kept by cause:", 0) == 0) line = l;
  ASSERT_FALSE(line.empty());
  const std::string text = line.substr(strlen("perf: reuse: windows not kept by cause:"));
  EXPECT_LE(text.size(), 512u);
  // A lower bound as well, so that dropping the line's tail far too early would fail.
  EXPECT_GT(text.size(), 400u) << "filled up to the limit";
  EXPECT_EQ(text.rfind(" new-part 100000000001 fallback 100000000002 arrays 100000000003", 0), 0u) << text;
  // "size" is cause 63, the last one, so its absence shows that the line was cut at the end and
  // not in the middle.
  EXPECT_EQ(text.find(" size "), std::string::npos) << "the last causes did not fit";
}

}  // namespace
