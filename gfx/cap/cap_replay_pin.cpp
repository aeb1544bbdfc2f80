// Texture pins of the replay: the op streams point at texture records, and each recording's
// pointers are set to one lasting copy per serial, as the front end pins one per initialisation.
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "gfx/cap/cap_replay_int.h"

namespace {

tex_t **table;
u64 cap, count;

void grow() {
  const u64 ncap = cap ? cap * 2 : 4096;
  tex_t **nt = static_cast<tex_t **>(calloc(ncap, sizeof(tex_t *)));
  if (!nt) rt_fatal("cap: out of memory for texture pins");
  for (u64 i = 0; i < cap; i++) {
    if (!table[i]) continue;
    u64 s = (table[i]->serial * 0x9E3779B97F4A7C15ull) & (ncap - 1);
    while (nt[s]) s = (s + 1) & (ncap - 1);
    nt[s] = table[i];
  }
  free(table);
  table = nt;
  cap = ncap;
}

}  // namespace

tex_t *cap_pin(const tex_t *t) {
  if (count * 2 >= cap) grow();
  u64 s = (t->serial * 0x9E3779B97F4A7C15ull) & (cap - 1);
  for (; table[s]; s = (s + 1) & (cap - 1))
    if (table[s]->serial == t->serial) return table[s];
  tex_t *c = static_cast<tex_t *>(malloc(sizeof(tex_t)));
  if (!c) rt_fatal("cap: out of memory for texture pins");
  memcpy(c, t, sizeof *c);
  table[s] = c;
  count++;
  return c;
}
