// Loads the shaders that saved pipeline keys name, on several threads.
#include <atomic>

#include "core/base/host.h"
#include "gfx/vk/pipe/store/gfx_shader_int.h"
#include "platform/plat_thread.h"

namespace {

// Shares a list of input ids among worker threads and the calling thread. Each worker claims the
// next index from an atomic counter, so an entry of out has a single writer, and the work ends
// when the counter passes n.
struct PrewarmJob {
  const u8 (*iids)[32];
  size_t n;
  GfxShader **out;
  std::atomic<size_t> next;
  std::atomic<long long> misses;
};

void prewarm_work(void *arg) {
  PrewarmJob *job = static_cast<PrewarmJob *>(arg);
  for (;;) {
    size_t i = job->next.fetch_add(1);
    if (i >= job->n) return;
    job->out[i] = gfx_shader_load_input(job->iids[i]);
    if (!job->out[i]) job->misses.fetch_add(1);
  }
}

}  // namespace

void gfx_shader_prewarm(const u8 (*iids)[32], size_t n, GfxShader **out) {
  PrewarmJob job{iids, n, out, {0}, {0}};
  PlatThread *threads[64];
  int started = 0;
  // Up to 16 shaders are loaded on the calling thread alone.
  if (n >= 17) {
    int want = plat_cpu_count();
    if (want > 64) want = 64;
    for (int i = 0; i < want; ++i)
      if (PlatThread *t = plat_thread_new(prewarm_work, &job, "shader prewarm")) threads[started++] = t;
  }
  prewarm_work(&job);
  // The job lives in this stack frame, so a join that times out is tried again until the thread
  // has ended.
  for (int i = 0; i < started; ++i)
    while (!plat_thread_join_ns(threads[i], 1000000000ull)) {
    }
  rt_log("gfx_shader: prewarm: %zu shaders named by pipeline keys, %lld not found, on %d threads", n,
         job.misses.load(), started + 1);
}
