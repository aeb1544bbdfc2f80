// Collecting the uniform ranges that command-record streams bind, sorting and merging them.
#include <stdlib.h>

#include <algorithm>

#include "core/base/host.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/vk/mem/usnap/usnap_int.h"

namespace {

// Reduces command-record streams to an ordered list of separate address ranges. usnap_collect
// pushes one range for each uniform bind it meets, usnap_sort orders them by start, and
// usnap_merge joins neighbours, which works only on sorted input. The sort's scratch arrays belong
// to the thread and are kept between calls.
constexpr int MAX_DEPTH = 15;
constexpr u64 UBO_ALIGN = 256;
constexpr u64 UBO_MAX = 65536;
constexpr int DIGIT_BITS = 11;
constexpr u32 DIGITS = 1u << DIGIT_BITS;
constexpr u64 RADIX_SPAN = 1ull << 41;

thread_local Rng *tmp;
thread_local u32 ctmp;

}  // namespace

void usnap_grow(void **p, u32 *cap, u32 need, size_t elem) {
  if (need <= *cap) return;
  // A need of 3000 on an empty array gives 1024, 2048, then 4096.
  u64 c = *cap ? *cap : 1024;
  while (c < need) c *= 2;
  if (c > 0xFFFFFFFFull) rt_fatal("vk_usnap: out of memory");
  void *q = realloc(*p, (size_t)c * elem);
  if (!q) rt_fatal("vk_usnap: out of memory");
  *p = q;
  *cap = (u32)c;
}

void usnap_push(RngVec *v, u64 lo, u64 hi) {
  usnap_grow((void **)&v->r, &v->cap, v->n + 1, sizeof(Rng));
  v->r[v->n++] = Rng{lo, hi};
}

void usnap_collect(RngVec *v, u64 stream, int depth) {
  const u8 *p = (const u8 *)(uintptr_t)stream;
  for (;;) {
    const op_hdr *h = (const op_hdr *)p;
    // Checked before every step, since a size of 0 would loop forever and an odd one would
    // misalign the next header.
    if (h->size < 8 || h->size % 8 != 0 || h->op >= OP_COUNT_)
      rt_fatal("vk_usnap: corrupt command record at %p: op %u size %u", (const void *)p, h->op, h->size);
    switch (h->op) {
      case OP_END:
        return;
      case OP_JUMP:
        // A jump does not come back, while a call recurses and then goes on with the record after
        // it.
        p = (const u8 *)(uintptr_t)((const p_jump *)(h + 1))->target;
        continue;
      case OP_CALL:
        // Calls nested deeper than the limit are skipped, so their binds are not collected.
        if (depth < MAX_DEPTH) usnap_collect(v, ((const p_jump *)(h + 1))->target, depth + 1);
        break;
      case OP_BIND_UBO: {
        const p_bind_buf *b = (const p_bind_buf *)(h + 1);
        // Address 0x1234 with size 0x100 gives [0x1200, 0x1334); the size is capped at 64 KiB.
        if (b->addr && b->size) usnap_push(v, b->addr & ~(UBO_ALIGN - 1), b->addr + std::min(b->size, UBO_MAX));
        break;
      }
      default:
        break;
    }
    p += h->size;
  }
}

void usnap_sort(Rng *r, u32 n) {
  if (n < 2) return;
  u64 lo = r[0].lo, hi = r[0].lo;
  for (u32 i = 1; i < n; i++) {
    lo = std::min(lo, r[i].lo);
    hi = std::max(hi, r[i].lo);
  }
  if (hi - lo >= RADIX_SPAN) {
    std::sort(r, r + n, [](const Rng &a, const Rng &b) { return a.lo < b.lo; });
    return;
  }
  usnap_grow((void **)&tmp, &ctmp, n, sizeof(Rng));
  // Ranges start on 256-byte boundaries: three 11-bit digits from bit 8 cover a span of 2^41.
  Rng *src = r, *dst = tmp;
  static thread_local u32 count[DIGITS];
  for (int d = 0; d < 3; d++) {
    const int shift = 8 + d * DIGIT_BITS;
    std::fill(count, count + DIGITS, 0u);
    for (u32 i = 0; i < n; i++) count[((src[i].lo - lo) >> shift) & (DIGITS - 1)]++;
    u32 sum = 0;
    for (u32 k = 0; k < DIGITS; k++) {
      const u32 c = count[k];
      // Counts become start positions: 2, 0, 3 turn into 0, 2, 2.
      count[k] = sum;
      sum += c;
    }
    // Elements with equal digits keep their order, which is what lets a later pass on a higher
    // digit preserve the earlier ones.
    for (u32 i = 0; i < n; i++) dst[count[((src[i].lo - lo) >> shift) & (DIGITS - 1)]++] = src[i];
    std::swap(src, dst);
  }
  // Three passes leave the result in the scratch array.
  std::copy(src, src + n, r);
}

u32 usnap_merge(Rng *r, u32 n) {
  if (n == 0) return 0;
  u32 k = 0;
  for (u32 i = 1; i < n; i++) {
    // [0,256) and [256,512) join into [0,512); the maximum matters when the later range ends
    // inside the earlier one.
    if (r[i].lo <= r[k].hi) {
      r[k].hi = std::max(r[k].hi, r[i].hi);
    } else {
      r[++k] = r[i];
    }
  }
  return k + 1;
}
