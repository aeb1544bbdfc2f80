// The per-thread binding state: made zeroed on the thread's first draw state, never freed.
#include <cstdlib>

#include "core/base/host.h"
#include "gfx/vk/exec/bind/bind_int.h"
#include "gfx/vk/exec/bind/vk_dcache.h"

thread_local DrawDS *dtl_ds;
thread_local DrawRS *dtl_rs;
thread_local DrawUPD *dtl_upd;
thread_local DrawBRA *dtl_bra;
thread_local DrawBS BS = {-1};

void vk_exec_bind_thread(void) {
  if (dtl_bra) return;
  BindTls *t = (BindTls *)calloc(1, sizeof(BindTls));
  if (!t) rt_fatal("vk: out of memory (replay thread state)");
  t->rs.on = -1;
  dtl_ds = &t->ds;
  dtl_rs = &t->rs;
  dtl_upd = &t->upd;
  dtl_bra = &t->bra;
  TD = t->td;
}

// The range lists, the kept arrays and the draw cache's sets go; the device is idle.
void vk_exec_bind_shutdown(void) {
  bind_skip_shutdown();
  xb_shutdown();
  vk_dcache_shutdown();
}
