// Recording one submission: the replay state carries targets, bindings and dynamic state over
// from the previous submission; the command-buffer members start afresh.
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "gfx/qgx/api/qgx_hooks.h"
#include "gfx/vk/exec/bind/vk_dcache.h"
#include "gfx/vk/exec/core/core_int.h"
#include "gfx/vk/exec/exec_draw_int.h"
#include "gfx/vk/exec/par/vk_exec_par.h"
#include "gfx/vk/exec/reuse/vk_exec_reuse.h"
#include "gfx/vk/mem/mirror/vk_mirror.h"
#include "gfx/vk/mem/usnap/vk_usnap.h"
#include "gfx/vk/rec/vk_rec_diff.h"
#include "gfx/vk/replay/vk_backend.h"
#include "platform/plat_clock.h"

namespace {

// Zero until the first call of vk_exec_record, so the full reset runs once and later submissions
// inherit targets and bindings from X.
int state_ready;

// Sets the members whose starting value is not zero after clearing the rest: full 8-bit stencil
// masks, a depth range of 0 to 1, and -1 in the three position marks, the value they also get at
// the start of a submission or chunk.
void state_reset(VkExec *ex) {
  memset(ex, 0, sizeof *ex);
  ex->st_vmask[0] = ex->st_vmask[1] = 255;
  ex->st_wmask[0] = ex->st_wmask[1] = 255;
  ex->depth_range[1] = 1.0f;
  vk_pipe_state_defaults(&ex->pipe);
  ex->clear_run_at = ex->barrier_at = ex->last_dispatch = -1;
}

// The front end's number of the submission being recorded: the replay thread's item, or the
// submit count when submissions are replayed on the submitting thread.
u64 submit_number(void) {
  return gfx_replay_async() ? __atomic_load_n(&vk_replay_submit, __ATOMIC_ACQUIRE) : qgx_submit_count();
}

// Waits for 240 submissions, which also keeps the divisor above zero, then logs and clears the
// counters. With 240 submissions and 60 splits the average is (240 + 60) / 240 = 1.25 parts.
void perf_lines(void) {
  if (!(rt_trace & RT_TRACE_PERF) || n_subs < 240) return;
  rt_log("perf: replay command buffer parts per submission %.2f (%llu splits inside a pass)",
         (double)(n_subs + n_parts) / (double)n_subs, (unsigned long long)n_in_pass);
  n_subs = n_parts = n_in_pass = 0;
  vk_exec_op_timing_log();
  vk_exec_par_log();
  vk_exec_draw_cache_log();
  if (ru_on > 0) ru_log();
}

}  // namespace

// Returns the count recorded since the last split, not the whole submission's: with 500 recorded
// and the last cut at 420 it returns 80.
int vk_exec_record(VkCommandBuffer cb, const u64 *handles, int n, u64 fence) {
  const int log_on = sublog_active();
  const u64 t_start = log_on ? plat_now_ns() : 0;
  const u64 seen0 = vk_exec_frame_cur->draws_seen;
  VkExec *ex = &X;
  if (!state_ready) {
    state_reset(ex);
    state_ready = 1;
    vk_hooks.rtstats_init();
    vk_hooks.dump_init();
  }
  // Checked for the whole list before anything is recorded, so a null handle never stops a
  // half-walked submission.
  for (int i = 0; i < n; i++)
    if (!handles[i]) rt_fatal("vk: command handle %d of a submission is null", i);
  vk_exec_draw_thread();
  ex->cb = cb;
  ex->fence = fence;
  ex->recorded = 0;
  ex->in_pass = 0;
  // A new command buffer carries no dynamic state, so everything has to be set again before the
  // first draw.
  ex->dirty = VK_EXEC_DIRTY_ALL;
  ex->rt_resolved = 0;
  ex->nviews = 0;
  ex->clear_run_at = ex->barrier_at = ex->last_dispatch = -1;
  ex->nfbl = 0;
  dc_drop("a new submission");
  vk_exec_count(&vk_exec_frame_cur->submits);
  op_sub++;
  // Reads ex->recorded as the start of the part, so it has to follow the zeroing above.
  split_part_begin(ex);
  x_here_ex = x_cur = ex;
  x_pos = 0;
  queue_reset();
  if (op_timing < 0) op_timing_init();
  const int timing = op_timing > 0;

  if (n > 0) {
    ru_submission(ex);
    const u64 t0 = timing ? op_ticks() : 0;
    if (rec_diff_on) rec_diff_begin();
    vk_mem_mirror_begin();
    vk_usnap_begin(handles, n, fence, submit_number());
    if (timing) op_time_add(OPX_BEGIN, op_ticks() - t0);
    // The pass timing and the frame dump need the ops in their order: no chunks meanwhile.
    if (!vk_exec_par(ex, handles, n, timing || vk_hooks.pt_on() || vk_hooks.dump_armed()))
      for (int i = 0; i < n; i++) walk(ex, (const op_hdr *)(uintptr_t)handles[i], 0);
  }

  const u64 t1 = timing ? op_ticks() : 0;
  vk_exec_pass_end(ex);
  x_here_ex = x_cur = nullptr;
  // The count is not reset by a split, so this barrier is also recorded when the commands so far
  // went into earlier parts.
  if (ex->recorded != 0) barrier_to(ex, nullptr, nullptr, 0, 0);
  if (n > 0) {
    // A split replaces ex->cb, so the cb argument may be an earlier part by now.
    ex->recorded += vk_mem_mirror_end(ex->cb, fence);
    vk_usnap_end(fence);
    if (rec_diff_on) rec_diff_end();
  }
  views_release(ex);
  ex->cb = nullptr;
  if (timing) op_time_add(OPX_END, op_ticks() - t1);

  if (log_on) sublog_note(log_on, t_start, plat_now_ns(), (u32)(vk_exec_frame_cur->draws_seen - seen0));
  if (n > 0) {
    n_subs++;
    perf_lines();
  }
  return ex->recorded - split_part_start();
}

// Expects cb and fence to be set by the caller. The views pointer is overwritten without a free,
// so a list held on entry must have another owner.
void vk_exec_chunk_begin(VkExec *ex, const VkImage *seen_depth, int nseen) {
  ex->recorded = 0;
  ex->in_pass = 0;
  ex->dirty = VK_EXEC_DIRTY_ALL;
  ex->rt_resolved = 0;
  ex->views = nullptr;
  ex->nviews = ex->cap_views = 0;
  ex->clear_run_at = ex->barrier_at = ex->last_dispatch = -1;
  ex->nfbl = 0;
  ex->fbl_mask = ex->fb_dirty = 0;
  ex->fb_fs = nullptr;
  dc_drop("a chunk");
  dc_seen(seen_depth, nseen);
  x_cur = ex;
  vk_exec_draw_thread();
  vk_exec_draw_new_cb();
}

// Frees the view list grown by the chunk and points x_cur back at this thread's own recording,
// which is null if it has none.
void vk_exec_chunk_end(VkExec *ex) {
  vk_exec_pass_end(ex);
  if (ex->recorded != 0) barrier_to(ex, nullptr, nullptr, 0, 0);
  views_release(ex);
  free(ex->views);
  ex->views = nullptr;
  ex->nviews = ex->cap_views = 0;
  x_cur = x_here_ex;
  dc_seen(nullptr, 0);
  dc_drop("a chunk");
}
