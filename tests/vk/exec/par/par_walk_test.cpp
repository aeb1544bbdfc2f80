// The walk that cuts a submission into chunks, on op streams over fake textures (no device): the
// chunk sizes it aims at, SET_RT that repeats the targets, the depth image rule and layered depth
// clears, the 64-chunk limit, and what keeps a submission serial.
#include <gtest/gtest.h>

#include <functional>

#include "tests/support/fatal_case.h"
#include "tests/vk/exec/par/par_world.h"

namespace {

using namespace par_world;

VkImage fake_image(const tex_t *t, u32 *layers) {
  auto it = tex->image.find(t);
  if (it == tex->image.end()) {
    *layers = 0;
    return nullptr;
  }
  *layers = it->second.second;
  return it->second.first;
}

constexpr int kD = 8, kE = 9, kL = 10;  // depth textures: two plain images and one of 6 layers

class ParWalk : public ::testing::Test {
 protected:
  Textures t;
  VkExec ex{};
  VkImage (*saved)(const tex_t *, u32 *) = nullptr;

  void SetUp() override {
    tex = &t;
    t.set(kD, 0xD0);
    t.set(kE, 0xE0);
    t.set(kL, 0xD6, 6);
    saved = par_depth_image;
    par_depth_image = fake_image;
    plan_defaults();
    ex.barrier_at = ex.last_dispatch = ex.clear_run_at = -1;
    for (u64 &n : P.n_serial) n = 0;
    P.n_inpass = 0;
  }
  void TearDown() override {
    par_depth_image = saved;
    tex = nullptr;
  }
  // Plans s; the plan's answer.
  int plan(const ExecStream &s) {
    const u64 h = s.handle();
    return par_plan(&ex, &h, 1, P.chunk_draws);
  }
};

struct SizeCase {
  const char *name;
  int first, C, inpass;
  std::function<void(ExecStream &)> build;
  std::vector<int> want;  // drawing ops per chunk
};

const SizeCase kSizes[] = {
    {"FirstChunkSmallThenDoublingUpToC", 64, 384, 1, [](ExecStream &s) { passes(s, 125, 16); },
     {64, 128, 256, 384, 384, 384, 384, 16}},
    {"EveryChunkOfSizeCWithoutAFirstSize", 0, 100, 1, [](ExecStream &s) { passes(s, 30, 16); },
     {112, 112, 112, 112, 32}},
    {"InsideALongPassAtTwiceTheSize", 64, 384, 1,
     [](ExecStream &s) {
       target(s, 1);
       draws(s, 1000);
     },
     {128, 256, 512, 104}},
    {"NoCutInsideAPassWhenThoseCutsAreOff", 64, 384, 0,
     [](ExecStream &s) {
       target(s, 1);
       draws(s, 1000);
     },
     {1000}},
    {"AtMost64ChunksTheLastTakesTheRest", 0, 1, 1,
     [](ExecStream &s) {
       target(s, 1);
       draws(s, 200);
     },
     [] {
       std::vector<int> v(63, 2);
       v.push_back(200 - 126);
       return v;
     }()},
    // The second SET_RT names the same targets: no cut there, the cut comes at the next pass.
    {"SameTargetsAgainDoNotCut", 64, 384, 0,
     [](ExecStream &s) {
       target(s, 1);
       draws(s, 100);
       target(s, 1);
       draws(s, 30);
       target(s, 2);
       draws(s, 10);
     },
     {130, 10}},
};

class ParWalkSizes : public ParWalk, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(ParWalkSizes, CutsWhereTheSizeRulesSay) {
  const SizeCase &c = GetParam();
  P.first_draws = c.first;
  P.chunk_draws = c.C;
  P.inpass = c.inpass;
  BigStream s;
  s.begin();
  c.build(s);
  s.end();
  ASSERT_EQ(plan(s), 1);
  EXPECT_EQ(chunk_draws(s), c.want);
  int total = 0;
  for (int n : c.want) total += n;
  EXPECT_EQ(P.plan_draws, total);
}

INSTANTIATE_TEST_SUITE_P(Walk, ParWalkSizes, ::testing::ValuesIn(kSizes),
                         [](const ::testing::TestParamInfo<SizeCase> &i) { return std::string(i.param.name); });

TEST_F(ParWalk, InPassCutsAreCountedAndEachChunkBeginsAfterItsDraw) {
  BigStream s;
  s.begin();
  target(s, 1);
  draws(s, 300);
  s.end();
  ASSERT_EQ(plan(s), 1);
  ASSERT_EQ(P.nch, 2);
  EXPECT_EQ(P.n_inpass, 1u);
  // Op 0 is SET_RT, ops 1 to 128 the first chunk's draws.
  EXPECT_EQ(P.ch[1].op0, 129u);
  EXPECT_EQ(P.ch[1].pos.h->op, (u32)OP_DRAW);
}

struct DepthCase {
  const char *name;
  int depth_off;
  std::function<void(ExecStream &)> build;
  std::vector<int> want;
  int last_dimg0;  // dimg0 of the last chunk
};

void two_passes(ExecStream &s, int d1, int d2) {
  target(s, 1, d1);
  draws(s, 70);
  target(s, 2, d2);
  draws(s, 50);
}

// Six per-layer clears of the layered depth image, the first followed by 100 draws and a pass
// without depth, then a pass of 10 draws.
void layered(ExecStream &s) {
  target(s, 1, kL, 0);
  s.put<p_clear_ds>(OP_CLEAR_DS)->depth_mask = 1;
  draws(s, 100);
  target(s, 3);
  draws(s, 100);
  for (int l = 1; l < 6; l++) {
    target(s, 1, kL, l);
    s.put<p_clear_ds>(OP_CLEAR_DS)->depth_mask = 1;
  }
  target(s, 4);
  draws(s, 10);
}

void layered_long_pass(ExecStream &s) {
  target(s, 1, kL, 0);
  s.put<p_clear_ds>(OP_CLEAR_DS)->depth_mask = 1;
  draws(s, 300);
}

const DepthCase kDepth[] = {
    {"SameDepthImageIsNotSplit", 0, [](ExecStream &s) { two_passes(s, kD, kD); }, {120}, 0},
    {"SameDepthImageSplitWithTheRuleOff", 1, [](ExecStream &s) { two_passes(s, kD, kD); }, {70, 50}, -1},
    {"OtherDepthImageIsSplit", 0, [](ExecStream &s) { two_passes(s, kD, kE); }, {70, 50}, 1},
    {"PassWithoutDepthIsSplit", 0, [](ExecStream &s) { two_passes(s, kD, -1); }, {70, 50}, 1},
    {"NoCutUntilEveryLayerIsCleared", 0, layered, {200, 10}, 1},
    {"LayeredClearsDoNotHoldCutsWithTheRuleOff", 1, layered, {100, 110}, -1},
    {"NoCutInsideAPassWhileLayersAreStillToClear", 0, layered_long_pass, {300}, 0},
    {"InPassCutWithTheRuleOff", 1, layered_long_pass, {128, 172}, -1},
};

class ParWalkDepth : public ParWalk, public ::testing::WithParamInterface<DepthCase> {};

TEST_P(ParWalkDepth, CutsOnlyWhereNoDepthWorkIsShared) {
  const DepthCase &c = GetParam();
  P.depth_off = c.depth_off;
  BigStream s;
  s.begin();
  c.build(s);
  s.end();
  ASSERT_EQ(plan(s), 1);
  EXPECT_EQ(chunk_draws(s), c.want);
  EXPECT_EQ(P.ch[0].dimg0, 0);
  EXPECT_EQ(P.ch[P.nch - 1].dimg0, c.last_dimg0);
}

INSTANTIATE_TEST_SUITE_P(Walk, ParWalkDepth, ::testing::ValuesIn(kDepth),
                         [](const ::testing::TestParamInfo<DepthCase> &i) { return std::string(i.param.name); });

struct SerialCase {
  const char *name;
  u32 op;
  u64 type;
  int why;  // -1: the walk goes on
};

const SerialCase kSerial[] = {
    {"SamplesPassedReport", OP_REPORT_COUNTER, 1, WHY_REPORT},
    {"TimestampReport", OP_REPORT_COUNTER, 0, -1},
    {"SamplesPassedReset", OP_RESET_COUNTER, 1, WHY_RESET},
    {"OtherCounterReset", OP_RESET_COUNTER, 2, -1},
    {"QueueChange", OP_QUEUE, 0, WHY_QUEUE},
};

class ParWalkSerial : public ParWalk, public ::testing::WithParamInterface<SerialCase> {};

TEST_P(ParWalkSerial, StaysSerialAndCountsItsReason) {
  const SerialCase &c = GetParam();
  BigStream s;
  s.begin();
  passes(s, 20, 16);
  if (c.op == OP_REPORT_COUNTER)
    *s.put<p_report_counter>(c.op) = {c.type, 0x1000};
  else if (c.op == OP_RESET_COUNTER)
    s.put<p_reset_counter>(c.op)->type = c.type;
  else
    s.put<p_queue>(c.op);
  passes(s, 20, 16);
  s.end();
  const int got = plan(s);
  for (int w = 0; w < WHY_N; w++) EXPECT_EQ(P.n_serial[w], w == c.why ? 1u : 0u) << "reason " << w;
  EXPECT_EQ(got, c.why < 0 ? 1 : 0);
  if (c.why < 0) EXPECT_EQ(P.plan_draws, 640);
}

INSTANTIATE_TEST_SUITE_P(Walk, ParWalkSerial, ::testing::ValuesIn(kSerial),
                         [](const ::testing::TestParamInfo<SerialCase> &i) { return std::string(i.param.name); });

TEST_F(ParWalk, ChunksFollowCallsAndJumpsAndRecordTheirUpdates) {
  // Three passes in a called stream between two passes of the caller, reached through a jump.
  BigStream a, b, c;
  b.begin();
  passes(b, 3, 40, 3, 4);
  b.put<p_update_ub>(OP_UPDATE_UB, 16)->size = 0;
  b.end();
  c.begin();
  passes(c, 1, 40, 5, 5);
  c.end();
  a.begin();
  passes(a, 1, 40);
  a.to(OP_CALL, b.head());
  a.to(OP_JUMP, c.head());
  ASSERT_EQ(plan(a), 1);
  // 40 draws, then 120 in the call (cut at its second pass: 80 >= 64), then the jump's pass.
  ASSERT_EQ(P.nch, 2);
  EXPECT_EQ(P.ch[1].pos.depth, 1);
  EXPECT_EQ(P.ch[1].pos.ret[0]->op, (u32)OP_JUMP);
  EXPECT_EQ(P.plan_draws, 200);
  EXPECT_EQ(P.nupd, 1);
  EXPECT_EQ(P.ch[1].upd0, 0);
}

// Records the walk must refuse exactly as the serial walk does, before it reads their payloads.
class ParWalkFatal : public FatalCases {};

void plan_alone(const ExecStream &s) {
  const u64 h = s.handle();
  VkExec ex{};
  plan_defaults();
  par_plan(&ex, &h, 1, 384);
}

const FatalCase kWalkFatal[] = {
    {"TargetsRecordShorterThanItsPayload",
     [] {
       static ExecStream s;
       s.begin();
       s.raw(OP_SET_RT, 16);
       s.end();
       plan_alone(s);
     },
     "vk: corrupt command record at"},
    {"ClearRecordShorterThanItsPayload",
     [] {
       static ExecStream s;
       s.begin();
       s.raw(OP_CLEAR_DS, 8);
       s.end();
       plan_alone(s);
     },
     "vk: corrupt command record at"},
    {"UnknownOp",
     [] {
       static ExecStream s;
       s.begin();
       s.raw(60, 8);
       s.end();
       plan_alone(s);
     },
     "op 60 size 8"},
    {"JumpToNothing",
     [] {
       static ExecStream s;
       s.begin();
       s.to(OP_JUMP, nullptr);
       plan_alone(s);
     },
     "vk: corrupt command record at"},
    {"CallsNestedTooDeep",
     [] {
       static ExecStream s[10];
       for (int i = 9; i >= 0; i--) {
         s[i].begin();
         if (i < 9) s[i].to(OP_CALL, s[i + 1].head());
         s[i].end();
       }
       plan_alone(s[0]);
     },
     "vk: command buffer calls nested deeper than 8"},
};

INSTANTIATE_TEST_SUITE_P(Walk, ParWalkFatal, ::testing::ValuesIn(kWalkFatal), fatal_case_name);

TEST_P(ParWalkFatal, EndsTheProcess) { expect_fatal(GetParam()); }

}  // namespace
