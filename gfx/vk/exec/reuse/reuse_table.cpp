// The table of stored draws: open addressing from a key's home slot over at most 64 slots;
// stale slots (more than 10 generations old) are neither found nor kept from a new entry.
#include "gfx/vk/exec/reuse/reuse_int.h"

RuEnt *ru_lookup(const VkExec *ex, u64 key, int *seen) {
  *seen = 0;
  u32 at = ru_slot_of(key);
  for (u32 k = 0; k < RU_PROBE; k++, at = (at + 1) & (RU_SLOTS - 1)) {
    const RuSlot &s = ru_tab[at];
    if (!s.key) break;
    if (s.key != key || ru_stale(s.gen) || ru_stale(s.e->gen)) continue;
    *seen = 1;
    // Images written since the last barrier that the draw would read through the feedback loop.
    if (ex->fb_dirty & s.e->fbl_read) continue;
    RuEnt *e = s.e;
    if (ru_inputs_of(ex, e->vmask, e->td, e->ntd) == e->inputs) return e;
  }
  return nullptr;
}

void ru_put(RuEnt *e) {
  u32 at = ru_slot_of(e->key);
  RuSlot *stale = nullptr, *take = nullptr;
  for (u32 k = 0; k < RU_PROBE; k++, at = (at + 1) & (RU_SLOTS - 1)) {
    RuSlot &s = ru_tab[at];
    if (!s.key) {
      take = stale ? stale : &s;
      break;
    }
    if (ru_stale(s.gen)) {
      if (!stale) stale = &s;
      continue;
    }
    if (s.key == e->key && s.e->inputs == e->inputs) {
      take = &s;
      break;
    }
  }
  if (!take) take = stale;
  if (!take) return;
  take->key = e->key;
  take->e = e;
  take->gen = ru_cur_gen;
}
