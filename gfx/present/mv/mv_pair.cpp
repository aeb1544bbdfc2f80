// Objects of two frames: geometry keys, occurrence numbers in replay order, and the pairing of
// each captured object with the same object of the frame before.
#include <algorithm>

#include "gfx/present/mv/mv_int.h"

u64 mv_geom_key(u64 ibuf, u64 count, u64 base_vertex, u64 vb0) {
  u64 h = 0xcbf29ce484222325ull;
  for (u64 w : {ibuf, count, base_vertex, vb0}) h = (h ^ w) * 0x100000001b3ull;
  return h & ~0xFFull;
}

void mv_slot_settle(MvSlot *s) {
  // One op gives at most one capture; first breaks ties so that the result never depends on the sort.
  std::sort(s->caps, s->caps + s->n,
            [](const MvCap &a, const MvCap &b) { return a.order != b.order ? a.order < b.order : a.first < b.first; });
  for (int i = 0; i < s->n; i++) {
    const u64 g = s->caps[i].key & ~0xFFull;
    u64 occ = 0;
    for (int j = 0; j < i; j++)
      if ((s->caps[j].key & ~0xFFull) == g) occ++;
    s->caps[i].key = g | (occ & 0xFF);
  }
}

void mv_pair(const MvSlot *cur, const MvSlot *prev, int *out, int *reordered) {
  static thread_local u8 taken[MV_CAPS];
  std::fill(taken, taken + prev->n, 0);
  int re = 0;
  for (int i = 0; i < cur->n; i++) {
    const MvCap &c = cur->caps[i];
    out[i] = -1;
    if (!c.count) continue;  // recorded without a capture pipeline: nothing to draw
    int in_order = -1, nearest = -1;
    double best = 0.0;
    for (int j = 0; j < prev->n; j++) {
      const MvCap &p = prev->caps[j];
      if (taken[j] || (p.key >> 8) != (c.key >> 8) || p.count != c.count) continue;
      if (p.key == c.key && in_order < 0) in_order = j;
      if (c.has_t && p.has_t) {
        double d = 0.0;
        for (int k = 0; k < 3; k++) d += ((double)c.t[k] - p.t[k]) * ((double)c.t[k] - p.t[k]);
        if (nearest < 0 || d < best) nearest = j, best = d;
      }
    }
    const int pick = nearest >= 0 ? nearest : in_order;
    out[i] = pick;
    if (pick < 0) continue;
    taken[pick] = 1;
    if (pick != in_order) re++;
  }
  *reordered = re;
}
