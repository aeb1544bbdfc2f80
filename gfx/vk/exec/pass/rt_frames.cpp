// In which frames each render target was last rendered: a direct-mapped table shared by every
// recording thread (colliding targets evict each other).
#include "gfx/vk/exec/pass/pass_int.h"

PlatMutex tfr_lock;
TargetFrames tfr[TFR_SLOTS];

u32 tfr_slot(VkImage image, u32 level, u32 layer) {
  const u64 k = ((u64)level << 56) ^ (u64)(uintptr_t)image ^ ((u64)layer << 40);
  // The top 10 bits of the product give an index from 0 to 1023, which matches TFR_SLOTS.
  return (u32)((k * 0x9E3779B97F4A7C15ull) >> 54);
}

// Adding one keeps a stamp of 0 free to mean that no render is known.
u64 tfr_stamp_now(void) { return vk_exec_presented_frames() + 1; }

void tfr_note(const VkExecTarget *t, u64 stamp) {
  TargetFrames &s = tfr[tfr_slot(t->image, t->level, t->base_layer)];
  plat_mutex_lock(&tfr_lock);
  if (s.image == t->image && s.level == t->level && s.layer == t->base_layer) {
    // Several passes in one frame note the same stamp; only a new one moves last to prev, so prev
    // stays an earlier frame.
    if (stamp != s.last) s.prev = s.last, s.last = stamp;
  } else {
    s = {t->image, t->level, t->base_layer, stamp, 0};
  }
  plat_mutex_unlock(&tfr_lock);
}

int tfr_recent(const VkExecTarget *t, u64 stamp) {
  const TargetFrames &s = tfr[tfr_slot(t->image, t->level, t->base_layer)];
  plat_mutex_lock_shared(&tfr_lock);
  int recent = 0;
  if (s.image == t->image && s.level == t->level) {
    // A target already noted in this frame is judged by its earlier render: with stamp 100, last
    // 100 and prev 90, at is 90 and the gap of 10 counts as recent.
    const u64 at = s.last == stamp ? s.prev : s.last;
    recent = s.layer == t->base_layer && at != 0 && at < stamp && stamp - at <= 16;
  }
  plat_mutex_unlock_shared(&tfr_lock);
  return recent;
}

// With any set, one recent target is enough; otherwise every bound target must be recent, and an
// empty set gives 0.
int vk_exec_targets_recent(VkExec *ex, int any) {
  resolve_rt(ex);
  const u64 stamp = tfr_stamp_now();
  int seen = 0;
  for (int j = 0; j < 9; j++) {
    const VkExecTarget &t = j < 8 ? ex->color[j] : ex->depth;
    if (!t.image) continue;
    seen = 1;
    const int r = tfr_recent(&t, stamp);
    if (any && r) return 1;
    if (!any && !r) return 0;
  }
  return any ? 0 : seen;
}

void pass_test_reset(void) {
  plat_mutex_lock(&tfr_lock);
  for (TargetFrames &s : tfr) s = {};
  plat_mutex_unlock(&tfr_lock);
  lo_test_reset();
}
