// The rewrites' output buffer.
#include <cstdlib>
#include <cstring>

#include "gfx/vk/pipe/spirv/spirv_int.h"

// Collects the words of a new module in a heap array that grows as needed; the first failed
// allocation turns later puts into no-ops and makes take return null.
SpvOut::SpvOut(size_t reserve) {
  if (reserve == 0) reserve = 16;
  p = (u32 *)malloc(reserve * sizeof(u32));
  cap = p ? reserve : 0;
  failed = !p;
}

SpvOut::~SpvOut() { free(p); }

void SpvOut::put(const u32 *w, size_t count) {
  if (failed) return;
  if (count > cap - n) {
    size_t want = cap * 2 > n + count ? cap * 2 : n + count;
    u32 *q = (u32 *)realloc(p, want * sizeof(u32));
    if (!q) {
      failed = true;
      return;
    }
    p = q;
    cap = want;
  }
  if (count) memcpy(p + n, w, count * sizeof(u32));
  n += count;
}

void SpvOut::put(u32 w) { put(&w, 1); }

u32 *SpvOut::take(size_t *out_n) {
  if (failed) return nullptr;
  u32 *r = p;
  // With p cleared, the destructor does not free the array the caller now owns.
  p = nullptr;
  if (out_n) *out_n = n;
  return r;
}
