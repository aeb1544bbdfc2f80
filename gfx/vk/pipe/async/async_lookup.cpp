// The pipeline of a draw: found, built on this thread, fast-linked from libraries, waited for
// or skipped while a worker builds it.
#include <cstdio>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/diag/perf.h"
#include "gfx/vk/pipe/async/async_int.h"
#include "platform/plat_clock.h"

namespace {

// KZV_GPL_DRAW_BUILD, read at the first lookup: -1 not yet, 0 off, 1 on.
int draw_build GUARDED_BY(g_pipe.lock) = -1;
int slow_draws GUARDED_BY(g_pipe.lock);
int gave_up_lines GUARDED_BY(g_pipe.lock);

// Settles the answer at the first call and logs it once. Only the value "0" turns it off.
int draw_builds(void) REQUIRES(g_pipe.lock) {
  if (draw_build >= 0) return draw_build;
  const char *v = cfg_get("KZV_GPL_DRAW_BUILD");
  draw_build = !(v && strcmp(v, "0") == 0);
  rt_log("vk_pipeline: a draw that waits for its pipeline %s",
         !draw_build ? "leaves its libraries to its job"
         : g_libq.on ? "has its libraries built in parallel on the workers, ahead of other jobs"
                     : "builds its libraries itself (KZV_PIPE_WAIT=draw)");
  return draw_build;
}

// 32 key bytes give 64 hex digits. Each pair's terminator is overwritten by the next pair, and the
// last one lands in out[64].
void key_text(const GfxShader *s, char out[65]) {
  if (!s) {
    snprintf(out, 65, "none");
    return;
  }
  const u8 *key = gfx_shader_key(s);
  for (int i = 0; i < 32; i++) snprintf(out + 2 * i, 3, "%02x", key[i]);
}

// Step 6 of a lookup: a fast-linked pipeline for an entry that is building.
void fast_link(Pipe *p, const VkPipeState *s, const GKey *k, u32 wait_ms, u64 deadline) REQUIRES(g_pipe.lock) {
  u64 t0 = plat_now_ns();
  // The caller passes 0 for an entry already given up on, so such a draw neither waits for
  // libraries nor enters the draw-link statistics.
  int builds = wait_ms && draw_builds();
  int final = 1;
  VkPipeline lp;
  if (builds && g_libq.on) {
    // The optimised build steps back to the low queue, and workers take the library jobs that
    // lib_wait queues first.
    job_lower(p->job);
    lib_wait(s, k, p->lay, deadline);
    lp = async_hooks.link(s, k, p->lay, 0, &final);
  } else if (builds) {
    // Set before the link, because other lookups and link_first skip an entry with this flag and
    // so do not repeat the attempt.
    p->fast_tried = 1;
    lp = async_hooks.link(s, k, p->lay, 1, &final);
  } else {
    lp = async_hooks.link(s, k, p->lay, 0, &final);
  }
  // The time counts from t0 and so includes the sleep in lib_wait, not just the link.
  if (builds) {
    double ms = (double)(plat_now_ns() - t0) / 1e6;
    LibStats &g = g_pipe.g;
    g.dlinks++;
    g.dlink_ms += ms;
    if (ms > g.dlink_max) g.dlink_max = ms;
    if (ms > 5.0) {
      g.slow++;
      if (slow_draws++ < 16)
        rt_log("vk_pipeline: gpl: a waiting draw %s its libraries in %.1f ms", g_libq.on ? "got" : "built", ms);
    }
  }
  // If the link cleared final, fast_tried keeps its value, and where that is still 0 a later
  // lookup tries again.
  if (final) p->fast_tried = 1;
  if (!lp) return;
  // lib_wait gives up the lock while it sleeps, so a worker may have delivered a pipeline
  // meanwhile. That one stays and this link is destroyed.
  if (p->info.pipeline) {
    vkDestroyPipeline(g_pipe.device, lp, nullptr);
    return;
  }
  // The handle is kept in p->fast as well, so that job_finish can recognise that it replaces a
  // fast link.
  p->info.pipeline = lp;
  p->fast = lp;
  // The job may have ended during the wait and p->job be null, which job_to_low accepts.
  job_lower(p->job);
  plat_cond_broadcast(&done_cv);
}

}  // namespace

void lookup_lines_reset(void) {
  draw_build = -1;
  slow_draws = 0;
  gave_up_lines = 0;
}

