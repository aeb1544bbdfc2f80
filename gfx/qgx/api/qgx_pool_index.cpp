#include "gfx/qgx/api/qgx_pool_index.h"

#include <cstdlib>
#include <cstring>

namespace {

void fix_maxhi(pidx *ix, i32 from) {
  for (i32 i = from; i < ix->n; i++) {
    u64 prev = i > 0 ? ix->maxhi[i - 1] : 0;
    ix->maxhi[i] = ix->e[i].hi > prev ? ix->e[i].hi : prev;
  }
}

// The number of entries whose lo <= addr.
i32 count_at_or_below(const pidx *ix, u64 addr) {
  i32 a = 0, b = ix->n;
  while (a < b) {
    i32 m = a + (b - a) / 2;
    if (ix->e[m].lo <= addr)
      a = m + 1;
    else
      b = m;
  }
  return a;
}

int grow(pidx *ix) {
  if (ix->n < ix->cap) return 1;
  if (ix->cap > (1 << 29)) return 0;
  i32 cap = ix->cap ? ix->cap * 2 : 64;
  pidx_ent *e = (pidx_ent *)malloc(sizeof(pidx_ent) * (size_t)cap);
  u64 *mh = (u64 *)malloc(sizeof(u64) * (size_t)cap);
  if (!e || !mh) {
    free(e);
    free(mh);
    return 0;
  }
  if (ix->n) {
    memcpy(e, ix->e, sizeof(pidx_ent) * (size_t)ix->n);
    memcpy(mh, ix->maxhi, sizeof(u64) * (size_t)ix->n);
  }
  free(ix->e);
  free(ix->maxhi);
  ix->e = e;
  ix->maxhi = mh;
  ix->cap = cap;
  return 1;
}

}  // namespace

int pidx_insert(pidx *ix, const pidx_ent &ent) {
  if (!grow(ix)) return 0;
  i32 at = count_at_or_below(ix, ent.lo);
  memmove(ix->e + at + 1, ix->e + at, sizeof(pidx_ent) * (size_t)(ix->n - at));
  ix->e[at] = ent;
  ix->n++;
  fix_maxhi(ix, at);
  return 1;
}

int pidx_remove(pidx *ix, const void *key) {
  for (i32 i = 0; i < ix->n; i++) {
    if (ix->e[i].key != key) continue;
    memmove(ix->e + i, ix->e + i + 1, sizeof(pidx_ent) * (size_t)(ix->n - i - 1));
    ix->n--;
    fix_maxhi(ix, i);
    return 1;
  }
  return 0;
}

const pidx_ent *pidx_find(const pidx *ix, u64 addr, u64 len) {
  u64 end = addr + len;
  if (end < addr) return nullptr;
  for (i32 i = count_at_or_below(ix, addr) - 1; i >= 0 && ix->maxhi[i] >= end; i--)
    if (ix->e[i].hi >= end) return &ix->e[i];
  return nullptr;
}

void pidx_free(pidx *ix) {
  free(ix->e);
  free(ix->maxhi);
  *ix = pidx{};
}
