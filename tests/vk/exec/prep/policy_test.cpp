// The pipeline policy against a fake registry (a pipeline becomes ready a given time after it is
// first asked for) and a fake clock: which draws wait and how long, the full-screen budget per
// frame, one-shot passes, the pipeline memo and the wait lines; and the lists of skipped programs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/diag/perf.h"
#include "core/diag/perf_count.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/vk/exec/pass/pass_int.h"
#include "gfx/vk/exec/prep/prep_int.h"
#include "gfx/vk/pipe/reg/vk_pipeline.h"
#include "gfx/vk/pipe/store/gfx_shader_int.h"

namespace {

const VkPipeline kPipe = (VkPipeline)(uintptr_t)0x9191;
const VkPipeline kSpecPipe = (VkPipeline)(uintptr_t)0x9292;

int count_of(const std::string &s, const std::string &part) {
  int n = 0;
  for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) n++;
  return n;
}

// The fake registry and clock.
struct Reg {
  u64 now = 1000000000;    // ns
  u64 ready_at = 0;        // when the plain pipeline is built
  int spec_ready = 0;      // whether a specialised pipeline is built
  std::vector<u32> waits;  // wait_ms of every plain request, in order
  int low_calls = 0;
  int recent = 1;  // what the targets' recency answers
  std::vector<int> recent_any;
  VkPipeInfo info{};
  VkPipeInfo spec_info{};
};
Reg *reg;

VkPipeline fake_async(const VkPipeState *, const VkPipeInfo **info, int *pending, u32 wait_ms) {
  reg->waits.push_back(wait_ms);
  if (reg->now < reg->ready_at) {
    const u64 until = reg->now + (u64)wait_ms * 1000000;
    if (until < reg->ready_at) {
      reg->now = until;
      *pending = 1;
      *info = nullptr;
      return VK_NULL_HANDLE;
    }
    reg->now = reg->ready_at;
  }
  *pending = 0;
  *info = &reg->info;
  return reg->info.pipeline;
}

VkPipeline fake_low(const VkPipeState *, const VkPipeInfo **info, int *pending) {
  reg->low_calls++;
  *pending = !reg->spec_ready;
  *info = reg->spec_ready ? &reg->spec_info : nullptr;
  return reg->spec_ready ? kSpecPipe : VK_NULL_HANDLE;
}

u64 fake_now() { return reg->now; }

int fake_recent(VkExec *, int any) {
  reg->recent_any.push_back(any);
  return reg->recent;
}

class Policy : public ::testing::Test {
 protected:
  Reg r;
  VkExec ex{};
  VkExecFrame frame{};
  VkExecFrame *saved = nullptr;
  u64 saved_frames = 0;
  VkPipeState key{};
  u8 variant = 0;

  void SetUp() override {
    reg = &r;
    r.info.pipeline = kPipe;
    r.spec_info.pipeline = kSpecPipe;
    prep_test_reset();
    vk_exec_draw_new_cb();
    prep_test_reset();
    const PrepSeams s{fake_async, fake_low, fake_now, fake_recent};
    prep_test_seams(&s);
    ex.pass_w = 1280;
    ex.pass_h = 720;
    ex.rt_resolved = 1;
    vk_pipe_state_defaults(&key);
    saved = vk_exec_frame_cur;
    vk_exec_frame_cur = &frame;
    saved_frames = gfx_counters.frames;
    gfx_counters.frames = 500;
    setenv("KZV_PIPE_SKIP", "any", 1);
    unsetenv("KZV_PIPE_MEMO");
  }
  void TearDown() override {
    prep_test_seams(nullptr);
    unsetenv("KZV_PIPE_SKIP");
    unsetenv("KZV_PIPE_MEMO");
    prep_test_reset();
    gfx_counters.frames = saved_frames;
    vk_exec_frame_cur = saved;
    reg = nullptr;
  }
  // A draw of count vertices whose pipeline (a new one) is built ready_ms after now.
  VkPipeline draw(int count, u64 ready_ms, int *pending) {
    key.prim = (u8)(++variant);  // every draw a pipeline of its own
    r.ready_at = r.now + ready_ms * 1000000;
    const VkPipeInfo *info = nullptr;
    return pipe_policy(&ex, &key, key.vs, key.fs, count, &info, pending);
  }
};

