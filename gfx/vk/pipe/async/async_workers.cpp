// The pipe workers: how many, and what each does with the queues.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/pipe/async/async_int.h"

namespace {

// Set by the tests to end the workers.
int workers_stop GUARDED_BY(g_pipe.lock);

// A positive whole number, else 0.
int positive(const char *v) {
  if (!v || !*v) return 0;
  long n = 0;
  for (const char *c = v; *c; c++) {
    if (*c < '0' || *c > '9') return 0;
    // Digits past 1000 are checked but not added, so "123456" gives 1234 and a long string cannot
    // overflow.
    if (n < 1000) n = n * 10 + (*c - '0');
  }
  return (int)n;
}

// Changes the calling thread's own priority, so i must be the caller's index. promote raises
// another worker through its thread handle instead.
void set_low(int i, int low) REQUIRES(g_pipe.lock) {
  if (g_async.prio_low[i] == low) return;
  plat_thread_priority(low ? PLAT_PRIO_BELOW_NORMAL : PLAT_PRIO_NORMAL);
  g_async.prio_low[i] = (u8)low;
}

// A library job: the library's part of a waiting draw's fast link.
void run_lib_job(int i, LibJob *lj) REQUIRES(g_pipe.lock) {
  // With job cleared, lib_wait sees nothing left to take over and sleeps until the build ends.
  lj->b->job = nullptr;
  set_low(i, 0);
  g_libq.by_worker++;
  g_libq.running++;
  lib_build(lj->b, lj->kind, &lj->s, &lj->k, lj->l);
  g_libq.running--;
  plat_cond_broadcast(&done_cv);
  free(lj);
}

// A fast link before the optimised build; 1 when the job went back to the low queue.
int link_first(Job *j, int from_low) REQUIRES(g_pipe.lock) {
  Pipe *p = j->p;
  // A prebuild that no draw has asked for skips the fast link and goes straight to its optimised
  // build.
  if (!g_pipe.gpl || (j->prebuild && !j->demanded) || p->info.pipeline || p->fast_tried || !p->lay) return 0;
  int final = 1;
  VkPipeline lp = async_hooks.link(&j->s, &j->k, p->lay, 1, &final);
  p->fast_tried = 1;
  if (!lp) return 0;
  // A worker's link counts as such even when a waiting draw linked first and this one is thrown
  // away: every link is either a draw's or a worker's.
  g_pipe.g.wlinks++;
  if (p->info.pipeline) {
    vkDestroyPipeline(g_pipe.device, lp, nullptr);
    return 0;
  }
  p->info.pipeline = lp;
  p->fast = lp;
  plat_cond_broadcast(&done_cv);
  // The job goes back to wait for its optimised build. When it is taken again, fast_tried makes
  // this function return 0.
  j->low = 1;
  j->worker = -1;
  g_pipe.g.requeued++;
  // This run ends without job_finish, so its low slot is returned here. inflight stays, as the job
  // is still owed.
  if (from_low) g_async.low_running--;
  job_push_low(j, 1);
  return 1;
}

void run_job(int i, Job *j, int from_low) REQUIRES(g_pipe.lock) {
  j->worker = i;
  set_low(i, j->low);
  // After a 1 the job is queued again and may soon belong to another worker, so it must not be
  // touched.
  if (link_first(j, from_low)) return;
  // Creation runs unlocked so that lookups and other workers go on. The job is in neither queue
  // meanwhile, and job_finish frees it.
  plat_mutex_unlock(&g_pipe.lock);
  VkPipeline pipeline = async_hooks.create(&j->s, &j->k, j->l, j->fs_off);
  plat_mutex_lock(&g_pipe.lock);
  job_finish(j, pipeline, from_low);
}

}  // namespace

// Publishes the result, wakes the waiters and frees j. After a failed creation, a fast-linked
// pipeline stays in use.
void job_finish(Job *j, VkPipeline pipeline, int from_low) {
  Pipe *p = j->p;
  if (pipeline) {
    // Only replacing a fast link counts as a swap. The old handle stays in p->fast and is not
    // destroyed here.
    if (p->fast && p->info.pipeline == p->fast) {
      g_pipe.g.swaps++;
      vk_pipeline_swap_gen.fetch_add(1, std::memory_order_relaxed);
    }
    p->info.pipeline = pipeline;
    g_pipe.stats.graphics++;
    g_pipe.stats.async_built++;
    if (!j->prebuild) keys_note(&j->s);
  } else {
    g_pipe.stats.failures++;
    rt_log("vk_pipeline: graphics pipeline not built: pipeline creation failed");
  }
  p->building = 0;
  p->job = nullptr;
  if (j->prebuild) prebuild_report(j, pipeline != VK_NULL_HANDLE);
  if (from_low) g_async.low_running--;
  if (g_async.inflight && --g_async.inflight == 0) plat_cond_broadcast(&g_async.idle);
  plat_cond_broadcast(&done_cv);
  if (pipeline && (!j->prebuild || j->demanded)) vk_pipe_hooks.perf_count(PIPE_PERF_BG_BUILT);
  free(j);
}

