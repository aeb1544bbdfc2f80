// Multiset intersection of two arrays of hashes: how many elements of one find a partner of the
// same value in the other, each partner used once.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "gfx/vk/rec/vk_rec_diff.h"

struct Tagged {
  u64 v;
  int i;
};

// Scratch of the producer thread, grown as needed and kept.
static Tagged *ta;
static u64 *tb;
static int cap_a, cap_b;

static void *grow(void *p, int *cap, int n, size_t elem) {
  if (n <= *cap) return p;
  int c = n * 2 + 2;
  void *q = realloc(p, (size_t)c * elem);
  if (!q) rt_fatal("vk_rec_diff: out of memory");
  *cap = c;
  return q;
}

int rec_diff_match(const u64 *a, int n, const u64 *b, int m, u8 *mark) {
  if (mark && n > 0) memset(mark, 0, (size_t)n);
  if (n <= 0 || m <= 0) return 0;
  ta = (Tagged *)grow(ta, &cap_a, n, sizeof(Tagged));
  tb = (u64 *)grow(tb, &cap_b, m, sizeof(u64));
  for (int i = 0; i < n; i++) ta[i] = {a[i], i};
  memcpy(tb, b, (size_t)m * sizeof(u64));
  // Equal values keep their order, so the earliest elements of a are the ones marked.
  std::sort(ta, ta + n, [](const Tagged &x, const Tagged &y) { return x.v != y.v ? x.v < y.v : x.i < y.i; });
  std::sort(tb, tb + m);
  int i = 0, j = 0, count = 0;
  while (i < n && j < m) {
    if (ta[i].v == tb[j]) {
      if (mark) mark[ta[i].i] = 1;
      count++;
      i++;
      j++;
    } else if (ta[i].v < tb[j]) {
      i++;
    } else {
      j++;
    }
  }
  return count;
}
