// How many workers start, and many drawing threads meeting them.
#include <random>

#include "tests/pipe/async/async_world.h"

namespace {

using AsyncWorkers = AsyncTest;

// A machine, a setting and the worker count they must give.
struct CountCase {
  int cpus;
  float mem_mib;        // 0: unknown
  const char *workers;  // KZV_PIPE_WORKERS, null for unset
  int want;
};

void PrintTo(const CountCase &c, std::ostream *os) {
  *os << c.cpus << " processors, " << c.mem_mib << " MiB, workers " << (c.workers ? c.workers : "unset");
}

// The hooks take no arguments, so the current case reaches them through this global. It must be
// filled before anything asks for the worker count.
CountCase g_count;
int case_cpus(void) { return g_count.cpus; }
float case_mem(void) { return g_count.mem_mib; }

class AsyncWorkerCount : public AsyncTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(AsyncWorkerCount, FollowsTheMachineAndTheSetting) {
  g_count = GetParam();
  set_env("KZV_PIPE_WORKERS", g_count.workers);
  async_hooks.cpu_count = case_cpus;
  async_hooks.mem_total_mib = case_mem;
  // Asks the rule directly; no lookup is made, so no worker is needed to check the number.
  EXPECT_EQ(workers_wanted(), g_count.want);
}

// Without a usable setting the count is a quarter of the processors, kept between 2 and 4: 12 give
// 3, 4 give 1 and are raised to 2, 32 give 8 and are cut to 4. Little memory overrides this: 8
// processors get one worker with 8192 MiB but two with 16384.
INSTANTIATE_TEST_SUITE_P(
    Machines, AsyncWorkerCount,
    ::testing::Values(CountCase{8, 8192, nullptr, 1},                                 // little memory: one worker
                      CountCase{8, 16384, nullptr, 2},                                // 8 processors: 8 / 4
                      CountCase{4, 65536, nullptr, 2},                                // few processors: 2
                      CountCase{1, 65536, nullptr, 2}, CountCase{12, 0, nullptr, 3},  // memory unknown: by processors
                      CountCase{32, 65536, nullptr, 4},                               // at most 4
                      CountCase{8, 8192, "9", 4},                                     // the setting, at most 4
                      CountCase{8, 8192, "3", 3},                                 // the setting beats the memory rule
                      CountCase{64, 65536, "1", 1}, CountCase{8, 16384, "0", 2},  // not a positive number: ignored
                      CountCase{8, 16384, "-2", 2}, CountCase{8, 16384, "two", 2}, CountCase{8, 8192, "", 1}));

// Holds the same values as CountCase but in another order, with the setting first; brace lists for
// the two cannot be swapped.
struct StartCase {
  const char *workers;
  int cpus;
  float mem_mib;
  int want;
};

void PrintTo(const StartCase &c, std::ostream *os) {
  *os << c.cpus << " processors, " << c.mem_mib << " MiB, workers " << (c.workers ? c.workers : "unset");
}

class AsyncWorkerStart : public AsyncTest, public ::testing::WithParamInterface<StartCase> {};

// The first asynchronous miss starts the workers; they build the queued jobs.
TEST_P(AsyncWorkerStart, FirstMissStartsThem) {
  const StartCase &c = GetParam();
  // Reordered to suit CountCase: processors, memory, setting, count.
  g_count = {c.cpus, c.mem_mib, c.workers, c.want};
  set_env("KZV_PIPE_WORKERS", c.workers);
  async_hooks.cpu_count = case_cpus;
  async_hooks.mem_total_mib = case_mem;
  // One held build per worker: each must be taken by a worker of its own.
  std::vector<GfxShader *> vs;
  for (int i = 0; i < c.want; i++) vs.push_back(async_shader(0));
  // The holds are set before the first lookup. Otherwise a worker could finish one build and take
  // the next, and fewer workers than expected would show up.
  for (GfxShader *s : vs) fake_builds.hold.insert(s);
  testing::internal::CaptureStderr();
  int pending = 0;
  for (GfxShader *s : vs) {
    VkPipeState st = state(s);
    vk_pipeline_graphics_async(&st, nullptr, &pending, 0);
  }
  // Once every build has started, each worker is held in one, so the counts below stand still.
  for (GfxShader *s : vs) ASSERT_TRUE(fake_builds.wait_started(s));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("vk_pipeline: " + std::to_string(c.want) + " background graphics pipeline workers\n"),
            std::string::npos)
      << log;
  int inflight = 0, building = 0;
  vk_pipeline_async_busy(&inflight, &building);
  EXPECT_EQ(inflight, c.want);
  // As many builds running as jobs in flight means that none is left in a queue.
  EXPECT_EQ(building, c.want);
  plat_mutex_lock(&g_pipe.lock);
  EXPECT_EQ(g_async.threads, c.want);
  plat_mutex_unlock(&g_pipe.lock);
  std::lock_guard<std::mutex> g(fake_builds.m);
  // The set keeps each thread id once, so this size means that no worker took two of the builds.
  EXPECT_EQ(fake_builds.threads.size(), (size_t)c.want);
}

