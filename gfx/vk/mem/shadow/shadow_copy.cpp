// Copying the CPU's bytes into a shadow without destroying what the GPU will still write there:
// bytes under a pending GPU write of an earlier part stay the shadow's, or, when that write is
// merged back byte by byte and every write over them has a base, the CPU's bytes are merged in
// where the GPU did not write. Pending merge writes of the part being synced do not stand in the
// way: their bases are taken after the copy or follow it.
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "core/memory/mem_early.h"
#include "core/memory/mem_trap.h"
#include "gfx/vk/mem/pool/vk_pool_int.h"
#include "gfx/vk/mem/shadow/shadow_store_int.h"
#include "gfx/vk/mem/shadow/vk_merge.h"
#include "gfx/vk/mem/shadow/vk_merge_int.h"

namespace {
constexpr u64 kPage = 4096;
constexpr int kSlots = 8;

u64 max64(u64 a, u64 b) { return a > b ? a : b; }
u64 min64(u64 a, u64 b) { return a < b ? a : b; }
int overlaps(const SRange &p, u64 a, u64 b) { return p.lo < b && a < p.hi; }
int current_merge(const SRange &p, u64 part) { return p.merge && p.part == part; }

void copy_guest(PoolRec *r, u64 x, u64 y) REQUIRES(shadow_lock) {
  if (race_on.load(std::memory_order_relaxed) > 0) race_wait(race_check(r, x, y, sync_fence, nullptr));
  if (watch_hi.load(std::memory_order_relaxed)) watch_copy(r, x, y, sync_fence);
  mem_copy_out(r->smap + (x - r->import_lo), x, y - x);
  shadow_flush(r, x, y);
  shs.copied += y - x;
  if (n_early_base) base_follow(r, x, y);
}

// [a, b) with nothing pending in the way.
void copy_free(PoolRec *r, u64 a, u64 b, const u8 *src) REQUIRES(shadow_lock) {
  if (src) {
    memcpy(r->smap + (a - r->import_lo), src, b - a);
    shadow_flush(r, a, b);
    shs.copied += b - a;
    if (n_early_base) base_follow(r, a, b);
    return;
  }
  // A read-trapped page's bytes are the shadow's own, not yet handed to guest memory.
  u64 x = a;
  while (x < b) {
    const int trapped = mem_trapped(x);
    u64 y = min64(b, (x & ~(kPage - 1)) + kPage);
    while (y < b && mem_trapped(y) == trapped) y = min64(b, y + kPage);
    if (!trapped) copy_guest(r, x, y);
    x = y;
  }
}

// Whether a pending write of another timeline value than the sync's overlaps [w, e).
int other_fence(u64 w, u64 e) REQUIRES(shadow_lock) {
  for (int k = 0; k < nspend; k++)
    if (overlaps(spend[k], w, e) && spend[k].fence != sync_fence) return 1;
  return 0;
}

// Merges the CPU's bytes of [w, e) into r's shadow against the bases of every pending write
// over it; 0 when some write over it cannot take part (the overlap is then skipped).
int merge_over_range(PoolRec *r, u64 w, u64 e, const u8 *src, u64 fence) REQUIRES(shadow_lock) {
  const u64 part = s_part.load(std::memory_order_relaxed);
  u8 *bases[kSlots];
  u64 blo[kSlots];
  int nb = 0;
  for (int k = 0; k < nspend; k++) {
    const SRange &p = spend[k];
    if (!overlaps(p, w, e) || current_merge(p, part)) continue;
    if (p.lo > w || p.hi < e || !p.mbase || nb >= kSlots - 1) return 0;
    if (p.lazy) {
      lazy_materialize(p.lazy, w, e);
      bases[nb] = lazy_buf(p.lazy);
      blo[nb++] = p.lo;
      if (u8 *check = lazy_check(p.lazy)) {
        bases[nb] = check;
        blo[nb++] = p.lo;
      }
    } else {
      bases[nb] = p.mbase;
      blo[nb++] = p.lo;
    }
  }
  shadow_inval(r, w, e);
  u8 *old = nullptr;
  if (race_on.load(std::memory_order_relaxed) > 0) {
    old = static_cast<u8 *>(malloc(e - w));
    if (!old) rt_fatal("vk: out of memory (shadow sync)");
    memcpy(old, r->smap + (w - r->import_lo), e - w);
  }
  const u64 over0 = merge_over.load(std::memory_order_relaxed);
  const u64 took = merge_in(r, w, e, bases, blo, nb, src);
  const u64 over = merge_over.load(std::memory_order_relaxed) - over0;
  if (took) shadow_flush(r, w, e);
  if (watch_hi.load(std::memory_order_relaxed)) {
    if (over) watch_event("merge-in over the GPU's", w, e, fence, over);
    watch_event("merge-in", w, e, fence, took);
  }
  if (took && old) race_check(r, w, e, sync_fence, old);
  free(old);
  shs.merged += took;
  // Bases of this part's writes hold the bytes the GPU will find: they follow a merge-in too.
  if (took && n_early_base) base_follow(r, w, e);
  return 1;
}
}  // namespace

void shadow_copy(PoolRec *r, u64 a, u64 b, int i, const u8 *src) {
  while (a < b) {
    const u64 part = s_part.load(std::memory_order_relaxed);
    int j = i;
    while (j < nspend && (!overlaps(spend[j], a, b) || current_merge(spend[j], part))) j++;
    if (j >= nspend) {
      copy_free(r, a, b, src);
      return;
    }
    const u64 lo = spend[j].lo, hi = spend[j].hi, fence = spend[j].fence;
    const u64 w = max64(a, lo), e = min64(b, hi);
    const int merged = spend[j].merge && merge_over_range(r, w, e, src ? src + (w - a) : nullptr, fence);
    if (!merged && !src) {
      if (lost_level() > 0) lost_skip(r, w, e, other_fence(w, e));
      if (watch_hi.load(std::memory_order_relaxed)) watch_event("skip (pending)", w, e, fence, e - w);
    }
    if (a < w) shadow_copy(r, a, w, j + 1, src);
    // The part after the entry, by the same procedure (a loop rather than a deeper call).
    if (src) src += e - a;
    a = e;
    i = j + 1;
  }
}

void shadow_apply_run(PoolRec *r, u64 a, u64 b, const u8 *src) {
  if (!r || !r->smap) return;
  const u64 x = max64(a, r->import_lo), y = min64(b, r->import_hi);
  if (x >= y) return;
  shadow_copy(r, x, y, 0, src ? src + (x - a) : nullptr);
}
