// Draw-time lookups: built on the drawing thread or by workers, queued low or raised, waited
// for, given up on, failed.
#include <regex>

#include "tests/pipe/async/async_world.h"

namespace {

using AsyncLookup = AsyncTest;

// One value of the setting and the kind of build it must lead to. "yes" stands beside "1" in the
// cases, so a synchronous build does not hang on the digit alone.
struct SyncCase {
  const char *value;  // KZV_PIPE_SYNC, null for unset
  bool sync;
};

// GoogleTest calls this to name the case in its output. The null test has to come first, since
// building a std::string from a null pointer is undefined.
void PrintTo(const SyncCase &c, std::ostream *os) {
  *os << "KZV_PIPE_SYNC " << (c.value ? "\"" + std::string(c.value) + "\"" : "unset");
}

class AsyncSyncSetting : public AsyncTest, public ::testing::WithParamInterface<SyncCase> {};

// Runs one miss under the setting and checks who built it. A synchronous miss answers with the
// pipeline at once; otherwise the first answer is null and pending, and a second lookup after the
// drain finds the result.
TEST_P(AsyncSyncSetting, DecidesWhereMissesAreBuilt) {
  const SyncCase &c = GetParam();
  set_env("KZV_PIPE_SYNC", c.value);
  vk_pipeline_async_enable();
  GfxShader *vs = async_shader(0);
  if (!c.sync) fake_builds.hold.insert(vs);  // the build cannot finish before the lookup returns
  VkPipeState s = state(vs, async_shader(4));
  const VkPipeInfo *info = nullptr;
  // Neither answer uses -1, so a later 0 or 1 proves that the lookup wrote it.
  int pending = -1;
  VkPipeline p = vk_pipeline_graphics_async(&s, &info, &pending, 0);
  int threads;
  // Workers share g_async under this lock. The count is copied out so that the checks below run
  // with the lock released.
  plat_mutex_lock(&g_pipe.lock);
  threads = g_async.threads;
  plat_mutex_unlock(&g_pipe.lock);
  if (c.sync) {
    EXPECT_TRUE(is_fake(p));
    EXPECT_EQ(pending, 0);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->pipeline, p);
    EXPECT_EQ(threads, 0) << "no worker starts when every build is synchronous";
    // Has to be an ASSERT: the next line dereferences begin(), which an empty set does not allow.
    ASSERT_EQ(fake_builds.threads.size(), 1u);
    EXPECT_EQ(*fake_builds.threads.begin(), std::this_thread::get_id());
  } else {
    EXPECT_EQ(p, VK_NULL_HANDLE);
    EXPECT_EQ(pending, 1);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(threads, 2);
    // Without a build that has started, the check that this thread built nothing would pass for
    // the wrong reason.
    ASSERT_TRUE(fake_builds.wait_started(vs));
    fake_builds.release(vs);
    workers_drain();
    EXPECT_EQ(fake_builds.threads.count(std::this_thread::get_id()), 0u);
    // The wait is 0 again, so this lookup can only succeed by finding what the drained worker left
    // behind.
    p = vk_pipeline_graphics_async(&s, &info, &pending, 0);
    EXPECT_TRUE(is_fake(p));
    EXPECT_EQ(pending, 0);
  }
  // Holds for both branches: the second lookup of the asynchronous one must reuse the entry and
  // not build again.
  EXPECT_EQ(fake_builds.count(vs), 1);
}

INSTANTIATE_TEST_SUITE_P(Values, AsyncSyncSetting,
                         ::testing::Values(SyncCase{"1", true}, SyncCase{"yes", true}, SyncCase{"0", false},
                                           SyncCase{"", false}, SyncCase{nullptr, false}));

