// The image of a texture for present, render targets, transfers and the replay's planner.
#include "gfx/vk/sync/vk_guard.h"
#include "gfx/vk/tex/reg/tex_reg_int.h"
#include "gfx/vk/tex/reg/vk_tex_reg.h"

VkTexImage *vk_texture_get(const tex_t *t) {
  if (!t || !t->mem) return nullptr;
  tex_lock_enter();
  Tex *e = entry_of(t);
  if (e) {
    make_fresh(e);
    e->seen = tex_submit_epoch.load(std::memory_order_relaxed);
    if (vk_guard_on()) vk_guard_note(&e->use);
  }
  tex_lock_leave();
  return e ? &e->pub : nullptr;
}
