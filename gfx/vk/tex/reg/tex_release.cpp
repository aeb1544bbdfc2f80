// The ends the front end and the memory code ask for: a released texture waits on the released
// list (its image and content kept for a lookup that revives it); a pool that goes away takes
// every entry whose storage or memory it held.
#include "gfx/vk/tex/reg/tex_reg_int.h"
#include "gfx/vk/tex/reg/vk_tex_reg.h"

void vk_texture_release(tex_t *t) {
  if (!t || !t->mem) return;
  tex_lock_enter();
  Tex *e = entry_if_any(t);
  if (e && !e->released) {
    e->released = 1;
    nreleased++;
    rel_append(e);
    tex_gen_bump(e->key.addr);
    sweep_released();
  }
  tex_lock_leave();
}

void vk_texture_range_gone(u64 lo, u64 size, void *alloc) {
  tex_lock_enter();
  qgx_hmap &m = tex_reg.by_key;
  // Destroying an entry deletes its key, and deletion moves later entries of the probe chain back
  // into the freed slot: a slot whose entry went is looked at again. Entries moved from slots not
  // yet seen only ever land in slots not yet seen.
  for (u32 s = 0; s < m.cap;) {
    auto *e = static_cast<Tex *>(m.vals[s]);
    const bool gone = e && ((e->key.addr >= lo && e->key.addr - lo < size) ||
                            (alloc && e->bound_to == static_cast<VmaAllocation>(alloc)));
    if (gone) destroy_tex(e);
    else s++;
  }
  tex_lock_leave();
}
