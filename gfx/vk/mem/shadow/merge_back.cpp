// Merge-back: the GPU's changes of a shadow range written into guest memory. Two walks give the
// same result: byte-wise (skipping equal pages and 64-byte blocks) and run-wise (64-bit masks of
// changed bytes per block, turned into copy runs that coalesce across blocks and pages).
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/memory/mem_early.h"
#include "core/memory/memory.h"
#include "gfx/vk/mem/shadow/vk_lazy.h"
#include "gfx/vk/mem/shadow/vk_merge_int.h"
#include "platform/plat_clock.h"

namespace {

// A shadow byte that differs from its base is one the GPU changed, and only such bytes are copied
// to guest memory. With cw set, a byte is copied only if guest memory still equals the base there.
// merge_back chooses the walk and hands its MergeStat to the census when that is on. Both walks go
// up through the range a page at a time and write through out_copy, which thaws pages first.
constexpr u64 kPage = 4096;
// Bounds the guest bytes the byte-wise walk reads at once, and so its stack buffer.
constexpr u64 kChunk = 512;

// An address on a boundary gives the next one, 0x1000 giving 0x2000; out_copy therefore passes re
// - 1, so that a run ending at 0x2000 does not thaw the page after it.
u64 page_end(u64 x) { return (x & ~(kPage - 1)) + kPage; }

// The pending copy run of a merge-back and how far guest pages are thawed.
struct RunOut {
  // addr is the guest address of s[0]. thawed is the end of the last thaw and only rises, so runs
  // must arrive in ascending order. [rs, re) is the pending run, empty when both are zero.
  u64 addr, thawed, rs, re, copied;
  const u8 *s;
};

// Thaws what [rs, re) needs (whole pages from the first not yet thawed) and copies the run.
void out_copy(RunOut *o, u64 rs, u64 re) {
  if (re <= rs) return;
  u64 from = rs & ~(kPage - 1);
  if (from < o->thawed) from = o->thawed;
  u64 to = page_end(re - 1);
  // A run [0x1ff0, 0x2010) thaws [0x1000, 0x3000) if the range began at or below 0x1000; a later
  // run at 0x2800 then needs no thaw.
  if (from < to) {
    mem_thaw(from, to - from);
    o->thawed = to;
  }
  memcpy(reinterpret_cast<void *>(rs), o->s + (rs - o->addr), re - rs);
  o->copied += re - rs;
}

void out_flush(RunOut *o) {
  out_copy(o, o->rs, o->re);
  o->rs = o->re = 0;
}

void out_add(RunOut *o, u64 rs, u64 re) {
  // Only a run starting exactly where the pending one ends extends it; an re of zero means there
  // is none.
  if (o->re == rs && o->re != 0) {
    o->re = re;
    return;
  }
  out_flush(o);
  o->rs = rs;
  o->re = re;
}

void stat_init(MergeStat *st) { *st = MergeStat{~0ull, 0, 0, 0}; }

// lo and hi are offsets from the start of the merge, not guest addresses.
void stat_span(MergeStat *st, u64 lo, u64 hi) {
  if (lo < st->lo) st->lo = lo;
  if (hi > st->hi) st->hi = hi;
}

// Base of the step [x, x+n): the plain base, or what the lazy base says (null: skip the step).
const u8 *step_base(u64 addr, u64 x, u64 n, const u8 *s, const u8 *base, LazyBase *lazy, u8 *tmp) {
  if (!lazy) return base + (x - addr);
  switch (lazy_page_base(lazy, x, s + (x - addr), n, tmp)) {
    // The shadow equals guest memory, which still stands for the base here, so there is nothing to
    // write.
    case 0: return nullptr;
    // tmp holds the guest bytes as they were before this step's copies, and is valid until the
    // next step overwrites it.
    case 2: return tmp;
    default: return base + (x - addr);
  }
}

// Bit i set where a[i] != b[i], over 64 bytes.
u64 diff64(const u8 *a, const u8 *b) {
#if defined(__SSE2__)
  u64 eq = 0;
  for (int q = 0; q < 4; ++q) {
    __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + 16 * q));
    __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + 16 * q));
    eq |= (u64)(u32)_mm_movemask_epi8(_mm_cmpeq_epi8(va, vb)) << (16 * q);
  }
  return ~eq;
