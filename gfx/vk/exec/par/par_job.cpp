// One submission in chunks: whether it goes parallel, handing the chunks out to the recording
// threads, and sending them in chunk order as they become ready.
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/exec/exec_draw_int.h"
#include "gfx/vk/exec/par/par_int.h"
#include "gfx/vk/device/vk_mv_view.h"
#include "platform/plat_clock.h"

ParState P;
void (*par_record_hook)(int k, int t, int again);
u32 (*par_usnap_regions)(void) = vk_usnap_regions;
u64 (*par_usnap_drop_at)(u32 region) = vk_usnap_drop_at;
VkCommandBuffer (*par_split_with)(const VkCommandBuffer *cbs, int n) = vk_sync_split_with;

namespace {

void record(int k, int t, int again) {
  if (par_record_hook)
    par_record_hook(k, t, again);
  else
    par_chunk_record(k, t, again);
}

// One atomic step: the next index of generation gen, or -1 when that job has passed or has no
// index left. The job's chunk count is read from the same word: once its indices are all taken the
// replay thread may plan the next job (P.nch, P.hand) before publishing it, and a late worker must
// not read that plan.
int take_index(u32 gen) {
  u64 v = P.next.load(std::memory_order_acquire);
  for (;;) {
    if ((u32)(v >> 32) != gen) return -1;
    const u32 i = (u32)v & 0xFFFF, n = ((u32)v >> 16) & 0xFFFF;
    if (i >= n) return -1;
    if (P.next.compare_exchange_weak(v, v + 1, std::memory_order_acq_rel, std::memory_order_acquire)) return (int)i;
  }
}

// A uniform snapshot the chunk bound was dropped by an op at or before the one that bound it; the
// drop was recorded by an earlier chunk (or this one on another thread), so the chunk is stale.
int snapshot_stale(const ParChunk &c) {
  if (!par_usnap_regions()) return 0;
  const u32 n = c.ulog.nhit < c.ulog.nhpos ? c.ulog.nhit : c.ulog.nhpos;
  for (u32 i = 0; i < n; i++)
    if (c.ulog.hpos[i] >= par_usnap_drop_at(c.ulog.hit[i])) return 1;
  return 0;
}

}  // namespace

void par_hand_out_order(void) {
  // The order list is a diagnostic: entries past this job's chunks are left out, and the chunks
  // it does not name follow in order, so that every chunk is handed out exactly once.
  u8 named[PAR_MAX_CHUNKS] = {};
  int h = 0;
  if (P.reverse) {
    for (int i = 0; i < P.nch; i++) P.hand[i] = P.nch - 1 - i;
    return;
  }
  for (int i = 0; i < P.norder; i++) {
    const int k = P.order[i];
    if (k < 0 || k >= P.nch || named[k]) continue;
    named[k] = 1;
    P.hand[h++] = k;
  }
  for (int k = 0; k < P.nch; k++)
    if (!named[k]) P.hand[h++] = k;
}

int par_chunk_at(int i) { return P.hand[i]; }

void par_take_chunks(int t, u32 gen) {
  for (;;) {
    const int i = take_index(gen);
    if (i < 0) return;
    const int k = par_chunk_at(i);
    record(k, t, 0);
    plat_mutex_lock(&P.lock);
    P.ready[k] = 1;
    plat_cond_broadcast(&P.finished);
    plat_mutex_unlock(&P.lock);
    if (t == 0) par_send_ready(0);
  }
}

void par_worker_main(void *arg) {
  const int t = (int)(intptr_t)arg;
  u32 served = 0;
  for (;;) {
    plat_mutex_lock(&P.lock);
    while (P.gen == served) plat_cond_wait(&P.work, &P.lock);
    served = P.gen;
    // Settings read again (tests) may want fewer workers than are running.
    const int on = t <= P.threads;
    plat_mutex_unlock(&P.lock);
    if (on) par_take_chunks(t, served);
  }
}

