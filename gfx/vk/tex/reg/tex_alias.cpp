// A new entry at an address where other entries live. Until content is carried over from a live
// image, every new image starts from its initialisation; released entries met there go at once.
#include "gfx/vk/tex/reg/tex_reg_int.h"

void tex_alias_fill(Tex *e) {
  for (Tex *o = entries_at(e->key.addr), *next = nullptr; o; o = next) {
    next = o->next_at;
    if (o->released) destroy_idle(o);
  }
  tex_init_now(e);
}
