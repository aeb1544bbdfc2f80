// Draw capture around one draw of the owned command buffer, and emission of a captured window
// into the ring again, leaving out the state packets whose slots already hold their hashes.
#include <cstring>

#include "core/base/host.h"
#include "gfx/vk/rec/rec_reuse_int.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/sync/vk_guard.h"

static const u64 *ring_at(u64 pos, void *) { return rec_ring_word(pos); }

int rec_cap_begin(VkCommandBuffer cb, RecWin *w) {
  if (!rec_owned(cb) || !w) return 0;
  rec_cap.on = 1;
  rec_cap.bad = 0;
  rec_cap.pos = rec_put_pos();
  rec_cap.w = w;
  rec_cap.pk = rec_cap.np = 0;
  memcpy(w->before, rec_slot, sizeof w->before);
  w->written[0] = w->written[1] = 0;
  w->nwords = w->nreloc = w->npk = w->npair = 0;
  return 1;
}

int rec_cap_end(void) {
  if (!rec_cap.on) return 0;
  rec_cap.on = 0;
  rec_cap.why = rec_cap.bad;
  if (rec_cap.bad) return 0;
  rec_cap.why = rec_win_build(rec_cap.w, &rec_cap, rec_cap.pos, rec_put_pos(), ring_at, nullptr);
  return rec_cap.why == 0;
}

int rec_cap_why(void) { return rec_cap.why; }

void rec_cap_note_fallback(void) {
  if (rec_cap.on) rec_cap.bad = CAP_FALLBACK;
}

static int pairs_held(const RecWin *w, u32 k) {
  u32 a = w->pk_pair[k], b = w->pk_pair[k + 1];
  if (a == b) return 0;
  for (u32 i = a; i < b; i++)
    if (rec_slot[w->psl[i]] != w->ph[i]) return 0;
  return 1;
}

void rec_win_emit(VkCommandBuffer cb, const RecWin *w, int from, int to) {
  // Packets can only reach the command buffer through the ring: a window emitted on a buffer the
  // recorder does not own would lose its draw.
  if (!rec_owned(cb)) rt_fatal("vk_rec_reuse: a window emitted on a command buffer the recorder does not own");
  if (to > (int)w->npk) to = (int)w->npk;
  u32 at = 0, r = 0;
  for (int k = 0; k < to; k++) {
    u32 len = (u32)(w->words[at] >> 32);
    u32 end = at + len;
    if (k < from || pairs_held(w, (u32)k)) {
      while (r < w->nreloc && w->reloc[r] < end) r++;
      at = end;
      continue;
    }
    u32 op = (u32)(w->words[at] & 0xFFFF);
    u64 *p = (u64 *)rec_put(op, (u64)(len - 1) * 8);
    memcpy(p, w->words + at + 1, (u64)(len - 1) * 8);
    for (; r < w->nreloc && w->reloc[r] < end; r++) p[w->reloc[r] - at - 1] += (u64)(uintptr_t)p;
    if (op == R_BindPipeline && vk_guard_on())
      vk_guard_bound_pipe(cb, (VkPipelineBindPoint)(u32)p[0], (VkPipeline)(uintptr_t)p[1]);
    rec_emitting = 1;
    rec_pub();
    rec_emitting = 0;
    // An emission inside an open capture is part of that capture: its slot writes are noted as
    // if its packets had been written afresh, so the ordinals of later notes stay in step.
    for (u32 i = w->pk_pair[k]; i < w->pk_pair[k + 1]; i++) {
      rec_slot[w->psl[i]] = w->ph[i];
      if (rec_slots_on) rec_cap_write(w->psl[i], w->ph[i]);
    }
    if (rec_cap.on && rec_slots_on) rec_cap.pk++;
    at = end;
  }
}