// The full-screen budget: 50 ms per frame and thread, spent by waits, refilled when the frame moves.
struct BudgetStep {
  u64 frame;
  int count;       // vertices
  u64 ready_ms;    // the pipeline is built this long after the draw asks
  u32 want_wait;   // what the registry is asked to wait
  int want_pending;
};

TEST_F(Policy, FullScreenBudgetIsSpentAndRefilledPerFrame) {
  const BudgetStep steps[] = {
      {500, 3, 30, 50, 0},   // waits 30 of 50
      {500, 3, 30, 20, 1},   // 20 left: not enough, skipped (its targets are recent)
      {500, 3, 5, 0, 1},     // nothing left
      {500, 100, 0, 0, 0},   // not full-screen: never waits, here ready at once
      {501, 3, 49, 50, 0},   // a new frame refills
      {501, 6, 3, 1, 1},     // 1 ms left
      {501, 3, 1, 0, 1},     // none left
      {502, 7, 10, 0, 1},    // 7 vertices are no full-screen draw
  };
  int i = 0;
  for (const BudgetStep &s : steps) {
    gfx_counters.frames = s.frame;
    r.waits.clear();
    int pending = -1;
    VkPipeline p = draw(s.count, s.ready_ms, &pending);
    ASSERT_EQ(r.waits.size(), 1u) << "step " << i;
    EXPECT_EQ(r.waits[0], s.want_wait) << "step " << i;
    EXPECT_EQ(pending, s.want_pending) << "step " << i;
    EXPECT_EQ(p, s.want_pending ? VK_NULL_HANDLE : kPipe) << "step " << i;
    i++;
  }
}

TEST_F(Policy, ASmallScissorMakesNoFullScreenDraw) {
  struct Sc {
    i32 w, h;
    u32 want_wait;
  } cases[] = {{1280, 720, 50}, {640, 720, 50}, {640, 719, 0}, {0, 0, 0}};
  for (const Sc &c : cases) {
    prep_test_reset();
    ex.has_scissor = 1;
    ex.scissor = {};
    ex.scissor.w = c.w;
    ex.scissor.h = c.h;
    r.waits.clear();
    int pending = 0;
    draw(3, 0, &pending);
    ASSERT_EQ(r.waits.size(), 1u);
    EXPECT_EQ(r.waits[0], c.want_wait) << c.w << "x" << c.h;
  }
}

// The three modes and their spellings.
struct ModeCase {
  const char *value;  // null: unset
  int mode;
  u32 full_screen_wait;  // a full-screen draw's budgeted wait
  int want_any;          // what the targets' recency is asked
};

class PolicyModes : public Policy, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(PolicyModes, SpellingsWaitsAndTheLogLine) {
  const ModeCase &c = GetParam();
  if (c.value)
    setenv("KZV_PIPE_SKIP", c.value, 1);
  else
    unsetenv("KZV_PIPE_SKIP");
  prep_test_reset();
  testing::internal::CaptureStderr();
  int pending = 0;
  draw(3, 100, &pending);  // still building after the budget: recent targets, skipped
  EXPECT_EQ(pipe_skip_mode(), c.mode);
  const std::string log = testing::internal::GetCapturedStderr();
  static const char *const text[3] = {
      "only draws into per-frame passes (KZV_PIPE_SKIP=strict)",
      "draws into passes with a target the previous frame rendered",
      "those and full-screen draws (KZV_PIPE_SKIP=fullscreen)",
  };
  EXPECT_EQ(count_of(log, std::string("vk_exec: draws skipped while their pipeline builds: ") + text[c.mode]), 1)
      << log;
  EXPECT_EQ(count_of(log, "vk_exec: draws skipped while their pipeline builds"), 1) << "logged once\n" << log;
  ASSERT_EQ(r.waits.size(), 1u);
  EXPECT_EQ(r.waits[0], c.full_screen_wait);
  EXPECT_EQ(pending, 1);
  ASSERT_EQ(r.recent_any.size(), 1u);
  EXPECT_EQ(r.recent_any[0], c.want_any);
}