// The first case has the setting cut from 9 to 4 on a machine whose memory alone would allow one
// worker; the second leaves that memory rule in force.
INSTANTIATE_TEST_SUITE_P(Machines, AsyncWorkerStart,
                         ::testing::Values(StartCase{"9", 8, 8192, 4}, StartCase{nullptr, 8, 8192, 1}));

struct LowRuleCase {
  const char *wait;  // KZV_PIPE_WAIT
  bool third_low;    // the third worker takes low work too
};

void PrintTo(const LowRuleCase &c, std::ostream *os) { *os << "KZV_PIPE_WAIT " << c.wait; }

class AsyncLowRule : public AsyncTest, public ::testing::WithParamInterface<LowRuleCase> {};

// With three workers and library jobs on, one worker stays free of low work for library and
// normal jobs; without library jobs every worker may build low jobs.
TEST_P(AsyncLowRule, KeepsAWorkerForUrgentWork) {
  set_env("KZV_PIPE_WORKERS", "3");
  set_env("KZV_PIPE_WAIT", GetParam().wait);
  vk_pipeline_async_enable();
  // As many low jobs as workers, so a third low build starts exactly when no worker is kept back.
  GfxShader *low[3] = {async_shader(0), async_shader(0), async_shader(0)};
  GfxShader *normal = async_shader(0);
  for (GfxShader *s : low) fake_builds.hold.insert(s);
  fake_builds.hold.insert(normal);
  int pending = 0;
  for (GfxShader *s : low) {
    VkPipeState st = state(s);
    vk_pipeline_graphics_async_low(&st, nullptr, &pending);
  }
  // Two low builds start under either setting; the cases differ only in what the third worker
  // does.
  ASSERT_TRUE(fake_builds.wait_builds(2));
  if (GetParam().third_low) {
    EXPECT_TRUE(fake_builds.wait_builds(3));
    return;
  }
  VkPipeState sn = state(normal);
  // Two workers are held in low builds, so this job can start only on the one that refused the
  // third low job.
  vk_pipeline_graphics_async(&sn, nullptr, &pending, 0);
  ASSERT_TRUE(fake_builds.wait_started(normal)) << "no worker was left for a normal job";
  // Which low job is left over depends on how the workers' starts fell between the lookups, so it
  // is searched for by its missing build.
  GfxShader *waiting = nullptr;
  for (GfxShader *s : low)
    if (!fake_builds.count(s)) waiting = s;
  ASSERT_NE(waiting, nullptr);
  Pipe *pw = entry(state(waiting));
  ASSERT_NE(pw, nullptr);
  plat_mutex_lock(&g_pipe.lock);
  EXPECT_EQ(g_async.low_running, 2);
  // Front and tail are the same job: the third low one is still queued, and alone there.
  EXPECT_EQ(g_async.low, pw->job);
  EXPECT_EQ(g_async.low_tail, pw->job);
  plat_mutex_unlock(&g_pipe.lock);
}

INSTANTIATE_TEST_SUITE_P(Waits, AsyncLowRule,
                         ::testing::Values(LowRuleCase{"default", false}, LowRuleCase{"draw", true}));

// A draw that needs a low job a worker is already building gives that worker its normal
// priority back.
TEST_F(AsyncWorkers, ADrawRestoresTheWorkerOfItsLowJob) {
  set_env("KZV_PIPE_WORKERS", "1");
  GfxShader *vs = async_shader(0);
  fake_builds.hold.insert(vs);
  VkPipeState s = state(vs);
  int pending = 0;
  vk_pipeline_graphics_async_low(&s, nullptr, &pending);
  // The job must already be with the worker. While still queued it would be moved to the normal
  // queue instead, and no worker's priority would be involved.
  ASSERT_TRUE(fake_builds.wait_started(vs));
  Pipe *p = entry(s);
  ASSERT_NE(p, nullptr);
  plat_mutex_lock(&g_pipe.lock);
  EXPECT_EQ(g_async.prio_low[0], 1);
  EXPECT_EQ(g_async.low_running, 1);
  // The only worker has index 0, which is also the index into prio_low.
  EXPECT_EQ(p->job->worker, 0);
  plat_mutex_unlock(&g_pipe.lock);
  // The held build cannot finish, so the draw still gets a pending answer; what changes is the
  // job's rank and the worker's priority.
  EXPECT_EQ(vk_pipeline_graphics_async(&s, nullptr, &pending, 0), VK_NULL_HANDLE);
  EXPECT_EQ(pending, 1);
  plat_mutex_lock(&g_pipe.lock);
  EXPECT_EQ(g_async.prio_low[0], 0);
  EXPECT_EQ(p->job->low, 0);
  EXPECT_EQ(p->job->demanded, 1);
  plat_mutex_unlock(&g_pipe.lock);
  fake_builds.release(vs);
  workers_drain();
  plat_mutex_lock(&g_pipe.lock);
  // The job began as low and lost that flag during the build, yet the count of running low jobs
  // must still come back to 0.
  EXPECT_EQ(g_async.low_running, 0);
  EXPECT_TRUE(is_fake(p->info.pipeline));
  plat_mutex_unlock(&g_pipe.lock);
}