// With one worker busy, the queues hold still: a low lookup's job goes to the front of the low
// queue; a normal lookup of the same state moves it to the tail of the normal queue, and the
// worker then takes normal work first.
TEST_F(AsyncLookup, LowJobsQueueInFrontAndADrawRaisesThem) {
  // One worker is enough to freeze the queues: once it is held in the busy build, only this thread
  // changes them.
  set_env("KZV_PIPE_WORKERS", "1");
  GfxShader *busy = async_shader(0), *a = async_shader(0), *b = async_shader(0), *c = async_shader(0);
  fake_builds.hold.insert(busy);
  VkPipeState sb = state(busy), sa = state(a), sl = state(b), sc = state(c);
  int pending = 0;
  EXPECT_EQ(vk_pipeline_graphics_async(&sb, nullptr, &pending, 0), VK_NULL_HANDLE);
  // The worker must have taken the busy job before the queues are read, or that job could still be
  // the head of the normal queue.
  ASSERT_TRUE(fake_builds.wait_started(busy));
  EXPECT_EQ(vk_pipeline_graphics_async(&sc, nullptr, &pending, 0), VK_NULL_HANDLE);
  EXPECT_EQ(pending, 1);
  EXPECT_EQ(vk_pipeline_graphics_async_low(&sl, nullptr, &pending), VK_NULL_HANDLE);
  EXPECT_EQ(pending, 1);
  // Queued after b and put in front of it, so the low queue now reads a, b while the normal queue
  // holds c alone.
  EXPECT_EQ(vk_pipeline_graphics_async_low(&sa, nullptr, &pending), VK_NULL_HANDLE);
  EXPECT_EQ(pending, 1);
  Pipe *pa = entry(sa), *pl = entry(sl), *pc = entry(sc);
  ASSERT_TRUE(pa && pl && pc);
  // The checks under the lock are EXPECTs on purpose: a failing ASSERT would return from the test
  // with the mutex still locked.
  plat_mutex_lock(&g_pipe.lock);
  // These pointers are compared again after the raise, which shows that the same job moves between
  // the queues and no second one is made.
  Job *ja = pa->job, *jl = pl->job, *jc = pc->job;
  EXPECT_EQ(g_async.low, ja);
  EXPECT_EQ(g_async.low_tail, jl);
  EXPECT_EQ(g_async.head, jc);
  EXPECT_EQ(g_async.tail, jc);
  EXPECT_EQ(ja->low, 1);
  EXPECT_EQ(ja->demanded, 0);
  // The job the worker has taken counts as well: busy, c, b and a make 4.
  EXPECT_EQ(g_async.inflight, 4u);
  plat_mutex_unlock(&g_pipe.lock);

  // Raises a: the normal queue becomes c, a and the low queue keeps b as both its front and its
  // tail.
  EXPECT_EQ(vk_pipeline_graphics_async(&sa, nullptr, &pending, 0), VK_NULL_HANDLE);
  EXPECT_EQ(pending, 1);
  plat_mutex_lock(&g_pipe.lock);
  EXPECT_EQ(g_async.head, jc);
  EXPECT_EQ(g_async.tail, ja);
  EXPECT_EQ(g_async.low, jl);
  EXPECT_EQ(g_async.low_tail, jl);
  EXPECT_EQ(ja->low, 0);
  EXPECT_EQ(ja->demanded, 1);
  plat_mutex_unlock(&g_pipe.lock);

  fake_builds.release(busy);
  // b is the last build expected, so once it has started the recorded order is complete.
  ASSERT_TRUE(fake_builds.wait_started(b));
  // After busy comes the normal queue from its head, c and then the raised a; low work follows
  // only when that queue is empty.
  std::vector<const GfxShader *> want = {busy, c, a, b};
  std::lock_guard<std::mutex> g(fake_builds.m);
  EXPECT_EQ(fake_builds.order, want);
}