INSTANTIATE_TEST_SUITE_P(Table, PolicyModes,
                         ::testing::Values(ModeCase{"strict", 0, 50, 0}, ModeCase{"0", 0, 50, 0},
                                           ModeCase{"any", 1, 50, 1}, ModeCase{"1", 1, 50, 1},
                                           ModeCase{"fullscreen", 2, 0, 1}, ModeCase{"2", 2, 0, 1},
                                           ModeCase{"sometimes", 1, 50, 1}, ModeCase{nullptr, 2, 0, 1}));

TEST_F(Policy, AOneShotPassWaitsUpToThirtySecondsAndSaysSo) {
  setenv("KZV_PIPE_SKIP", "fullscreen", 1);
  r.recent = 0;
  perf_set_overlay(2);  // statistics on: the counters count
  const i64 before = perf_counted(PERF_CNT_ONESHOT_WAIT);
  testing::internal::CaptureStderr();
  int pending = -1;
  VkPipeline p = draw(300, 1500, &pending);
  EXPECT_EQ(p, kPipe);
  EXPECT_EQ(pending, 0);
  EXPECT_EQ(r.waits, (std::vector<u32>{0, 30000}));
  EXPECT_EQ(perf_counted(PERF_CNT_ONESHOT_WAIT), before + 1);
  perf_set_overlay(0);
  // Never ready within 30 s: skipped after all.
  r.waits.clear();
  pending = -1;
  p = draw(300, 40000, &pending);
  EXPECT_EQ(p, VK_NULL_HANDLE);
  EXPECT_EQ(pending, 1);
  EXPECT_EQ(r.waits, (std::vector<u32>{0, 30000}));
  // Ready within 1 ms: no line.
  draw(300, 0, &pending);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(log, "vk_exec: frame 501: a draw waited 1500.0 ms for its pipeline (one-shot): 300 vertices, "
                          "pass 1280x720, no targets"),
            1)
      << log;
  EXPECT_EQ(count_of(log, "a draw waited 30000.0 ms for its pipeline (one-shot, skipped after all): 300 vertices"), 1)
      << log;
  EXPECT_EQ(count_of(log, "a draw waited"), 2) << log;
}

TEST_F(Policy, ABudgetedWaitThatFailsLogsSkippedAfterAll) {
  testing::internal::CaptureStderr();
  int pending = 0;
  draw(3, 80, &pending);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(pending, 1);
  EXPECT_EQ(count_of(log, "a draw waited 50.0 ms for its pipeline (full-screen, skipped after all): 3 vertices, "
                          "pass 1280x720"),
            1)
      << log;
}

TEST_F(Policy, WaitLinesStopAtTwoHundred) {
  r.recent = 0;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 205; i++) {
    int pending = 0;
    draw(300, 3, &pending);
  }
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(log, "a draw waited 3.0 ms for its pipeline (one-shot)"), 200);
}

// Targets rendered 16 frames before the current one are recent; 17 frames before, the pass is
// one-shot. Through the real recency table.
TEST_F(Policy, OneShotAtSeventeenFramesNotAtSixteen) {
  setenv("KZV_PIPE_SKIP", "fullscreen", 1);
  const PrepSeams s{fake_async, fake_low, fake_now, vk_exec_targets_recent};
  prep_test_seams(&s);
  vk_exec_frame_log(nullptr, 40);
  const u64 stamp = tfr_stamp_now();
  ex.color[0].image = (VkImage)(uintptr_t)0x1A6E;
  ex.color[0].layers = 1;
  struct {
    u64 ago;
    std::vector<u32> want;
  } cases[] = {{1, {0}}, {16, {0}}, {17, {0, 30000}}, {30, {0, 30000}}};
  for (const auto &c : cases) {
    pass_test_reset();
    tfr_note(&ex.color[0], stamp - c.ago);
    r.waits.clear();
    int pending = 0;
    draw(300, 100, &pending);
    EXPECT_EQ(r.waits, c.want) << c.ago << " frames ago";
    EXPECT_EQ(pending, c.want.size() == 1) << c.ago << " frames ago";
  }
  pass_test_reset();
  vk_exec_frame_log(nullptr, 0);
}

