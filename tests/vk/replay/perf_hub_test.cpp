// The statistics hub through the back end: the present counts each frame on the game's thread,
// and the replay thread registers itself through the hook the hub fills.
#include "core/diag/perf_int.h"
#include "core/diag/prof.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/vk/replay/vk_backend.h"
#include "platform/plat_sys.h"
#include "tests/vk/replay/replay_world.h"

namespace {

int keep_cores(u64 *all, u64 *one) { return *all = *one = 0, 0; }
int no_affinity(u64) { return 1; }

class PerfHub : public ReplayWorld {
 protected:
  void SetUp() override {
    ReplayWorld::SetUp();
    perf_reset();
    perf_test_cpu(keep_cores, no_affinity);
    vk_perf_install();
  }
  void TearDown() override {
    ReplayWorld::TearDown();
    perf_test_cpu(nullptr, nullptr);
    perf_reset();
  }
};

struct ModeCase {
  const char *name;
  const char *async;
};
void PrintTo(const ModeCase &c, std::ostream *os) { *os << c.name; }

class PerfHubPresent : public PerfHub, public testing::WithParamInterface<ModeCase> {};

TEST_P(PerfHubPresent, EachPresentIsCountedOnTheGamesThread) {
  set_env("KZV_REPLAY_ASYNC", GetParam().async);
  vk_replay_async_test_reset();
  // The replay thread lives for the process: only the test that starts it sees it register.
  const int started_here = !vk_replay_thread_started();
  tex_t tex{};
  const u64 h = empty_stream();
  be->submit(&h, 1);
  be->present(&tex, nullptr, 1);
  EXPECT_EQ(perf_test_ft().frames, 0u) << "the first present opens the window";
  EXPECT_NE(perf_test_ft().t0, 0u);
  be->present(&tex, nullptr, 2);
  be->present(&tex, nullptr, 3);
  be->finish();
  EXPECT_EQ(perf_test_ft().frames, 2u);
  EXPECT_EQ(__atomic_load_n(&prof_render_tid, __ATOMIC_RELAXED), plat_thread_id());
  const u32 replay = __atomic_load_n(&prof_replay_tid, __ATOMIC_RELAXED);
  if (vk_be_replay_async() && started_here) {
    EXPECT_NE(replay, 0u) << "the replay thread registered through the hook";
    EXPECT_NE(replay, plat_thread_id());
  }
}
INSTANTIATE_TEST_SUITE_P(Replay, PerfHubPresent,
                         testing::Values(ModeCase{"OnItsOwnThread", "1"}, ModeCase{"OnTheGamesThread", "0"}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
