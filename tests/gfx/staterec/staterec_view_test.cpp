// Viewport, scissor and depth-range arrays: which calls record, which rows the record holds,
// which are refused, and the once-per-process notices about the elements a single scissor or
// depth range cannot hold.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/gfx/staterec/staterec.h"
#include "tests/support/child.h"
#include "tests/support/fatal_case.h"

namespace staterec {
namespace {

// 17 distinct viewports: viewport k is {k, 2k, 100 + k, 200 + k}.
struct Viewports {
  float v[17][4];
  Viewports() {
    for (int k = 0; k < 17; ++k) {
      v[k][0] = (float)k;
      v[k][1] = 2.0f * k;
      v[k][2] = 100.0f + k;
      v[k][3] = 200.0f + k;
    }
  }
} vps;

struct VpCase {
  const char *name;
  u64 first, n;
  bool records;
};

TEST(StateRecViewports, RowsComeFromTheArrayAndTheRestIsZero) {
  const VpCase cases[] = {
      {"all sixteen", 0, 16, true},  {"two from 3", 3, 2, true},     {"none at 0", 0, 0, true},
      {"none at 16", 16, 0, true},   {"one at 15", kJunk | 15, kJunk | 1, true},
  };
  for (const VpCase &k : cases) {
    SCOPED_TRACE(k.name);
    CmdObj cmd;
    call("CommandBufferSetViewports", cmd, {k.first, k.n, A(vps.v)});
    auto recs = cmd.records();
    ASSERT_EQ(recs.size(), 1u);
    ASSERT_EQ(recs[0]->op, OP_VIEWPORTS);
    ASSERT_EQ(recs[0]->size, 400u);
    p_viewports want{};
    want.first = (i32)k.first;
    want.n = (i32)k.n;
    // Row r holds viewport first + r, which is element r of the game's array.
    for (i32 r = 0; r < want.n; ++r) memcpy(want.v[r], vps.v[r], sizeof vps.v[r]);
    EXPECT_EQ(memcmp(qgx_op_payload(recs[0]), &want, sizeof want), 0);
    EXPECT_EQ(cmd.rec.hw_used, 400u);
  }
}

TEST(StateRecViewports, OutOfRangeIsLoggedAndRecordsNothing) {
  const VpCase cases[] = {
      {"10 + 7", 10, 7, false},      {"0 + 17", 0, 17, false},       {"negative first", 0xFFFFFFFF, 1, false},
      {"negative count", 0, 0xFFFFFFFF, false}, {"sum wraps", 0x7FFFFFFF, 1, false},
  };
  for (const VpCase &k : cases) {
    SCOPED_TRACE(k.name);
    CmdObj cmd;
    testing::internal::CaptureStderr();
    call("CommandBufferSetViewports", cmd, {k.first, k.n, A(vps.v)});
    const std::string log = testing::internal::GetCapturedStderr();
    char line[96];
    snprintf(line, sizeof line, "qgx: SetViewports first %d n %d\n", (i32)k.first, (i32)k.n);
    EXPECT_EQ(count_of(log, line), 1u) << log;
    EXPECT_TRUE(cmd.records().empty());
    EXPECT_EQ(cmd.rec.hw_used, 0u);
  }
}

// The once-per-process notices need a process of their own: each child makes its calls and
// prints what each one recorded, "-" for nothing.
void print_records(const char *label, CmdObj &cmd) {
  std::string s;
  for (const op_hdr *h : cmd.records()) {
    const i32 *f = (const i32 *)qgx_op_payload(h);
    char one[96];
    if (h->op == OP_SCISSOR)
      snprintf(one, sizeof one, " scissor(%d,%d,%d,%d)", f[0], f[1], f[2], f[3]);
    else if (h->op == OP_DEPTH_RANGE)
      snprintf(one, sizeof one, " range(%g,%g)", (double)((const float *)f)[0], (double)((const float *)f)[1]);
    else
      snprintf(one, sizeof one, " op%u", h->op);
    s += one;
  }
  printf("%s:%s\n", label, s.empty() ? " -" : s.c_str());
  fflush(stdout);  // in order with the log lines, which are written unbuffered
}

TEST(StateRecScissors, FirstElementRecordedAndOneNoticePerProcess) {
  ChildResult r = run_in_child([] {
    const i32 same[3][4] = {{1, 2, 30, 40}, {1, 2, 30, 40}, {1, 2, 30, 40}};
    const i32 third[3][4] = {{1, 2, 30, 40}, {1, 2, 30, 40}, {9, 2, 30, 40}};
    const i32 second[2][4] = {{5, 6, 7, 8}, {5, 6, 7, 9}};
    struct {
      const char *label;
      u64 first, n;
      const void *a;
    } calls[] = {
        {"equal", 0, 3, same},   {"third differs", 0, 3, third}, {"differs again", 0, 2, second},
        {"starts at 1", 1, 1, same}, {"empty", 0, 0, nullptr},   {"single", kJunk | 0, kJunk | 1, second},
    };
    for (auto &k : calls) {
      CmdObj cmd;
      call("CommandBufferSetScissors", cmd, {k.first, k.n, A(k.a)});
      print_records(k.label, cmd);
    }
  });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(count_of(r.output, "equal: scissor(1,2,30,40)\n"), 1u) << r.output;
  EXPECT_EQ(count_of(r.output, "third differs: scissor(1,2,30,40)\n"), 1u) << r.output;
  EXPECT_EQ(count_of(r.output, "differs again: scissor(5,6,7,8)\n"), 1u) << r.output;
  EXPECT_EQ(count_of(r.output, "starts at 1: -\n"), 1u) << r.output;
  EXPECT_EQ(count_of(r.output, "empty: -\n"), 1u) << r.output;
  EXPECT_EQ(count_of(r.output, "single: scissor(5,6,7,8)\n"), 1u) << r.output;
  // Only the first differing element of the whole run is reported: index 2 of the second call.
  EXPECT_EQ(count_of(r.output, "differing scissor"), 1u) << r.output;
  EXPECT_EQ(count_of(r.output, "qgx: SetScissors: differing scissor 2 ignored (single-scissor replay)\n"), 1u)
      << r.output;
  // The notice comes from the call that met the difference, before the call after it.
  EXPECT_LT(r.output.find("differing scissor"), r.output.find("differs again:")) << r.output;
  EXPECT_GT(r.output.find("differing scissor"), r.output.find("equal:")) << r.output;
}

TEST(StateRecDepthRanges, FirstPairRecordedAndOneNoticePerProcess) {
  ChildResult r = run_in_child([] {
    const float same[3][2] = {{0.0f, 1.0f}, {0.0f, 1.0f}, {0.0f, 1.0f}};
    const float later[4][2] = {{0.0f, 1.0f}, {0.0f, 1.0f}, {0.0f, 1.0f}, {0.0f, 0.5f}};
    const float other[2][2] = {{0.25f, 0.75f}, {0.5f, 0.75f}};
    struct {
      const char *label;
      u64 first, n;
      const void *a;
    } calls[] = {
        {"equal", 0, 3, same},      {"from 2, fourth differs", 2, 4, later}, {"differs again", 0, 2, other},
        {"empty", 0, 0, nullptr},   {"single", 0, 1, other},
    };
    for (auto &k : calls) {
      CmdObj cmd;
      call("CommandBufferSetDepthRanges", cmd, {k.first, k.n, A(k.a)});
      print_records(k.label, cmd);
    }
  });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(count_of(r.output, "equal: range(0,1)\n"), 1u) << r.output;
  EXPECT_EQ(count_of(r.output, "from 2, fourth differs: -\n"), 1u) << r.output;
  EXPECT_EQ(count_of(r.output, "differs again: range(0.25,0.75)\n"), 1u) << r.output;
  EXPECT_EQ(count_of(r.output, "empty: -\n"), 1u) << r.output;
  EXPECT_EQ(count_of(r.output, "single: range(0.25,0.75)\n"), 1u) << r.output;
  // The index is the viewport's: first + k.
  EXPECT_EQ(count_of(r.output, "differing range"), 1u) << r.output;
  EXPECT_EQ(count_of(r.output, "qgx: SetDepthRanges: differing range 5 ignored (single-range replay)\n"), 1u)
      << r.output;
}

// Out-of-range arrays end the process: recording a scissor or depth range the replay cannot
// place would clip the wrong pixels without a word.
void scissors(u64 first, u64 n) {
  static const i32 s[17][4] = {};
  CmdObj cmd;
  call("CommandBufferSetScissors", cmd, {first, n, A(s)});
}
void ranges(u64 first, u64 n) {
  static const float d[17][2] = {};
  CmdObj cmd;
  call("CommandBufferSetDepthRanges", cmd, {first, n, A(d)});
}

const FatalCase kFatal[] = {
    {"scissors_10_7", [] { scissors(10, 7); }, "FATAL: qgx: SetScissors first 10 n 7"},
    {"scissors_0_17", [] { scissors(0, 17); }, "FATAL: qgx: SetScissors first 0 n 17"},
    {"scissors_negative_first", [] { scissors(0xFFFFFFFF, 1); }, "FATAL: qgx: SetScissors first -1 n 1"},
    {"scissors_negative_count", [] { scissors(kJunk, 0xFFFFFFFE); }, "FATAL: qgx: SetScissors first 0 n -2"},
    {"scissors_sum_wraps", [] { scissors(0x7FFFFFFF, 2); }, "FATAL: qgx: SetScissors first 2147483647 n 2"},
    {"scissors_null_array",
     [] {
       CmdObj cmd;
       call("CommandBufferSetScissors", cmd, {0, 2, 0});
     },
     "FATAL: qgx: SetScissors with a null scissor array"},
    {"ranges_10_7", [] { ranges(10, 7); }, "FATAL: qgx: SetDepthRanges first 10 n 7"},
    {"ranges_negative_first", [] { ranges(0xFFFFFFF0, 1); }, "FATAL: qgx: SetDepthRanges first -16 n 1"},
    {"ranges_negative_count", [] { ranges(0, 0xFFFFFFFF); }, "FATAL: qgx: SetDepthRanges first 0 n -1"},
    {"viewports_null_array",
     [] {
       CmdObj cmd;
       call("CommandBufferSetViewports", cmd, {0, 1, 0});
     },
     "FATAL: qgx: SetViewports with a null viewport array"},
};

class StateRecViewFatal : public FatalCases {};
TEST_P(StateRecViewFatal, Ends) { expect_fatal(GetParam()); }
INSTANTIATE_TEST_SUITE_P(StateRecView, StateRecViewFatal, ::testing::ValuesIn(kFatal), fatal_case_name);

}  // namespace
}  // namespace staterec
