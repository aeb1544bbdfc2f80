// Adds a player's active script presses to a read: tick events play by game ticks, timed ones by
// the world clock; a timed press that began and ended between two reads still plays once.
#include "input/input_bind_int.h"
#include "input/input_hooks.h"
#include "input/input_script_int.h"

void script_apply(uint64_t *b, int32_t *sl, int32_t *sr, int player) {
  plat_mutex_lock(&script_lock);
  script_load();
  const InputHooks *h = input_hooks();
  if (script_n == 0 || h->seqwatch_hold()) {
    plat_mutex_unlock(&script_lock);
    return;
  }
  const uint64_t tick = h->ticks();
  const int64_t w = h->world_us();
  const uint64_t frame = h->frames();
  for (int i = 0; i < script_n; i++) {
    ScriptEv &ev = script_ev[i];
    if (ev.player != player || ev.node[0]) continue;
    uint64_t clock;
    if (!ev.timed) {
      // With timed lines in the script, tick lines only play before the world clock starts.
      if (w >= 0 && script_mixed) continue;
      clock = tick;
    } else {
      if (w < 0) continue;
      clock = (uint64_t)w;
    }
    if (clock < ev.at) continue;
    // Compared as an elapsed time, so at + hold cannot wrap.
    if (clock - ev.at >= ev.hold && (!ev.timed || ev.logged)) continue;
    if (!ev.logged) {
      if (ev.timed)
        input_bind_log("input: script frame %llu at %.1f ms: %s", (unsigned long long)frame, (double)w / 1000.0,
                       ev.text);
      else
        input_bind_log("input: script frame %llu tick %llu: %s", (unsigned long long)frame,
                       (unsigned long long)tick, ev.text);
      ev.logged = 1;
    }
    if (ev.stick) {
      int32_t *s = ev.stick == 1 ? sl : sr;
      s[0] = ev.x;
      s[1] = ev.y;
    } else {
      *b |= 1ull << ev.bit;
    }
  }
  plat_mutex_unlock(&script_lock);
}
