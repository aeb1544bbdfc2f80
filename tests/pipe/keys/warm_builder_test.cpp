// The prewarm threads' loop over the low queue and the accounting of prebuild jobs.
#include <cstdlib>
#include <cstring>

#include "platform/plat_clock.h"
#include "tests/pipe/keys/keys_world.h"

namespace {

bool has(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }

// A low job for a new entry, as a prebuild miss queues it.
Job *low_job(int seed, bool prebuild, bool demanded) REQUIRES(g_pipe.lock) {
  // The calloc leaves next null, so a job appended here ends the list until another is linked
  // behind it.
  Job *j = static_cast<Job *>(calloc(1, sizeof(Job)));
  vk_pipe_state_defaults(&j->s);
  // The seed keeps the entries apart: 0, 1, 2 and 9 give four different keys.
  j->s.alpha_ref = (float)seed;
  j->s.vs = gfx_shader_load_input(kVsId.data());
  j->s.fs = gfx_shader_load_input(kFsId.data());
  gkey_fill(&j->s, &j->k);
  // Written again after gkey_fill, so that the hash on the next line covers the seed whatever the
  // fill put there.
  j->k.alpha_ref = (float)seed;
  u64 h = key_hash(&j->k, sizeof j->k);
  j->p = pipe_add(&j->k, sizeof j->k, h, VK_NULL_HANDLE, nullptr, nullptr, VK_PIPELINE_BIND_POINT_GRAPHICS, 0);
  j->p->building = 1;
  j->p->job = j;
  j->low = 1;
  j->prebuild = prebuild;
  j->demanded = demanded;
  j->worker = -1;
  j->prev = g_async.low_tail;
  if (g_async.low_tail)
    g_async.low_tail->next = j;
  else
    g_async.low = j;
  g_async.low_tail = j;
  g_async.inflight++;
  // Only prebuild jobs count here, while inflight counts each job: the test below starts with left
  // at 3 and inflight at 4.
  if (prebuild) g_keys.left++;
  return j;
}

TEST_F(KeysTest, PrewarmThreadsEmptyTheLowQueueAndCountEveryPrebuildJob) {
  open_run(true);
  std::vector<Pipe *> entries;
  plat_mutex_lock(&g_pipe.lock);
  u64 fails = g_pipe.stats.failures, graphics = g_pipe.stats.graphics;
  for (int i = 0; i < 3; ++i) entries.push_back(low_job(i, true, i == 1)->p);
  entries.push_back(low_job(9, false, false)->p);
  g_keys.t0 = (double)plat_now_ns() / 1e6;
  plat_mutex_unlock(&g_pipe.lock);
  testing::internal::CaptureStderr();
  // Runs on the test's own thread with the lock released, so its return already shows that the
  // loop ends once the queue is empty.
  warm_builder(nullptr);
  std::string log = testing::internal::GetCapturedStderr();
  plat_mutex_lock(&g_pipe.lock);
  EXPECT_EQ(g_async.low, nullptr);
  EXPECT_EQ(g_async.low_tail, nullptr);
  EXPECT_EQ(g_async.inflight, 0u);
  EXPECT_EQ(g_keys.left, 0u);
  // A build may succeed or fail on the device at hand, so only the sum is fixed. The job with seed
  // 9 is no prebuild and is left out.
  EXPECT_EQ(g_keys.built + g_keys.failed, 3u);
  EXPECT_EQ(g_keys.promoted, 1u);
  // All four jobs show up here, as differences from the values read before the run.
  EXPECT_EQ(g_pipe.stats.graphics - graphics + g_pipe.stats.failures - fails, 4u);
  for (Pipe *p : entries) {
    EXPECT_EQ(p->building, 0);
    EXPECT_EQ(p->job, nullptr);
  }
  char done[160];
  snprintf(done, sizeof done, "vk_pipeline: prebuild done: %u built, %u failed, 1 asked for by a draw first; ",
           g_keys.built, g_keys.failed);
  plat_mutex_unlock(&g_pipe.lock);
  EXPECT_TRUE(has(log, done)) << log;
}

}  // namespace