// A draw that waits five seconds in vain marks the pipeline; the next draw of that state does
// not wait at all, and the pipeline serves draws once it is built.
TEST_F(AsyncLookup, FiveSecondsInVainMarkThePipeline) {
  // The hook lambda captures nothing, so its counter needs static storage. It is reset because a
  // repeated run in the same process would start from the old count.
  static std::atomic<int> skipped;
  skipped = 0;
  vk_pipe_hooks.perf_count = [](int which) {
    if (which == PIPE_PERF_SKIPPED) skipped++;
  };
  GfxShader *vs = async_shader(0);
  fake_builds.hold.insert(vs);
  VkPipeState s = state(vs);
  VkPipeStats before;
  vk_pipeline_stats(&before);

  std::atomic<bool> done{false};
  VkPipeline got = VK_NULL_HANDLE;
  int pending = 0;
  testing::internal::CaptureStderr();
  // The lookup blocks until the test clock passes its limit, so it gets a thread of its own while
  // this one drives the clock.
  std::thread draw([&] {
    got = vk_pipeline_graphics_async(&s, nullptr, &pending, 5000);
    done = true;
  });
  run_clock(done);
  // got and pending are plain variables written by the other thread; they may be read only after
  // the join.
  draw.join();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(got, VK_NULL_HANDLE);
  // Giving up is not a failure: the held build is still in flight, so the answer stays pending.
  EXPECT_EQ(pending, 1);
  Pipe *p = entry(s);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->gave_up, 1);
  // Spells the 32 key bytes as the log does, two lower-case digits each with a leading zero: a
  // byte of 10 gives "0a", and the whole key 64 digits.
  std::string hex;
  for (int i = 0; i < 32; i++) {
    char two[3];
    snprintf(two, sizeof two, "%02x", vs->key[i]);
    hex += two;
  }
  // With libraries, the report tells how far the shader libraries and the fast link got.
  std::string libs = g_pipe.gpl ? "; libraries: pre-rasterization absent, fragment absent, fast link tried" : "";
  // A regular expression because the number of idle workers may differ from run to run; the other
  // counts are fixed, with the held build as the one job in flight.
  EXPECT_TRUE(std::regex_search(
      log, std::regex("vk_pipeline: a draw gave up on its pipeline after 5000 ms; later draws skip it until it is "
                      "built\\. vs " +
                      hex + " fs none" + libs + "; workers 2 \\([0-9] idle, 0 on libraries\\), 1 jobs in flight")))
      << log;

  // The clock stands still now: a draw that waited would never come back before the watchdog.
  std::atomic<bool> back{false}, fired{false};
  // Watchdog for the second lookup. It polls 1000 times at 10 ms, about ten seconds of real time,
  // and then runs the clock, so that a draw that does wait times out and fails the test instead of
  // hanging it.
  std::thread dog([&] {
    for (int i = 0; i < 1000 && !back; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (back) return;
    fired = true;
    run_clock(back);
  });
  testing::internal::CaptureStderr();
  const VkPipeInfo *info = nullptr;
  // Asks for the same 5000 ms as the first draw; only the mark on the entry lets it return while
  // the clock stands still.
  EXPECT_EQ(vk_pipeline_graphics_async(&s, &info, &pending, 5000), VK_NULL_HANDLE);
  back = true;
  dog.join();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(fired) << "a draw waited for a pipeline that was given up on";
  EXPECT_EQ(pending, 1);
  EXPECT_EQ(info, nullptr);
  VkPipeStats after;
  vk_pipeline_stats(&after);
  // Both draws count: the one that waited in vain and the one that did not wait.
  EXPECT_EQ(after.pending_skips - before.pending_skips, 2u);
  EXPECT_EQ(skipped.load(), 2);

  fake_builds.release(vs);
  workers_drain();
  // The mark only stops the waiting. With the build finished, the lookup hands out the pipeline
  // like any other hit.
  VkPipeline built = vk_pipeline_graphics_async(&s, &info, &pending, 5000);
  EXPECT_TRUE(is_fake(built));
  EXPECT_EQ(pending, 0);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->pipeline, built);
  EXPECT_EQ(p->gave_up, 1) << "the mark is never cleared";
}

// A waiting draw gets the pipeline as soon as the worker has it, and counts as waited.
TEST_F(AsyncLookup, AWaitingDrawGetsThePipelineWhenItIsBuilt) {
  static std::atomic<int> waited;
  waited = 0;
  vk_pipe_hooks.perf_count = [](int which) {
    if (which == PIPE_PERF_WAITED) waited++;
  };
  GfxShader *vs = async_shader(0);
  fake_builds.hold.insert(vs);
  VkPipeState s = state(vs, async_shader(4));
  std::atomic<bool> done{false};
  VkPipeline got = VK_NULL_HANDLE;
  int pending = -1;
  std::thread draw([&] {
    // The limit of 100 ms cannot run out, because nothing in this test moves the clock.
    got = vk_pipeline_graphics_async(&s, nullptr, &pending, 100);
    done = true;
  });
  ASSERT_TRUE(fake_builds.wait_started(vs));
  fake_builds.release(vs);
  draw.join();  // the clock stands still: only the finished build ends the wait
  EXPECT_TRUE(is_fake(got));
  EXPECT_EQ(pending, 0);
  EXPECT_EQ(waited, 1);
}

// One way to meet the failure: built by the caller, left to a worker, or left to a worker while
// the draw waits.
struct FailCase {
  const char *sync;  // KZV_PIPE_SYNC
  u32 wait_ms;
};

void PrintTo(const FailCase &c, std::ostream *os) {
  *os << "KZV_PIPE_SYNC " << c.sync << ", wait " << c.wait_ms << " ms";
}

class AsyncFailedBuild : public AsyncTest, public ::testing::WithParamInterface<FailCase> {};

