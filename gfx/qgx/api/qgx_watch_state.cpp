// The state that the write watch, the generated-code watch and the notes share.
#include "gfx/qgx/api/qgx_watch_int.h"

Qgx2Watch qgx2_watch;

void qgx2_watch_reset(void) {
  Qgx2Watch &w = qgx2_watch;
  w.state.store(-1);
  w.ww_lo.store(0);
  w.ww_hi.store(0);
  w.ww_logged.store(0);
  w.ww_refused.store(0);
  w.gw_hi.store(0);
  w.gw_lo.store(0);
  w.gw_logged.store(0);
  w.started.store(0);
  w.gen_seen.store(0);
  w.label_seen.store(0);
}