void par_send_ready(int wait) {
  for (;;) {
    const int from = P.sent;
    if (from >= P.nch) return;
    VkCommandBuffer cbs[PAR_MAX_CHUNKS];
    int e = from;
    for (; e < P.nch; e++) {
      plat_mutex_lock(&P.lock);
      if (!P.ready[e] && wait && e == from)
        while (!P.ready[e]) plat_cond_wait(&P.finished, &P.lock);
      const int ok = P.ready[e];
      plat_mutex_unlock(&P.lock);
      if (!ok) break;
      ParChunk &c = P.ch[e];
      if (snapshot_stale(c)) {
        record(e, 0, 1);
        P.n_again++;
      }
      vk_exec_frame_add(&c.counters);
      for (int j = 0; j < c.done.n; j++) vk_completion_add(c.done.e[j].fence, c.done.e[j].fn, c.done.e[j].arg);
      c.done.n = 0;
      if (e != P.nch - 1) P.drops_early += c.drops;
      cbs[e - from] = c.cb;
      P.sent = e + 1;
    }
    if (P.sent == from) return;
    if (from == 0) {
      if (P.ex->nfbl > 0)
        vk_exec_barrier(P.ex);
      else
        vk_exec_pass_end(P.ex);
      P.first_ns += plat_now_ns() - P.t_job;
    }
    P.ex->cb = par_split_with(cbs, P.sent - from);
    if (!wait) return;
  }
}

int vk_exec_par(VkExec *ex, const u64 *handles, int n, int diag) {
  P.subs++;
  par_setup();
  if (P.mode == 0 && P.walk_diag) {
    const u64 t0 = plat_now_ns();
    par_plan(ex, handles, n, 256);
    const u64 dt = plat_now_ns() - t0;
    P.walk_ns += dt;
    P.n_draws += (u64)P.plan_draws;
    P.w_subs++;
    if (dt > P.max_rec_ns) P.max_rec_ns = dt;
    return 0;
  }
  if (P.mode == 0 || (P.mode == 2 && !rt_ab()) || diag || P.subs <= (u64)(P.warm > 0 ? P.warm : 0)) return 0;
  // The motion-vector captures decide at each pass from what earlier passes of the frame showed
  // (the camera, the scene target): workers arriving out of op order would decide differently from
  // a serial replay, so the submission is recorded serially while they are on.
  if (vk_mv_armed.load(std::memory_order_relaxed) > 0) {
    if (!P.mv_said) {
      P.mv_said = 1;
      rt_log("vk: chunked recording stands aside while the motion-vector captures are on");
    }
    return 0;
  }
  if (vk_exec_oq_busy()) {
    P.n_serial[WHY_BUSY]++;
    return 0;
  }
  const u64 t0 = plat_now_ns();
  if (!par_plan(ex, handles, n, P.chunk_draws)) return 0;
  if (P.nch < 2) {
    P.n_serial[WHY_FEW]++;
    return 0;
  }
  const u64 t1 = plat_now_ns();

  P.handles = handles;
  P.n = n;
  P.fence = ex->fence;
  P.ex = ex;
  P.sent = 0;
  P.t_job = t1;
  par_hand_out_order();
  plat_mutex_lock(&P.lock);
  memset(P.ready, 0, sizeof P.ready[0] * (size_t)P.nch);
  P.gen++;
  const u32 gen = P.gen;
  P.next.store(par_job_word(gen, P.nch), std::memory_order_release);
  plat_cond_broadcast(&P.work);
  plat_mutex_unlock(&P.lock);

  par_take_chunks(0, gen);
  par_send_ready(1);

  // The state stands after the last op; the command buffer and what belongs to it stay.
  VkCommandBuffer cb = ex->cb;
  const u64 fence = ex->fence;
  const i32 recorded = ex->recorded;
  ViewEnt *views = ex->views;
  const i32 nviews = ex->nviews, cap_views = ex->cap_views;
  memcpy((void *)ex, (const void *)&P.end, sizeof *ex);
  ex->cb = cb;
  ex->fence = fence;
  ex->recorded = recorded;
  ex->views = views;
  ex->nviews = nviews;
  ex->cap_views = cap_views;
  ex->in_pass = 0;
  ex->rt_resolved = 0;
  ex->dirty = VK_EXEC_DIRTY_ALL;
  ex->clear_run_at = ex->barrier_at = ex->last_dispatch = -1;
  ex->nfbl = 0;
  ex->fbl_mask = ex->fb_dirty = 0;
  ex->fb_fs = nullptr;
  vk_exec_draw_new_cb();

  const u64 dt = plat_now_ns() - t1;
  P.n_par++;
  P.n_chunks += (u64)P.nch;
  P.n_draws += (u64)P.plan_draws;
  P.walk_ns += t1 - t0;
  P.rec_ns += dt;
  if (dt > P.max_rec_ns) P.max_rec_ns = dt;
  return 1;
}
