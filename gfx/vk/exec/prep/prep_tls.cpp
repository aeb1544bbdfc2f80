// The recording thread's draw state: made on first use, never freed; the command buffer's part
// is zeroed for every new command buffer. A DrawB may be on the thread before the rest (the buffer
// code makes one for callers outside the draw path): the rest is made all the same and that DrawB
// stays the thread's, so dtl_b alone never says whether the thread's state exists.
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "gfx/vk/exec/prep/prep_int.h"

thread_local DrawB *dtl_b;
thread_local DrawSM *dtl_sm;
thread_local DrawPM *dtl_pm;
thread_local ShaderEnt (*shader_tab)[PREP_SHADER_WAYS];
thread_local StageM *stagem;
thread_local FeedMemo *FM;

namespace {
thread_local DrawTls *dtl_tls;
}  // namespace

void vk_exec_draw_thread(void) {
  if (DrawTls *t = dtl_tls) {
    if (!dtl_b) dtl_b = &t->b;
    return;
  }
  auto *t = static_cast<DrawTls *>(calloc(1, sizeof(DrawTls)));
  if (!t) rt_fatal("vk: out of memory (replay thread state)");
  t->sm.on = -1;
  t->pm.on = -1;
  dtl_tls = t;
  if (!dtl_b) dtl_b = &t->b;
  dtl_sm = &t->sm;
  dtl_pm = &t->pm;
  shader_tab = t->shader_tab;
  stagem = t->stagem;
  FM = t->fm;
  vk_exec_bind_thread();
}

void vk_exec_draw_new_cb(void) {
  vk_exec_draw_thread();
  memset(dtl_b, 0, sizeof *dtl_b);
}

void vk_exec_draw_forget(void) {
  if (!dtl_b) return;
  DrawB *b = dtl_b;
  b->pipe[0] = b->pipe[1] = VK_NULL_HANDLE;
  b->res_valid = 0;
  b->vb_valid = 0;
  b->st_valid = 0;
  b->ds_layout = VK_NULL_HANDLE;
  b->ds_bound[0] = b->ds_bound[1] = VK_NULL_HANDLE;
  b->ds_pushed[0] = b->ds_pushed[1] = 0;
}