TEST_F(Policy, TheMemoAnswersARepeatedKeyWithoutTheRegistry) {
  struct {
    const char *memo;
    size_t want_asks;
  } cases[] = {{nullptr, 1}, {"1", 1}, {"0", 3}};
  for (const auto &c : cases) {
    if (c.memo)
      setenv("KZV_PIPE_MEMO", c.memo, 1);
    else
      unsetenv("KZV_PIPE_MEMO");
    prep_test_reset();
    r.waits.clear();
    r.ready_at = 0;
    key.prim = 77;
    for (int i = 0; i < 3; i++) {
      const VkPipeInfo *info = nullptr;
      int pending = -1;
      EXPECT_EQ(pipe_policy(&ex, &key, key.vs, key.fs, 100, &info, &pending), kPipe);
      EXPECT_EQ(info, &r.info);
      EXPECT_EQ(pending, 0);
    }
    EXPECT_EQ(r.waits.size(), c.want_asks) << (c.memo ? c.memo : "unset");
  }
}

// A background build swaps the optimised pipeline into the registry's record while other threads
// draw: a memo hit must not read that record, and a swap since the memo sends the draw back.
TEST_F(Policy, TheMemoKeepsItsPipelineUntilASwapAndThenAsksAgain) {
  const VkPipeline kOptimised = (VkPipeline)(uintptr_t)0x9393;
  setenv("KZV_PIPE_MEMO", "1", 1);
  prep_test_reset();
  key.prim = 79;
  const VkPipeInfo *info = nullptr;
  int pending = 0;
  ASSERT_EQ(pipe_policy(&ex, &key, key.vs, key.fs, 100, &info, &pending), kPipe);
  r.info.pipeline = kOptimised;  // the record changes without a swap being announced
  EXPECT_EQ(pipe_policy(&ex, &key, key.vs, key.fs, 100, &info, &pending), kPipe);
  EXPECT_EQ(r.waits.size(), 1u);
  vk_pipeline_swap_gen.fetch_add(1);
  EXPECT_EQ(pipe_policy(&ex, &key, key.vs, key.fs, 100, &info, &pending), kOptimised);
  EXPECT_EQ(pipe_policy(&ex, &key, key.vs, key.fs, 100, &info, &pending), kOptimised);
  EXPECT_EQ(r.waits.size(), 2u);
  EXPECT_EQ(info, &r.info);
}

TEST_F(Policy, APendingPipelineIsNotMemoised) {
  r.recent = 1;
  key.prim = 78;
  r.ready_at = r.now + 1000000000ull;
  for (int i = 0; i < 2; i++) {
    const VkPipeInfo *info = nullptr;
    int pending = 0;
    EXPECT_EQ(pipe_policy(&ex, &key, key.vs, key.fs, 100, &info, &pending), VK_NULL_HANDLE);
    EXPECT_EQ(pending, 1);
  }
  EXPECT_EQ(r.waits.size(), 2u);
}

TEST_F(Policy, ASpecialisedPipelineStillBuildingFallsBackToThePlainShaders) {
  GfxShader plain_vs{}, plain_fs{}, spec_vs{};
  for (int ready = 0; ready < 2; ready++) {
    prep_test_reset();
    r.spec_ready = ready;
    r.waits.clear();
    r.low_calls = 0;
    key.vs = &spec_vs;
    key.fs = &plain_fs;
    const VkPipeInfo *info = nullptr;
    int pending = -1;
    VkPipeline p = pipe_policy(&ex, &key, &plain_vs, &plain_fs, 100, &info, &pending);
    EXPECT_EQ(r.low_calls, 1);
    EXPECT_EQ(pending, 0);
    EXPECT_EQ(p, ready ? kSpecPipe : kPipe);
    EXPECT_EQ(key.vs, ready ? &spec_vs : &plain_vs);
    EXPECT_EQ(r.waits.size(), ready ? 0u : 1u);
  }
}

// ---- Lists of skipped programs ----

struct ListCase {
  const char *text;
  int n;
  std::vector<int> nibbles;
};

class SkipListParse : public ::testing::TestWithParam<ListCase> {};

