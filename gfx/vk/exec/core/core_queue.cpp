// A change of the game's queue inside one submission: each of up to four queues keeps its own
// targets, bindings and dynamic state; a fifth shares whatever state is current.
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/exec/core/core_int.h"
#include "gfx/vk/exec/exec_draw_int.h"

namespace {

struct QueueSlot {
  u64 id;
  VkExec st;
};
QueueSlot qs[4];
int nqs;
u64 qs_cur;

// The first KZV_QORDER_LOG changes are logged.
int qlog_left = -1;
u64 qlog_draws, qlog_disp, qlog_ops;

void queue_switch_log(VkExec *ex, u64 id) {
  if (qlog_left < 0) {
    const char *v = cfg_get("KZV_QORDER_LOG");
    qlog_left = v && *v ? atoi(v) : 0;
    if (qlog_left < 0) qlog_left = 0;
  }
  if (qlog_left <= 0) return;
  qlog_left--;
  const VkExecFrame *f = vk_exec_frame_cur;
  if (qs_cur == 0) qlog_draws = qlog_disp = qlog_ops = 0;
  rt_log("vk: queue %#llx after %#llx: %llu draws, %llu dispatches, %llu ops in its turn (fence %llu)",
         (unsigned long long)id, (unsigned long long)qs_cur, (unsigned long long)(f->draws_seen - qlog_draws),
         (unsigned long long)(f->dispatches - qlog_disp), (unsigned long long)(x_pos - qlog_ops),
         (unsigned long long)ex->fence);
  qlog_draws = f->draws_seen;
  qlog_disp = f->dispatches;
  qlog_ops = x_pos;
}

QueueSlot *slot_of(u64 id) {
  for (int i = 0; i < nqs; i++)
    if (qs[i].id == id) return &qs[i];
  return nullptr;
}

// Restores a queue's state but what belongs to the command buffer being recorded.
void restore(VkExec *ex, const VkExec *from) {
  const VkExec cur = *ex;
  *ex = *from;
  ex->cb = cur.cb;
  ex->fence = cur.fence;
  ex->recorded = cur.recorded;
  ex->views = cur.views;
  ex->nviews = cur.nviews;
  ex->cap_views = cur.cap_views;
  ex->barrier_at = cur.barrier_at;
  ex->last_dispatch = cur.last_dispatch;
  ex->clear_run_at = cur.clear_run_at;
  ex->nclr = cur.nclr;
  memcpy(ex->clr, cur.clr, sizeof ex->clr);
  memcpy(ex->fbl_img, cur.fbl_img, sizeof ex->fbl_img);
  memcpy(ex->fbl_aspect, cur.fbl_aspect, sizeof ex->fbl_aspect);
  ex->nfbl = cur.nfbl;
  ex->fbl_mask = cur.fbl_mask;
  ex->fb_dirty = cur.fb_dirty;
  ex->in_pass = 0;
  ex->fb_fs = nullptr;
  ex->tex_serial++;
  ex->pass_serial++;
  ex->dirty = VK_EXEC_DIRTY_ALL;
  ex->rt_resolved = 0;
  dc_drop("a queue switch");
  vk_exec_draw_new_cb();
}

}  // namespace

void queue_reset(void) {
  nqs = 0;
  qs_cur = 0;
}

u64 queue_current(void) { return qs_cur; }

void queue_swap(VkExec *ex, u64 id) {
  QueueSlot *from = slot_of(qs_cur);
  if (!from && qs_cur != 0 && nqs < 4) {
    from = &qs[nqs++];
    from->id = qs_cur;
  }
  // Found before the save: a queue met for the first time has no slot and inherits the state.
  QueueSlot *to = slot_of(id);
  if (from) from->st = *ex;
  qs_cur = id;
  if (to) restore(ex, &to->st);
}

void queue_switch(VkExec *ex, u64 id) {
  if (id == qs_cur) return;
  queue_switch_log(ex, id);
  vk_exec_pass_end(ex);
  barrier_to(ex, nullptr, nullptr, 0, 0);
  queue_swap(ex, id);
}
