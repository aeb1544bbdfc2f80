// Sweeps of the released list after every release: by count, by size (only textures whose content
// can be uploaded again from guest memory), and released GPU results that later GPU writes to the
// same storage made obsolete. GPU-written textures beyond the cap stay: their content exists
// nowhere else.
#include <algorithm>
#include <cstdlib>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/tex/evict/evict_int.h"

namespace {

constexpr u64 kMiB = 1ull << 20;
// Spans larger than this are not collected, so a range query looks back no further.
constexpr u64 kSpanMax = 512 * kMiB;

struct SweepState {
  u64 searched_at;  // released bytes after the last overwritten-content search
  u64 overwritten_n, overwritten_bytes;
  u64 logs, logged_gib;  // log budget of the overwritten line
  u64 logged_at;         // released bytes at the last over-cap line
};
SweepState sw GUARDED_BY(tex_lock);

bool by_lo(const Span &a, const Span &b) { return a.lo < b.lo; }

// Spans of every entry with a write fence and a storage size of 1 byte to 512 MiB, sorted by lo;
// null when there is no memory for them (the search is skipped).
Span *written_spans(u32 *n) REQUIRES(tex_lock) {
  const qgx_hmap &m = tex_reg.by_key;
  auto *s = static_cast<Span *>(malloc(sizeof(Span) * (m.n ? m.n : 1)));
  *n = 0;
  if (!s) return nullptr;
  for (u32 i = 0; i < m.cap; i++) {
    const auto *e = static_cast<const Tex *>(m.vals[i]);
    if (!e) continue;
    const u64 fence = e->wr_fence.load(), size = tex_storage_size(e);
    if (!fence || !size || size > kSpanMax) continue;
    s[(*n)++] = Span{e->key.addr, e->key.addr + size, fence};
  }
  std::sort(s, s + *n, by_lo);
  return s;
}

// Whether a span written after the entry's own last GPU write overlaps its storage.
bool written_over(const Tex *e, const Span *s, u32 n) {
  const u64 fence = e->wr_fence.load(), size = tex_storage_size(e);
  if (!fence || !size) return false;
  const u64 lo = e->key.addr, hi = lo + size;
  const Span from{lo >= kSpanMax ? lo - kSpanMax : 0, 0, 0};
  for (const Span *p = std::lower_bound(s, s + n, from, by_lo); p < s + n && p->lo < hi; p++)
    if (p->hi > lo && p->fence > fence) return true;
  return false;
}

// Drops released GPU results whose storage a later GPU write covered, oldest first, until the
// bytes dropped reach the excess over the cap.
void drop_overwritten(u64 cap) REQUIRES(tex_lock) {
  u32 n = 0;
  Span *spans = written_spans(&n);
  Tex **marked = static_cast<Tex **>(malloc(sizeof(Tex *) * (size_t)(nreleased > 0 ? nreleased : 1)));
  if (!spans || !marked) {
    free(spans);
    free(marked);
    return;
  }
  const u64 excess = released_bytes - cap;
  u64 chosen = 0;
  int nmarked = 0;
  for (Tex *e = rel_head; e && chosen < excess; e = e->rel_next) {
    if (plain_mirrored(e) || e->sparse || !written_over(e, spans, n)) continue;
    marked[nmarked++] = e;
    chosen += e->rel_bytes;
  }
  free(spans);
  u64 bytes = 0;
  for (int i = 0; i < nmarked; i++) {
    bytes += marked[i]->rel_bytes;
    destroy_idle(marked[i]);
  }
  free(marked);
  sw.searched_at = released_bytes;
  if (!nmarked) return;
  sw.overwritten_n += (u64)nmarked;
  sw.overwritten_bytes += bytes;
  const u64 gib = sw.overwritten_bytes >> 30;
  if (++sw.logs > 8 && gib <= sw.logged_gib) return;
  sw.logged_gib = gib;
  rt_log("vk: released textures written over by a later image: %llu dropped (%llu MiB), %llu in all (%llu MiB)",
         (unsigned long long)nmarked, (unsigned long long)(bytes / kMiB), (unsigned long long)sw.overwritten_n,
         (unsigned long long)(sw.overwritten_bytes / kMiB));
}

}  // namespace

void sweep_released(void) {
  while (nreleased > REL_MAX && rel_head) destroy_idle(rel_head);
  const u64 cap = released_cap();
  for (Tex *e = rel_head, *next = nullptr; e && released_bytes > cap; e = next) {
    next = e->rel_next;
    if (plain_mirrored(e)) destroy_idle(e);
  }
  if (released_bytes > cap && released_bytes >= sw.searched_at + 64 * kMiB && rt_knob("TEX_OVERWRITTEN", "1"))
    drop_overwritten(cap);
  if (released_bytes > cap && released_bytes > sw.logged_at + 256 * kMiB) {
    sw.logged_at = released_bytes;
    rt_log("vk: released textures hold %llu MiB, over the %llu MiB cap: the rest are GPU-written, kept",
           (unsigned long long)(released_bytes / kMiB), (unsigned long long)(cap / kMiB));
  }
}

void sweep_state_reset(void) {
  sw.searched_at = 0;
  sw.logged_at = 0;
}

void sweep_counts(u64 *n, u64 *bytes) REQUIRES(tex_lock) {
  *n = sw.overwritten_n;
  *bytes = sw.overwritten_bytes;
}

void sweep_test_reset(void) REQUIRES(tex_lock) { sw = SweepState{}; }