// A failed build answers null with pending 0 for every later draw and is never tried again.
TEST_P(AsyncFailedBuild, AnswersNullAndNotPending) {
  set_env("KZV_PIPE_SYNC", GetParam().sync);
  vk_pipeline_async_enable();
  GfxShader *vs = async_shader(0);
  fake_builds.fail.insert(vs);
  VkPipeState s = state(vs, async_shader(4));
  VkPipeStats before;
  vk_pipeline_stats(&before);
  testing::internal::CaptureStderr();
  int pending = -1;
  // The answer is left unchecked because it depends on the case: with no wait and a worker
  // building, it may still be pending.
  vk_pipeline_graphics_async(&s, nullptr, &pending, GetParam().wait_ms);
  workers_drain();
  for (int i = 0; i < 3; i++) {
    const VkPipeInfo *info = nullptr;
    // Reset on each turn, or the 0 left by the lookup before would satisfy the check.
    pending = -1;
    EXPECT_EQ(vk_pipeline_graphics_async(&s, &info, &pending, GetParam().wait_ms), VK_NULL_HANDLE);
    EXPECT_EQ(pending, 0);
    // A failed state still has an entry, so info is set and holds a null pipeline; a pending
    // lookup leaves info null instead.
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->pipeline, VK_NULL_HANDLE);
    pending = -1;
    EXPECT_EQ(vk_pipeline_graphics_async_low(&s, nullptr, &pending), VK_NULL_HANDLE);
    EXPECT_EQ(pending, 0);
  }
  std::string log = testing::internal::GetCapturedStderr();
  // One build for seven lookups: the first, then a normal and a low one in each of three turns.
  EXPECT_EQ(fake_builds.count(vs), 1);
  VkPipeStats after;
  vk_pipeline_stats(&after);
  EXPECT_EQ(after.failures - before.failures, 1u);
  EXPECT_EQ(after.graphics, before.graphics);
  const std::string line = "vk_pipeline: graphics pipeline not built: pipeline creation failed\n";
  size_t at = log.find(line);
  EXPECT_NE(at, std::string::npos) << log;
  // The search resumes just past the first match, so a second report of the failure would be
  // found.
  EXPECT_EQ(log.find("not built", at + line.size()), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Modes, AsyncFailedBuild,
                         ::testing::Values(FailCase{"1", 0}, FailCase{"0", 0}, FailCase{"0", 1000}));

}  // namespace

namespace {

struct DrawLineCase {
  const char *draw_build;  // KZV_GPL_DRAW_BUILD, null for unset
  const char *wait;        // KZV_PIPE_WAIT
  // How the logged line goes on after its fixed beginning, without the newline.
  const char *text;
};

void PrintTo(const DrawLineCase &c, std::ostream *os) {
  *os << "KZV_GPL_DRAW_BUILD " << (c.draw_build ? c.draw_build : "unset") << ", KZV_PIPE_WAIT " << c.wait;
}

class AsyncDrawLine : public AsyncTest, public ::testing::WithParamInterface<DrawLineCase> {};

// The first lookup tells once what a waiting draw does about its libraries.
TEST_P(AsyncDrawLine, FirstLookupTellsIt) {
  const DrawLineCase &c = GetParam();
  set_env("KZV_GPL_DRAW_BUILD", c.draw_build);
  set_env("KZV_PIPE_WAIT", c.wait);
  // With synchronous builds each lookup returns a finished pipeline.
  set_env("KZV_PIPE_SYNC", "1");
  vk_pipeline_async_enable();
  testing::internal::CaptureStderr();
  // Each turn makes a new shader and so a new miss; the line must still appear once, not once per
  // pipeline.
  for (int i = 0; i < 2; i++) {
    VkPipeState s = state(async_shader(0));
    int pending = -1;
    EXPECT_TRUE(is_fake(vk_pipeline_graphics_async(&s, nullptr, &pending, 10)));
  }
  std::string log = testing::internal::GetCapturedStderr();
  const std::string line = std::string("vk_pipeline: a draw that waits for its pipeline ") + c.text + "\n";
  size_t at = log.find(line);
  EXPECT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find("a draw that waits", at + line.size()), std::string::npos) << log;
}

// The last case shows which setting wins: with KZV_GPL_DRAW_BUILD at "0", KZV_PIPE_WAIT=draw
// changes nothing. Under "draw", unset and "1" give the same line.
INSTANTIATE_TEST_SUITE_P(
    Settings, AsyncDrawLine,
    ::testing::Values(DrawLineCase{"0", "default", "leaves its libraries to its job"},
                      DrawLineCase{nullptr, "default",
                                   "has its libraries built in parallel on the workers, ahead of other jobs"},
                      DrawLineCase{nullptr, "draw", "builds its libraries itself (KZV_PIPE_WAIT=draw)"},
                      DrawLineCase{"1", "draw", "builds its libraries itself (KZV_PIPE_WAIT=draw)"},
                      DrawLineCase{"0", "draw", "leaves its libraries to its job"}));

}  // namespace