void gave_up_report(const Pipe *p, const VkPipeState *s, const GKey *k, u32 wait_ms) {
  char vs[65], fs[65], libs[160] = "";
  key_text(k->vs, vs);
  key_text(k->fs, fs);
  if (g_pipe.gpl && !k->meshp)
    snprintf(libs, sizeof libs, "; libraries: pre-rasterization %s, fragment %s, fast link %s", lib_state(s, k, 1),
             lib_state(s, k, 2), p->fast_tried ? "tried" : "not tried");
  rt_log(
      "vk_pipeline: a draw gave up on its pipeline after %u ms; later draws skip it until it is built. vs %s fs "
      "%s%s; workers %d (%d idle, %d on libraries), %u jobs in flight",
      wait_ms, vs, fs, libs, g_async.threads, g_libq.idle, g_libq.running, g_async.inflight);
}

// A null result with *pending 1 means that the build is still under way; null with *pending 0
// means that there is no pipeline to wait for.
VkPipeline pipe_graphics(const VkPipeState *s, const VkPipeInfo **info, int async, int *pending, u32 wait_ms, int low) {
  if (info) *info = nullptr;
  if (pending) *pending = 0;
  if (!s->vs || !ensure_init()) return VK_NULL_HANDLE;
  GKey k;
  gkey_fill(s, &k);
  u64 h = key_hash(&k, sizeof k);
  plat_mutex_lock(&g_pipe.lock);
  Pipe *p = pipe_find(&k, sizeof k, h);
  if (p && !p->building) {
    g_pipe.stats.hits++;
  } else if (!p) {
    int queued = 0;
    p = pipe_miss(s, &k, h, async && g_async.on ? PIPE_MISS_ASYNC : PIPE_MISS_SYNC, &queued);
    // The lock has been held since the job was queued, so no worker can have taken it yet.
    if (low && p && p->job) job_to_low(p->job);
  }
  draw_builds();
  if (!p) {
    plat_mutex_unlock(&g_pipe.lock);
    return VK_NULL_HANDLE;
  }
  // A pipeline a draw already gave up on costs later draws no wait.
  u32 wait = p->gave_up && p->building && !p->info.pipeline ? 0 : wait_ms;
  u64 deadline = wait ? async_now_ms() + wait : 0;
  if (p->building && g_pipe.gpl && !k.meshp && !p->info.pipeline && !p->fast_tried && p->lay)
    fast_link(p, s, &k, wait, deadline);
  // A low lookup asks for nothing sooner; a normal one raises a low job.
  if (!low && p->building && !p->info.pipeline) promote(p);
  if (wait && p->building && !p->info.pipeline) {
    u64 t0 = perf_begin();
    // done_cv is shared by all builds and libraries, so each wake-up checks this entry and the
    // clock again. The extra millisecond in the sleep keeps it from ending just short of the
    // deadline.
    for (u64 now = async_now_ms(); p->building && !p->info.pipeline && now < deadline; now = async_now_ms())
      plat_cond_wait_ns(&done_cv, &g_pipe.lock, (deadline - now + 1) * 1000000);
    perf_end(PERF_PIPE, t0);
    if (p->info.pipeline) vk_pipe_hooks.perf_count(PIPE_PERF_WAITED);
  }
  if (p->building && !p->info.pipeline) {
    g_pipe.stats.pending_skips++;
    // Tests the caller's wait_ms, not the shortened wait: a draw that allowed 100 ms leaves the
    // entry unmarked and the next draw waits again, while one that allowed 5000 marks it.
    if (wait_ms >= 5000 && !p->gave_up) {
      p->gave_up = 1;
      if (gave_up_lines++ < 8) gave_up_report(p, s, &k, wait_ms);
    }
    plat_mutex_unlock(&g_pipe.lock);
    vk_pipe_hooks.perf_count(PIPE_PERF_SKIPPED);
    if (pending) *pending = 1;
    return VK_NULL_HANDLE;
  }
  VkPipeline out = p->info.pipeline;
  if (info) *info = &p->info;
  plat_mutex_unlock(&g_pipe.lock);
  return out;
}

VkPipeline vk_pipeline_graphics_async(const VkPipeState *s, const VkPipeInfo **info, int *pending, u32 wait_ms) {
  return pipe_graphics(s, info, 1, pending, wait_ms, 0);
}

// Never waits, and puts a new job at the front of the low queue. A job already queued keeps its
// place unless the fast link lowers it.
VkPipeline vk_pipeline_graphics_async_low(const VkPipeState *s, const VkPipeInfo **info, int *pending) {
  return pipe_graphics(s, info, 1, pending, 0, 1);
}