#else
  u64 m = 0;
  for (int i = 0; i < 64; ++i) m |= (u64)(a[i] != b[i]) << i;
  return m;
#endif
}

// The same for a tail of n < 64 bytes: 4-byte groups, then single bytes.
u64 diff_tail(const u8 *a, const u8 *b, u64 n) {
  // Bits from n up stay clear, so no run can reach past the tail.
  u64 m = 0, i = 0;
  for (; i + 4 <= n; i += 4) {
    u32 x, y;
    memcpy(&x, a + i, 4);
    memcpy(&y, b + i, 4);
    if (x == y) continue;
    for (u64 j = i; j < i + 4; ++j) m |= (u64)(a[j] != b[j]) << j;
  }
  for (; i < n; ++i) m |= (u64)(a[i] != b[i]) << i;
  return m;
}

u64 diff_any(const u8 *a, const u8 *b, u64 n) { return n == 64 ? diff64(a, b) : diff_tail(a, b, n); }

}  // namespace

u64 merge_back_bytes(u64 addr, u64 size, const u8 *s, const u8 *base, LazyBase *lazy, int cw, MergeStat *st) {
  stat_init(st);
  RunOut o{addr, addr, 0, 0, 0, s};
  u8 tmp[kPage], g[kChunk];
  for (u64 x = addr; x < addr + size;) {
    u64 e = page_end(x);
    if (e > addr + size) e = addr + size;
    const u8 *bp = step_base(addr, x, e - x, s, base, lazy, tmp);
    if (bp) {
      const u8 *sp = s + (x - addr);
      u64 n = e - x;
      for (u64 i = 0; i < n;) {
        u64 at = x + i;
        if ((at & (kPage - 1)) == 0 && n - i >= kPage && memcmp(sp + i, bp + i, kPage) == 0) {
          i += kPage;
          continue;
        }
        // The block is compared in halves, so that a change in the first 32 bytes saves the second
        // compare.
        if ((at & 63) == 0 && n - i >= 64 && memcmp(sp + i, bp + i, 32) == 0 &&
            memcmp(sp + i + 32, bp + i + 32, 32) == 0) {
          i += 64;
          continue;
        }
        if (sp[i] == bp[i]) {
          ++i;
          continue;
        }
        u64 j = i + 1;
        while (j < n && sp[j] != bp[j]) ++j;
        // Counts what the GPU changed, including bytes that are then left to the CPU.
        st->gpu += j - i;
        stat_span(st, at - addr, x + j - addr);
        for (u64 c = i; c < j; c += kChunk) {
          u64 ce = c + kChunk < j ? c + kChunk : j;
          if (!cw) {
            out_copy(&o, x + c, x + ce);
            continue;
          }
          // Only where guest memory still holds the base: elsewhere the CPU's byte stays.
          mem_copy_out(g, x + c, ce - c);
          for (u64 k = c; k < ce;) {
            if (g[k - c] != bp[k]) {
              ++k;
              continue;
            }
            u64 t = k + 1;
            while (t < ce && g[t - c] == bp[t]) ++t;
            out_copy(&o, x + k, x + t);
            k = t;
          }
        }
        i = j;
      }
    }
    x = e;
  }
  st->copied = o.copied;
  return o.copied;
}

