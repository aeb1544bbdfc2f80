// The base of one write-back step of a lazy base: its buffer where the page was copied in, else
// guest memory, which still holds the base's bytes while the page stays read-only.
#include <cstring>

#include "gfx/vk/mem/shadow/lazy_int.h"

int lazy_page_base(LazyBase *b, u64 x, const u8 *s, u64 n, u8 *tmp) {
  const u64 page = x & ~(LAZY_PAGE - 1);
  int ans = 1;
  plat_mutex_lock(&lazy_lock);
  if (page >= b->plo && page < b->phi && !lazy_bit(b->inbuf, lazy_bit_index(b, page))) {
    // Neither the CPU nor a merge touched the page: guest memory still holds the base.
    const void *g = reinterpret_cast<const void *>(x);
    if (memcmp(s, g, n) == 0) {
      ans = 0;
    } else {
      memcpy(tmp, g, n);
      ans = 2;
    }
    lzs.compared.fetch_add(1, std::memory_order_relaxed);
  }
  if (b->check) {
    const u8 *base = ans == 1 ? b->buf + (x - b->lo) : ans == 2 ? tmp : s;
    const u8 *want = b->check + (x - b->lo);
    i64 d = 0;
    for (u64 i = 0; i < n; ++i) d += base[i] != want[i];
    if (d) {
      lzs.check_diff.fetch_add(1, std::memory_order_relaxed);
      lzs.check_bytes.fetch_add(d, std::memory_order_relaxed);
    }
  }
  plat_mutex_unlock(&lazy_lock);
  return ans;
}