TEST_P(SkipListParse, RunsOfHexDigits) {
  const ListCase &c = GetParam();
  SkipList l;
  EXPECT_EQ(skip_list_parse(c.text, &l), c.n);
  ASSERT_EQ(l.n, c.n);
  for (int i = 0; i < c.n; i++) EXPECT_EQ(l.nib[i], c.nibbles[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SkipListParse,
    ::testing::Values(ListCase{"", 0, {}}, ListCase{"  ,; xyz", 0, {}}, ListCase{"ab12", 1, {4}},
                      ListCase{"AB1,c; 7f3e9", 3, {3, 1, 5}},
                      ListCase{"0 1 2 3 4 5 6 7 8 9 a b c d e f 10", 16,
                               {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},  // the 17th is dropped
                      ListCase{"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef01 ff", 2,
                               {64, 2}}));  // a run of 66 digits keeps 64

TEST(SkipListMatch, PrefixesWithOddDigitCounts) {
  u8 key[32] = {0x1c, 0x7a, 0x76, 0x5b, 0x99};
  struct {
    const char *list;
    int want;
  } cases[] = {
      {"1c7a", 0},   {"1C7A76", 0},  {"1c7", 0},  {"1c8", -1},     {"1c7a7", 0},
      {"1c7a6", -1}, {"2 1c", 1},    {"1", 0},     {"0", -1},       {"1c7a765b99", 0},
      {"1c7a765b990", 0},  // the zero nibble of byte 5 matches
      {"1c7a765b991", -1}, {"ff ee 1c7a765b", 2},
  };
  for (const auto &c : cases) {
    SkipList l;
    skip_list_parse(c.list, &l);
    EXPECT_EQ(skip_list_match(&l, key), c.want) << c.list;
  }
  // The first 16 of 17 entries are kept: the 17th never matches.
  SkipList l;
  skip_list_parse("00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 1c", &l);
  EXPECT_EQ(skip_list_match(&l, key), -1);
  skip_list_parse("00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 1c 1c", &l);
  EXPECT_EQ(skip_list_match(&l, key), 15);
}

TEST(SkipListDraws, EntryByEntryVertexFirstLoggedOncePerEntry) {
  setenv("KZV_SKIP_PROGRAMS", "ffee, 1c7", 1);
  prep_test_reset();
  VkExecFrame frame{};
  VkExecFrame *saved = vk_exec_frame_cur;
  vk_exec_frame_cur = &frame;
  const u64 saved_frames = gfx_counters.frames;
  gfx_counters.frames = 500;
  static GfxShader a{}, b{}, c{};
  const u8 ka[3] = {0x1c, 0x7a, 0x76}, kb[3] = {0xff, 0xee, 0x01}, kc[3] = {0x1c, 0x80, 0x00};
  memcpy(a.key, ka, 3);
  memcpy(b.key, kb, 3);
  memcpy(c.key, kc, 3);
  VkExec ex{};
  testing::internal::CaptureStderr();
  const int r1 = prep_listed(&ex, &a, &b);  // entry 1 matches the fragment shader: it wins
  const int r2 = prep_listed(&ex, &a, &b);
  const int r3 = prep_listed(&ex, &a, nullptr);  // entry 2, the vertex shader
  const int r4 = prep_listed(&ex, &c, nullptr);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(r1 * 1000 + r2 * 100 + r3 * 10 + r4, 1110);
  EXPECT_EQ(frame.skip[VK_SKIP_LISTED], 3u);
  EXPECT_EQ(count_of(log, "vk_exec: draws with 2 listed programs are skipped (KZV_SKIP_PROGRAMS, a diagnosis)"), 1)
      << log;
  EXPECT_EQ(count_of(log, "vk_exec: frame 501: first draw skipped by KZV_SKIP_PROGRAMS entry 1 (fragment program)"), 1)
      << log;
  EXPECT_EQ(count_of(log, "vk_exec: frame 501: first draw skipped by KZV_SKIP_PROGRAMS entry 2 (vertex program)"), 1)
      << log;
  EXPECT_EQ(count_of(log, "first draw skipped"), 2) << log;
  unsetenv("KZV_SKIP_PROGRAMS");
  prep_test_reset();
  gfx_counters.frames = saved_frames;
  vk_exec_frame_cur = saved;
}

}  // namespace