u64 merge_back_runs(u64 addr, u64 size, const u8 *s, const u8 *base, LazyBase *lazy, int cw, MergeStat *st) {
  stat_init(st);
  RunOut o{addr, addr, 0, 0, 0, s};
  u8 tmp[kPage], g[kPage];
  for (u64 x = addr; x < addr + size;) {
    u64 e = page_end(x);
    if (e > addr + size) e = addr + size;
    u64 n = e - x;
    const u8 *bp = step_base(addr, x, n, s, base, lazy, tmp);
    const u8 *sp = s + (x - addr);
    if (!bp || memcmp(sp, bp, n) == 0) {
      x = e;
      continue;
    }
    bool guest_read = false;
    // Where in the step the bytes in g begin: if the first changed block is at 128, the block at
    // 192 is found at g + 64.
    u64 gfrom = 0;
    for (u64 i = 0; i < n; i += 64) {
      u64 bn = n - i < 64 ? n - i : 64;
      u64 m = diff_any(sp + i, bp + i, bn);
      if (!m) continue;
      st->gpu += (u64)std::popcount(m);
      u64 off = x + i - addr;
      // Bits 4 to 7 set give 4 trailing and 56 leading zeros, hence the span [off + 4, off + 8).
      stat_span(st, off + (u64)std::countr_zero(m), off + 64 - (u64)std::countl_zero(m));
      if (cw) {
        if (!guest_read) {
          // The rest of the step's guest bytes, once.
          mem_copy_out(g, x + i, n - i);
          gfrom = i;
          guest_read = true;
        }
        // Drops the bytes where guest memory no longer holds the base, since the CPU wrote them.
        m &= ~diff_any(g + (i - gfrom), bp + i, bn);
      }
      while (m) {
        int lo = std::countr_zero(m);
        u64 sh = m >> lo;
        // A mask of 0xF0 gives lo 4 and len 4. ~sh is zero only when all 64 bits are set.
        int len = ~sh == 0 ? 64 - lo : std::countr_zero(~sh);
        u64 rs = x + i + (u64)lo;
        out_add(&o, rs, rs + (u64)len);
        // A run up to bit 63 ends the block; shifting by 64 would be undefined.
        m = len + lo >= 64 ? 0 : m & (~0ull << (lo + len));
      }
    }
    x = e;
  }
  // The last run is still pending here, and copied lacks its bytes until it is flushed.
  out_flush(&o);
  st->copied = o.copied;
  return o.copied;
}

namespace {

std::atomic<int> simd_mode{-1}, cw_mode{-1};

int read_simd() {
  int v = simd_mode.load(std::memory_order_acquire);
  if (v < 0) {
    v = rt_knob("MERGE_SIMD", "1");
    simd_mode.store(v, std::memory_order_release);
  }
  return v;
}

int read_cw() {
  int v = cw_mode.load(std::memory_order_acquire);
  if (v < 0) {
    int k = rt_knob("SHADOW_CPU_WINS", mem_early_waits() ? "1" : "0");
    int was = -1;
    // Only the thread that replaces the -1 logs; a mode set by merge_set_cpu_wins meanwhile is
    // kept and returned.
    if (cw_mode.compare_exchange_strong(was, k) && k)
      rt_log("mem: a byte the CPU and the GPU both wrote goes to the later writer%s (KZV_SHADOW_CPU_WINS)",
             k == 2 ? " in the B blocks" : "");
    v = cw_mode.load(std::memory_order_acquire);
  }
  return v;
}

// Mode 2 asks rt_ab() at each call, so merge_back takes each answer once and keeps it for the
// whole merge.
int on_now(int mode) { return mode == 2 ? rt_ab() : mode; }

}  // namespace

int merge_cpu_wins(void) { return on_now(read_cw()); }

// A negative mode makes the next read_cw read the knob again.
void merge_set_cpu_wins(int mode) { cw_mode.store(mode, std::memory_order_release); }

u64 merge_back(u64 addr, u64 size, const u8 *s, const u8 *base, LazyBase *lazy) {
  int runs = on_now(read_simd());
  int cw = merge_cpu_wins();
  bool census = merge_census_on() != 0;
  u64 t0 = census ? plat_now_ns() : 0;
  MergeStat st;
  u64 copied = runs ? merge_back_runs(addr, size, s, base, lazy, cw, &st)
                    : merge_back_bytes(addr, size, s, base, lazy, cw, &st);
  if (census) merge_census_note(addr, size, &st, plat_now_ns() - t0);
  return copied;
}

// Runs the walk the caller names, with no lazy base and no census, so base must hold all size
// bytes. gpu may be null.
u64 vk_merge_back_probe(int runs, int cw, u64 addr, u64 size, const u8 *s, const u8 *base, u64 *gpu) {
  MergeStat st;
  u64 copied = runs ? merge_back_runs(addr, size, s, base, nullptr, cw, &st)
                    : merge_back_bytes(addr, size, s, base, nullptr, cw, &st);
  if (gpu) *gpu = st.gpu;
  return copied;
}
