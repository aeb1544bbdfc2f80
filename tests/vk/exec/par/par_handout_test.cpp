// Handing chunks out to the recording threads, with recording replaced by a note of which thread
// took which chunk: the order setting, a late worker of a finished job, real workers taking one
// job; and when vk_exec_par lets a submission go parallel at all (warm-up, "ab", diagnostics,
// fewer than two chunks).
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "core/base/cfg.h"
#include "tests/support/child.h"
#include "tests/vk/exec/par/par_world.h"

namespace {

using namespace par_world;

std::mutex taken_m;
std::vector<int> taken;

void note_record(int k, int, int) {
  std::lock_guard<std::mutex> g(taken_m);
  taken.push_back(k);
}

// Starts a job of n chunks of generation gen + 1 without sending anything; its generation.
u32 start_job(int n) NO_THREAD_SAFETY_ANALYSIS {
  P.nch = n;
  P.sent = n;  // nothing for the replay thread to send: recording is all that is looked at
  par_hand_out_order();
  plat_mutex_lock(&P.lock);
  for (int i = 0; i < n; i++) P.ready[i] = 0;
  const u32 gen = ++P.gen;
  P.next.store(par_job_word(gen, n));
  plat_cond_broadcast(&P.work);
  plat_mutex_unlock(&P.lock);
  return gen;
}

int ready_count(void) NO_THREAD_SAFETY_ANALYSIS {
  plat_mutex_lock(&P.lock);
  int n = 0;
  for (int i = 0; i < P.nch; i++) n += P.ready[i];
  plat_mutex_unlock(&P.lock);
  return n;
}

class ParHandOut : public ::testing::Test {
 protected:
  Env env;
  void SetUp() override {
    taken.clear();
    par_record_hook = note_record;
  }
  void TearDown() override { par_record_hook = nullptr; }
  void settings(const char *order) {
    env.set("KZV_REPLAY_PAR", "0");
    env.set("KZV_REPLAY_PAR_THREADS", "0");  // workers an earlier test started stay idle
    env.set("KZV_REPLAY_PAR_ORDER", order);
    par_settings_forget();
    par_setup();
  }
};

struct OrderCase {
  const char *name;
  const char *order;
  int nch;
  std::vector<int> want;
};

const OrderCase kOrders[] = {
    {"InOrder", "", 4, {0, 1, 2, 3}},
    {"Reversed", "reverse", 4, {3, 2, 1, 0}},
    {"ListedFirstThenTheRestInOrder", "2,0", 4, {2, 0, 1, 3}},
    {"EntriesPastTheChunksLeftOut", "5,1", 3, {1, 0, 2}},
    // Naming a chunk twice would leave one unrecorded and the replay thread waiting for it.
    {"ChunkNamedTwiceIgnoresTheList", "1,1", 3, {0, 1, 2}},
    {"ChunkNamedTwiceLaterInTheList", "2,0,2", 4, {0, 1, 2, 3}},
};

class ParHandOutOrder : public ParHandOut, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(ParHandOutOrder, TheReplayThreadAloneRecordsEveryChunkOnce) {
  const OrderCase &c = GetParam();
  settings(c.order);
  const u32 gen = start_job(c.nch);
  par_take_chunks(0, gen);
  EXPECT_EQ(taken, c.want);
  EXPECT_EQ(ready_count(), c.nch);
}

INSTANTIATE_TEST_SUITE_P(Par, ParHandOutOrder, ::testing::ValuesIn(kOrders),
                         [](const ::testing::TestParamInfo<OrderCase> &i) { return std::string(i.param.name); });

TEST_F(ParHandOut, LateWorkerOfAFinishedJobTakesNothing) {
  settings("");
  const u32 old = start_job(3);
  par_take_chunks(0, old);
  const u32 gen = start_job(5);
  ASSERT_NE(gen, old);
  taken.clear();
  const u64 next = P.next.load();
  par_take_chunks(2, old);
  EXPECT_TRUE(taken.empty());
  EXPECT_EQ(P.next.load(), next);
  EXPECT_EQ(ready_count(), 0);
  par_take_chunks(0, gen);
  EXPECT_EQ(taken, (std::vector<int>{0, 1, 2, 3, 4}));
}

// All indices of a job taken, the replay thread plans the next job (more chunks) before it
// publishes it: a worker still on the first job must not take an index of the new plan.
TEST_F(ParHandOut, LateWorkerDoesNotTakeFromTheNextPlan) NO_THREAD_SAFETY_ANALYSIS {
  settings("");
  const u32 old = start_job(3);
  par_take_chunks(0, old);
  ASSERT_EQ(taken, (std::vector<int>{0, 1, 2}));
  P.nch = 5;
  par_hand_out_order();
  plat_mutex_lock(&P.lock);
  P.ready[3] = P.ready[4] = 0;
  plat_mutex_unlock(&P.lock);
  taken.clear();
  par_take_chunks(2, old);
  EXPECT_TRUE(taken.empty()) << "the late worker recorded chunk " << taken[0] << " of the unpublished plan";
  plat_mutex_lock(&P.lock);
  EXPECT_EQ(P.ready[3] + P.ready[4], 0);
  plat_mutex_unlock(&P.lock);
}

TEST_F(ParHandOut, WorkersAndTheReplayThreadShareAJobEachChunkOnce) {
  env.set("KZV_REPLAY_PAR", "1");
  env.set("KZV_REPLAY_PAR_THREADS", "4");
  env.set("KZV_REPLAY_PAR_ORDER", "");
  par_settings_forget();
  par_setup();
  for (int round = 0; round < 20; round++) {
    taken.clear();
    const u32 gen = start_job(PAR_MAX_CHUNKS);
    par_take_chunks(0, gen);
    // The replay thread stops when no index is left; workers may still be recording theirs.
    for (int spins = 0; ready_count() < PAR_MAX_CHUNKS && spins < 1000000; spins++) plat_yield();
    ASSERT_EQ(ready_count(), PAR_MAX_CHUNKS);
    std::vector<int> sorted;
    {
      std::lock_guard<std::mutex> g(taken_m);
      sorted = taken;
    }
    std::sort(sorted.begin(), sorted.end());
    std::vector<int> all(PAR_MAX_CHUNKS);
    for (int i = 0; i < PAR_MAX_CHUNKS; i++) all[i] = i;
    ASSERT_EQ(sorted, all) << "round " << round;
  }
  // Later tests see the workers idle: settings with no workers.
  env.set("KZV_REPLAY_PAR_THREADS", "0");
  par_settings_forget();
  par_setup();
}

// When a submission may go parallel: with these settings, after `calls` submissions of one
// chunk each, how many were refused for having fewer than two chunks (the others never got to
// the walk).
struct GateCase {
  const char *name;
  const char *par, *warm;
  int diag;
  int calls;
  u64 few;
};

const GateCase kGates[] = {
    {"Off", "0", "0", 0, 3, 0},
    {"OnWithoutWarmUp", "1", "0", 0, 3, 3},
    {"FirstSubmissionsStaySerial", "1", "2", 0, 5, 3},
    {"NotWhileOpsAreTimed", "1", "0", 1, 3, 0},
    {"AbOutsideTheBBlocks", "ab", "0", 0, 3, 0},
};

class ParGate : public ::testing::TestWithParam<GateCase> {};

TEST_P(ParGate, CountsOnlyTheSubmissionsThatReachedTheWalk) {
  const GateCase &c = GetParam();
  Env env;
  env.set("KZV_REPLAY_PAR", c.par);
  env.set("KZV_REPLAY_PAR_WARM", c.warm);
  env.set("KZV_REPLAY_PAR_THREADS", "0");
  par_settings_forget();
  P.subs = 0;
  P.n_serial[WHY_FEW] = 0;
  BigStream s;
  s.begin();
  draws(s, 6);
  s.end();
  const u64 h = s.handle();
  VkExec ex{};
  for (int i = 0; i < c.calls; i++) EXPECT_EQ(vk_exec_par(&ex, &h, 1, c.diag), 0);
  EXPECT_EQ(P.n_serial[WHY_FEW], c.few);
  EXPECT_EQ(P.subs, (u64)c.calls);
}

INSTANTIATE_TEST_SUITE_P(Par, ParGate, ::testing::ValuesIn(kGates),
                         [](const ::testing::TestParamInfo<GateCase> &i) { return std::string(i.param.name); });

i64 in_a_b_block(void) { return 1500000; }  // 1.5 s: the second block of 1 s, a B block
i64 in_an_a_block(void) { return 3500000; }

// The A/B clock is read once per process: each side in a child of its own.
TEST(ParGateAb, OnlyTheBBlocksGoToTheWalk) {
  for (int b = 0; b < 2; b++) {
    ChildResult r = run_in_child([b] {
      setenv("KZV_AB", "1", 1);
      setenv("KZV_REPLAY_PAR", "ab", 1);
      setenv("KZV_REPLAY_PAR_WARM", "0", 1);
      setenv("KZV_REPLAY_PAR_THREADS", "0", 1);
      cfg_set_world_clock(b ? in_a_b_block : in_an_a_block);
      par_settings_forget();
      P.n_serial[WHY_FEW] = 0;
      BigStream s;
      s.begin();
      draws(s, 6);
      s.end();
      const u64 h = s.handle();
      VkExec ex{};
      vk_exec_par(&ex, &h, 1, 0);
      printf("few %llu\n", (unsigned long long)P.n_serial[WHY_FEW]);
      fflush(stdout);
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find(b ? "few 1" : "few 0"), std::string::npos) << (b ? "B block: " : "A block: ") << r.output;
  }
}

}  // namespace