// Drawing threads look up many states at once, waiting or not, normal or low, while builds
// succeed and fail; afterwards every state was built at most once and every answer agreed
// with its entry.
TEST_F(AsyncWorkers, ManyDrawsMeetTheWorkers) {
  // Some lookups below wait up to 2 ms, and such a wait needs a clock that moves by itself.
  async_hooks.now_ms = real_clock_;
  static std::atomic<int> background;
  background = 0;
  vk_pipe_hooks.perf_count = [](int which) {
    if (which == PIPE_PERF_BG_BUILT) background++;
  };
  set_env("KZV_PIPE_WORKERS", "4");
  // Stretches each fake build by 200 microseconds, so that lookups also meet builds that are still
  // running.
  fake_builds.sleep_us = 200;
  constexpr int kStates = 48, kThreads = 8, kLookups = 300;
  std::vector<VkPipeState> states;
  for (int i = 0; i < kStates; i++) {
    GfxShader *vs = async_shader(0);
    // States 1, 5, 9 and so on up to 45 fail, 12 of the 48. The set is filled before the drawing
    // threads exist.
    if (i % 4 == 1) fake_builds.fail.insert(vs);
    states.push_back(state(vs, i % 2 ? async_shader(4) : nullptr));
  }
  std::atomic<int> bad{0};
  std::vector<std::thread> draws;
  for (int t = 0; t < kThreads; t++)
    draws.emplace_back([&, t] {
      // A fixed seed per thread, 1 for the first and 7920 for the second, repeats the same choice
      // of lookups in every run; only their interleaving varies.
      std::mt19937 rng(t * 7919 + 1);
      for (int n = 0; n < kLookups; n++) {
        const VkPipeState &s = states[rng() % kStates];
        const VkPipeInfo *info = nullptr;
        int pending = -1;
        VkPipeline p;
        // A quarter of the lookups are low, a quarter wait up to 2 ms, and the remaining half do
        // not wait.
        switch (rng() % 4) {
          case 0:
            p = vk_pipeline_graphics_async_low(&s, &info, &pending);
            break;
          case 1:
            p = vk_pipeline_graphics_async(&s, &info, &pending, 2);
            break;
          default:
            p = vk_pipeline_graphics_async(&s, &info, &pending, 0);
            break;
        }
        // Two answers are valid: pending with neither pipeline nor info, or settled with info that
        // agrees with the returned handle, which is null for a failed build. A pending left at -1
        // counts as bad.
        bool ok = pending == 1 ? (p == VK_NULL_HANDLE && info == nullptr)
                               : (pending == 0 && info != nullptr && info->pipeline == p);
        if (!ok) bad++;
      }
    });
  for (std::thread &t : draws) t.join();
  workers_drain();
  EXPECT_EQ(bad.load(), 0);
  int inflight = -1, building = -1;
  vk_pipeline_async_busy(&inflight, &building);
  EXPECT_EQ(inflight, 0);
  plat_mutex_lock(&g_pipe.lock);
  EXPECT_EQ(g_async.head, nullptr);
  EXPECT_EQ(g_async.low, nullptr);
  EXPECT_EQ(g_async.low_running, 0);
  plat_mutex_unlock(&g_pipe.lock);
  int built = 0;
  for (const VkPipeState &s : states) {
    int calls = fake_builds.count(s.vs);
    // Zero builds is allowed: the drain drops low jobs still queued, and their entries end without
    // a pipeline.
    EXPECT_LE(calls, 1);
    Pipe *p = entry(s);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->building, 0);
    bool fails = fake_builds.fail.count(s.vs) != 0;
    EXPECT_EQ(p->info.pipeline != VK_NULL_HANDLE, calls == 1 && !fails);
    built += p->info.pipeline != VK_NULL_HANDLE;
  }
  // Without this, the comparison below would also pass with nothing built, as 0 equals 0.
  EXPECT_GT(built, 0);
  EXPECT_EQ(background.load(), built);
}

}  // namespace
