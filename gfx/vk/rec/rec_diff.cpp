// The recorded-submission diff: every packet of a submission is hashed as it is published, the
// packets are grouped into segments that each end with a draw or dispatch, and at the end the
// submission is compared with up to 12 earlier ones of at least 64 packets. One line tells how
// much of it repeats the most similar of them, strictly and with the loose words (dynamic
// offsets, pushed buffer ranges) ignored.
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "gfx/vk/rec/rec_diff_int.h"
#include "gfx/vk/rec/vk_rec.h"

int rec_diff_on = 0;

namespace {

constexpr u64 M = 0xFF51AFD7ED558CCDull;
constexpr u64 G = 0x9E3779B97F4A7C15ull;
constexpr int KEEP = 12;
constexpr int MIN_PACKETS = 64;

struct Seq {
  u64 *pk, *pk_loose, *seg, *seg_loose;
  u16 *op;
  int npk, nseg, cpk, cseg;
};

Seq cur;
Seq keep[KEEP];
int nkeep, kept_at;
u64 seg_h, seg_hl;
u8 *marks;
int cmarks;

void *grow(void *p, size_t bytes) {
  void *q = realloc(p, bytes);
  if (!q) rt_fatal("vk_rec_diff: out of memory");
  return q;
}

void push_packet(Seq *s, u64 strict, u64 loose, u32 op) {
  if (s->npk == s->cpk) {
    int c = s->cpk * 2 + 2;
    s->pk = (u64 *)grow(s->pk, (size_t)c * sizeof(u64));
    s->pk_loose = (u64 *)grow(s->pk_loose, (size_t)c * sizeof(u64));
    s->op = (u16 *)grow(s->op, (size_t)c * sizeof(u16));
    s->cpk = c;
  }
  s->pk[s->npk] = strict;
  s->pk_loose[s->npk] = loose;
  s->op[s->npk] = (u16)op;
  s->npk++;
}

void push_segment(Seq *s, u64 strict, u64 loose) {
  if (s->nseg == s->cseg) {
    int c = s->cseg * 2 + 2;
    s->seg = (u64 *)grow(s->seg, (size_t)c * sizeof(u64));
    s->seg_loose = (u64 *)grow(s->seg_loose, (size_t)c * sizeof(u64));
    s->cseg = c;
  }
  s->seg[s->nseg] = strict;
  s->seg_loose[s->nseg] = loose;
  s->nseg++;
}

u64 fold(u64 h, u64 v) { return (h ^ ((h << 6) + (h >> 2) + v)) * M; }

void compare(void) {
  int best = 0, best_eq = -1;
  for (int i = 0; i < nkeep; i++) {
    int eq = rec_diff_match(cur.seg, cur.nseg, keep[i].seg, keep[i].nseg, nullptr);
    if (eq > best_eq) best = i, best_eq = eq;
  }
  const Seq &b = keep[best];
  int seg_loose_eq = rec_diff_match(cur.seg_loose, cur.nseg, b.seg_loose, b.nseg, nullptr);
  int pk_loose_eq = rec_diff_match(cur.pk_loose, cur.npk, b.pk_loose, b.npk, nullptr);
  if (cur.npk > cmarks) {
    cmarks = cur.npk * 2 + 2;
    marks = (u8 *)grow(marks, (size_t)cmarks);
  }
  int pk_eq = rec_diff_match(cur.pk, cur.npk, b.pk, b.npk, marks);
  int total[64] = {}, unmatched[64] = {};
  for (int i = 0; i < cur.npk; i++) {
    int o = cur.op[i] % 64;
    total[o]++;
    if (!marks[i]) unmatched[o]++;
  }
  char text[1200];
  size_t len = 0;
  text[0] = 0;
  for (int o = 0; o < 64; o++) {
    if (!unmatched[o]) continue;
    if (len > 1135) break;
    int k = snprintf(text + len, sizeof text - len, " %s %d/%d", rec_op_name((u32)o), unmatched[o], total[o]);
    if (k < 0) break;
    len += (size_t)k;
    if (len >= sizeof text) len = sizeof text - 1;
  }
  double segs = cur.nseg > 0 ? cur.nseg : 1;
  rt_log("vk_rec_diff: submission of %d packets, %d segments vs one of %d/%d: segments equal %.1f%% (loose "
         "%.1f%%), packets %.1f%% (loose %.1f%%); unmatched by command:%s",
         cur.npk, cur.nseg, b.npk, b.nseg, 100.0 * best_eq / segs, 100.0 * seg_loose_eq / segs,
         100.0 * pk_eq / cur.npk, 100.0 * pk_loose_eq / cur.npk, text);
}

}  // namespace

void rec_diff_begin(void) {
  cur.npk = cur.nseg = 0;
  seg_h = seg_hl = 0;
}

void rec_diff_packet(u32 op, const u64 *payload, u32 words, int is_draw, const u64 *ring_start, const u64 *ring_end,
                     const u32 *loose, int nloose) {
  u64 lo = (u64)(uintptr_t)ring_start, hi = (u64)(uintptr_t)ring_end, base = (u64)(uintptr_t)payload;
  u64 strict = op, lh = op;
  int l = 0;
  for (u32 i = 0; i < words; i++) {
    u64 w = payload[i];
    // A pointer into the ring is an array copied behind the record: it counts by its offset, so
    // the same command hashes alike wherever it was written.
    if (w >= lo && w < hi) w -= base;
    u64 b = w + G;
    while (l < nloose && loose[l] < i) l++;
    u64 c = l < nloose && loose[l] == i ? G : b;
    strict = fold(strict, b);
    lh = fold(lh, c);
  }
  push_packet(&cur, strict, lh, op);
  seg_h = (seg_h ^ ((seg_h >> 2) + (seg_h << 6) + strict + G)) * M;
  seg_hl = (seg_hl ^ ((seg_hl >> 2) + (seg_hl << 6) + lh + G)) * M;
  if (is_draw) {
    push_segment(&cur, seg_h, seg_hl);
    seg_h = seg_hl = 0;
  }
}

void rec_diff_end(void) {
  if (cur.npk < MIN_PACKETS) return;
  if (nkeep > 0) compare();
  // The kept one's arrays become the buffers of the next submission.
  Seq old = keep[kept_at];
  keep[kept_at] = cur;
  cur = old;
  cur.npk = cur.nseg = 0;
  kept_at = (kept_at + 1) % KEEP;
  if (nkeep < KEEP) nkeep++;
}

int rec_diff_kept(void) { return nkeep; }

void rec_diff_forget(void) {
  for (Seq &s : keep) s.npk = s.nseg = 0;
  nkeep = kept_at = 0;
  rec_diff_begin();
}
