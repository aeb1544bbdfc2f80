// The settings, read once on the first submission, and the "vk chunks" workers.
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/exec/par/par_int.h"

namespace {

int read_once = 0;
int workers_started = 0;

int int_of(const char *key, int def) {
  const char *v = cfg_get(key);
  return v && *v ? atoi(v) : def;
}

void read_order(const char *v) {
  P.norder = 0;
  P.reverse = 0;
  if (!v || !*v) return;
  if (strcmp(v, "reverse") == 0) {
    P.reverse = 1;
    return;
  }
  u8 seen[PAR_MAX_CHUNKS] = {};
  const char *s = v;
  while (*s && P.norder < PAR_MAX_CHUNKS) {
    const int k = atoi(s);
    if (k >= 0 && k < PAR_MAX_CHUNKS) {
      // Naming a chunk twice would leave another one unrecorded, and the replay thread would wait
      // for it for ever.
      if (seen[k]) {
        rt_log("vk: KZV_REPLAY_PAR_ORDER names chunk %d twice; chunks are handed out in order", k);
        P.norder = 0;
        return;
      }
      seen[k] = 1;
    }
    P.order[P.norder++] = k;
    const char *comma = strchr(s, ',');
    if (!comma) break;
    s = comma + 1;
  }
}

void read_oplog(const char *v) {
  P.oplog[0] = P.oplog[1] = 0;
  if (!v || !*v) return;
  P.oplog[0] = atoi(v);
  const char *comma = strchr(v, ',');
  P.oplog[1] = comma ? atoi(comma + 1) : P.oplog[0];
}

void read_settings(void) {
  P.mode = rt_knob("REPLAY_PAR", "0");
  P.walk_diag = int_of("KZV_REPLAY_WALK", 0) > 0;
  P.chunk_draws = int_of("KZV_REPLAY_PAR_DRAWS", 384);
  if (P.chunk_draws < 1) P.chunk_draws = 384;
  P.warm = int_of("KZV_REPLAY_PAR_WARM", 120);
  P.first_draws = int_of("KZV_REPLAY_PAR_FIRST", 64);
  P.inpass = rt_knob("REPLAY_PAR_INPASS", "1") != 0;
  const int cpus = plat_cpu_count();
  int threads = int_of("KZV_REPLAY_PAR_THREADS", cpus > 7 ? 3 : cpus < 4 ? 1 : 2);
  if (threads < 0) threads = 0;
  // Running workers read the count under the lock when they wake (settings read again in tests).
  plat_mutex_lock(&P.lock);
  P.threads = threads > PAR_MAX_WORKERS ? PAR_MAX_WORKERS : threads;
  plat_mutex_unlock(&P.lock);
  const char *dv = cfg_get("KZV_REPLAY_PAR_DEPTH");
  P.depth_off = dv && *dv && atoi(dv) == 0;
  read_order(cfg_get("KZV_REPLAY_PAR_ORDER"));
  read_oplog(cfg_get("KZV_REPLAY_PAR_OPLOG"));
  P.cut = int_of("KZV_REPLAY_PAR_CUT", 0);
  P.cut_op = int_of("KZV_REPLAY_PAR_CUT_OP", 0);
}

}  // namespace

void par_settings_forget(void) { read_once = 0; }

void par_setup(void) {
  if (read_once) return;
  read_once = 1;
  read_settings();
  if (P.walk_diag) rt_log("vk: light walk of each submission before its replay (KZV_REPLAY_WALK, a measurement)");
  if (P.mode == 0) return;
  // Workers live for the process; settings read again (tests) start no more of them.
  for (int t = workers_started + 1; t <= P.threads; t++) {
    if (!plat_thread_spawn(par_worker_main, (void *)(intptr_t)t, "vk chunks", 0))
      rt_fatal("vk: cannot start a replay chunk thread");
    workers_started = t;
  }
  rt_log("vk: replay in chunks of %d draws on %d threads besides the replay thread%s (KZV_REPLAY_PAR)", P.chunk_draws,
         P.threads, P.mode == 2 ? ", in the B blocks" : "");
}