int workers_wanted(void) {
  int c = async_hooks.cpu_count();
  // 6 processors give 2 workers, 12 give 3, and 16 or more give 4.
  int def = c <= 7 ? 2 : (c / 4 < 4 ? c / 4 : 4);
  int n = positive(cfg_get("KZV_PIPE_WORKERS"));
  // The setting overrides the memory limit below but is still capped at 4.
  if (n) return n < 4 ? n : 4;
  float total = async_hooks.mem_total_mib();
  if (total > 0 && total < 14336) return 1;
  return def;
}

void workers_start(void) {
  int n = workers_wanted();
  for (int i = g_async.threads; i < n; i++) {
    // Using the count as the slot leaves no gap: if the first start fails, the second thread
    // becomes worker 0.
    int slot = g_async.threads;
    PlatThread *t = plat_thread_new(pipe_worker, reinterpret_cast<void *>(static_cast<intptr_t>(slot)), "pipe worker");
    if (!t) continue;
    // The new thread first waits for the lock held here, so it finds its slot filled in.
    g_async.thread[slot] = t;
    g_async.prio_low[slot] = 0;
    g_async.threads++;
  }
  if (g_async.threads)
    rt_log("vk_pipeline: %d background graphics pipeline workers", g_async.threads);
  else
    rt_log("vk_pipeline: cannot start pipeline workers; building synchronously");
}

// Each round starts again at the top, so library jobs come before normal ones and both before low
// ones.
void pipe_worker(void *arg) {
  int i = static_cast<int>(reinterpret_cast<intptr_t>(arg));
  plat_mutex_lock(&g_pipe.lock);
  while (!workers_stop) {
    if (LibJob *lj = lib_queue_take()) {
      run_lib_job(i, lj);
      continue;
    }
    if (Job *j = job_pop_normal()) {
      run_job(i, j, 0);
      continue;
    }
    // Low work leaves one worker free for library and normal jobs once there are three.
    if (g_async.low && (g_async.threads < 3 || !g_libq.on || g_async.low_running < g_async.threads - 1)) {
      Job *j = job_pop_low();
      // Given back by link_first when it requeues the job, otherwise by job_finish.
      g_async.low_running++;
      run_job(i, j, 1);
      continue;
    }
    // lib_wait reads this count: with no idle worker it starts a helper thread at once.
    g_libq.idle++;
    plat_cond_wait(&work_cv, &g_pipe.lock);
    g_libq.idle--;
  }
  plat_mutex_unlock(&g_pipe.lock);
}

void async_test_stop(void) {
  plat_mutex_lock(&g_pipe.lock);
  workers_stop = 1;
  plat_cond_broadcast(&work_cv);
  int n = g_async.threads;
  PlatThread *t[4];
  memcpy(t, g_async.thread, sizeof t);
  plat_mutex_unlock(&g_pipe.lock);
  // Joined without the lock, which the workers need in order to leave their loop.
  for (int i = 0; i < n; i++) plat_thread_join(t[i]);
  plat_mutex_lock(&g_pipe.lock);
  // workers_drain waits for inflight to reach 0 but empties only the low and library queues, so
  // with the workers gone a normal job left here would block it forever.
  while (Job *j = job_pop_normal()) {
    j->p->building = 0;
    j->p->job = nullptr;
    g_async.inflight--;
    free(j);
  }
  plat_mutex_unlock(&g_pipe.lock);
  workers_drain();
  plat_mutex_lock(&g_pipe.lock);
  g_async.threads = 0;
  memset(g_async.thread, 0, sizeof g_async.thread);
  memset(g_async.prio_low, 0, sizeof g_async.prio_low);
  g_async.head = g_async.tail = g_async.low = g_async.low_tail = nullptr;
  g_async.inflight = 0;
  g_async.low_running = 0;
  g_libq.idle = 0;
  workers_stop = 0;
  lookup_lines_reset();
  plat_mutex_unlock(&g_pipe.lock);
}
