// How often a drawn draw repeats the one before it: the same program, state and images (what a
// reuse of the recorded draw would need), and also the same buffers, viewport and point size.
#include <cstring>

#include "core/base/cfg.h"
#include "gfx/vk/exec/bind/bind_int.h"
#include "gfx/vk/exec/diag/diag_int.h"

namespace {

// One drawn draw's inputs. The part before info is what "same program" compares.
struct RepeatRec {
  const prog_t *prog;
  VkPipeState pipe;
  u64 tex[2][128];  // vertex and fragment stage
  u64 img[2][32];
  const VkPipeInfo *info;
  p_bind_buf ubo[2][18];
  p_bind_buf ssbo[2][16];
  float vp[6];
  float point_size;
};

// Per recording thread: chunk workers record draws of their own, in their own order.
thread_local RepeatRec cur, last;
thread_local int have_last;

int stats_on() {
  if (BS.on < 0) {
    const char *s = cfg_get("KZV_BIND_STATS");
    BS.on = s && *s && strcmp(s, "0") != 0;
  }
  return BS.on;
}

}  // namespace

void repeat_stats(VkExec *ex, const VkPipeInfo *info) {
  if (!stats_on()) return;
  memset(&cur, 0, sizeof cur);
  cur.prog = ex->prog;
  memcpy(&cur.pipe, &ex->pipe, sizeof cur.pipe);
  for (int s = 0; s < 2; s++) {
    memcpy(cur.tex[s], ex->tex[s], sizeof cur.tex[s]);
    memcpy(cur.img[s], ex->img[s], sizeof cur.img[s]);
    memcpy(cur.ubo[s], ex->ubo[s], sizeof cur.ubo[s]);
    memcpy(cur.ssbo[s], ex->ssbo[s], sizeof cur.ssbo[s]);
  }
  cur.info = info;
  memcpy(cur.vp, ex->vp[0], sizeof cur.vp);
  cur.point_size = ex->point_size;
  if (have_last && memcmp(&cur, &last, offsetof(RepeatRec, info)) == 0) {
    BS.same_prog++;
    const size_t rest = offsetof(RepeatRec, info);
    if (memcmp((const u8 *)&cur + rest, (const u8 *)&last + rest, sizeof cur - rest) == 0) BS.same_all++;
  }
  last = cur;
  have_last = 1;
}

void diag_repeat_test_reset(void) {
  memset(&last, 0, sizeof last);
  have_last = 0;
}
