// The entries the GPU wrote, by storage address: the game's thread asks at every guest read and
// CPU fence whether a range holds GPU results guest memory lacks, so the list is found by
// bisection and guarded by a lock of its own rather than the registry's.
#include <cstdlib>

#include "core/base/host.h"
#include "gfx/vk/tex/reg/tex_reg_int.h"

PlatMutex owned_lock;
OwnedList tex_owned;

int owned_lower(u64 addr) {
  int lo = 0, hi = tex_owned.n;
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (tex_owned.e[mid]->key.addr < addr) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

void own_add(Tex *e) {
  if (e->listed) return;
  plat_mutex_lock(&owned_lock);
  OwnedList &o = tex_owned;
  if (o.n == o.cap) {
    const int cap = o.cap ? o.cap * 2 : 256;
    Tex **grown = (Tex **)realloc(o.e, sizeof(Tex *) * (size_t)cap);
    if (!grown) {
      plat_mutex_unlock(&owned_lock);
      rt_fatal("vk: out of memory for the owned-texture list");
    }
    o.e = grown;
    o.cap = cap;
  }
  const int at = owned_lower(e->key.addr);
  memmove(&o.e[at + 1], &o.e[at], sizeof(Tex *) * (size_t)(o.n - at));
  o.e[at] = e;
  o.n++;
  if (tex_storage_size(e) > o.max_size) o.max_size = tex_storage_size(e);
  e->listed = 1;
  plat_mutex_unlock(&owned_lock);
}
