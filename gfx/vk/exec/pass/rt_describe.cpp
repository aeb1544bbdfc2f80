// The current targets in one line for logs.
#include <cstdio>
#include <cstring>

#include "gfx/vk/exec/pass/pass_int.h"

void vk_exec_targets_describe(VkExec *ex, char *buf, size_t cap) {
  if (!cap) return;
  buf[0] = 0;
  resolve_rt(ex);
  size_t len = 0;
  int any = 0;
  for (int j = 0; j < 9; j++) {
    const VkExecTarget &t = j < 8 ? ex->color[j] : ex->depth;
    if (!t.image) continue;
    u64 last = 0, prev = 0;
    // Taking the reference only computes an address; the fields are read under the lock below.
    const TargetFrames &s = tfr[tfr_slot(t.image, t.level, t.base_layer)];
    plat_mutex_lock_shared(&tfr_lock);
    // The slot may hold a colliding target, in which case both stamps stay 0.
    if (s.image == t.image && s.level == t.level && s.layer == t.base_layer) last = s.last, prev = s.prev;
    plat_mutex_unlock_shared(&tfr_lock);
    char one[160];
    const int n = snprintf(one, sizeof one, "%s%c%d fmt %d %ux%u L%u seen %llu/%llu", any ? "; " : "",
                           j < 8 ? 'c' : 'd', j < 8 ? j : 0, (int)t.format, t.width, t.height, t.base_layer,
                           (unsigned long long)last, (unsigned long long)prev);
    any = 1;
    // Only whole entries are kept: the first that would not fit with its terminator ends the line.
    // The n + 1 bytes copied include that terminator, so buf is a valid string after each step.
    if (n < 0 || len + (size_t)n >= cap) break;
    memcpy(buf + len, one, (size_t)n + 1);
    len += (size_t)n;
  }
  if (!any) snprintf(buf, cap, "no targets");
}
