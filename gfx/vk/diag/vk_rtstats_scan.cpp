// The render-target statistics' scan of one copy: NaN and infinite texels of the float formats,
// a target of one repeated value, and each distinct finding logged once.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/base/host.h"
#include "gfx/vk/diag/vk_rtstats.h"
#include "gfx/vk/diag/vk_rtstats_int.h"

// Examines one copied target for a worker. rs_scan reads the mapped texels without a lock, then
// takes rs_lock to count and log what it found. key_of hashes a finding to a number and first_time
// keeps those numbers in a fixed table, so a repeated finding raises its count without another log
// line.
PlatMutex rs_lock;

namespace {

using ull = unsigned long long;

// The table size is a power of two for the index mask, and filling stops at half, so a probe
// always meets an empty slot and ends.
constexpr u32 kSeen = 4096, kSeenMax = 2048;
constexpr u64 kP = 1099511628211ull;

std::atomic<u64> hits[3];
u64 seen[kSeen] GUARDED_BY(rs_lock);
int nseen GUARDED_BY(rs_lock);
int seen_full GUARDED_BY(rs_lock);

// The frame is left out of the key, so the same finding in a later frame is not new.
u64 key_of(int rule, const RsJob *j) {
  u64 k = ((u64)rule ^ 0x14650FB0739D0383ull) * kP;
  k = (k ^ (u64)j->f->vk) * kP;
  k = (k ^ ((u64)j->w << 32 | j->h)) * kP;
  k = (k ^ j->prog) * kP;
  for (const char *c = j->tag; *c; c++) k = (k ^ (u64)(u8)*c) * kP;
  // A key of 0 would look like an empty slot.
  return k ? k : 1;
}

// 1 when the finding's key is new and stored (to be logged).
int first_time(u64 k) REQUIRES(rs_lock) {
  u32 s = (u32)(k & (kSeen - 1));
  while (seen[s]) {
    if (seen[s] == k) return 0;
    // Linear probing that wraps: a collision in slot 4095 goes on at slot 0.
    s = (s + 1) & (kSeen - 1);
  }
  if (nseen >= (int)kSeenMax) {
    // Logged at the first refused key only; known keys returned earlier.
    if (!seen_full++) rt_log("rtstats: %d distinct reports, later ones are not logged", nseen);
    return 0;
  }
  seen[s] = k;
  nseen++;
  return 1;
}

int float_kind(const Fmt *f) {
  return mode_of(f) == 3 || f->vk == VK_FORMAT_D32_SFLOAT || f->vk == VK_FORMAT_D32_SFLOAT_S8_UINT;
}

}  // namespace

void rs_scan(const RsJob *j) {
  const u64 n = (u64)j->w * j->h;
  const u32 tb = j->f->bytes;
  int differ = 0;
  // Comparing the raw bytes of neighbours is enough: if no neighbours differ, all texels are
  // equal. The first difference ends the loop.
  for (u64 i = 1; i < n && !differ; i++) differ = memcmp(j->map + i * tb, j->map + (i - 1) * tb, tb) != 0;
  float first[4];
  decode(j->f, j->map, first);
  u64 nan_n = 0, inf_n = 0;
  // An inverted box, so the first NaN texel sets all four sides.
  u32 x0 = ~0u, x1 = 0, y0 = ~0u, y1 = 0;
  if (float_kind(j->f)) {
    const int nc = j->f->nc;
    for (u32 y = 0; y < j->h; y++)
      for (u32 x = 0; x < j->w; x++) {
        float o[4];
        decode(j->f, j->map + ((u64)y * j->w + x) * tb, o);
        int is_nan = 0, is_inf = 0;
        // Only the components the format has are tested.
        for (int c = 0; c < nc; c++) {
          is_nan |= std::isnan(o[c]);
          is_inf |= std::isinf(o[c]);
        }
        inf_n += is_inf;
        if (!is_nan) continue;
        nan_n++;
        if (x < x0) x0 = x;
        if (x > x1) x1 = x;
        if (y < y0) y0 = y;
        // Rows are visited in rising order, so the latest is the largest.
        y1 = y;
      }
  }
  char desc[160], tmp[16];
  snprintf(desc, sizeof desc, "frame %llu prog %llu %s %s %ux%u", (ull)j->frame, (ull)j->prog, j->tag,
           fmt_name(j->f->vk, tmp), j->w, j->h);
  // A constant target counts only from 16 texels on both sides and without NaN, so a uniform 16x8
  // target is not a finding.
  const int found[3] = {nan_n != 0, inf_n != 0, !nan_n && !differ && j->w >= 16 && j->h >= 16};
  plat_mutex_lock(&rs_lock);
  for (int rule = 0; rule < 3; rule++) {
    if (!found[rule]) continue;
    // Counted even when the log line is held back, so the hits can exceed the lines.
    hits[rule]++;
    if (!first_time(key_of(rule, j))) continue;
    if (rule == 0)
      rt_log("rtstats: %s: nan in %llu of %llu texels, %u,%u-%u,%u", desc, (ull)nan_n, (ull)n, x0, y0, x1, y1);
    else if (rule == 1)
      rt_log("rtstats: %s: inf in %llu of %llu texels", desc, (ull)inf_n, (ull)n);
    else
      rt_log("rtstats: %s: constant %g %g %g %g", desc, first[0], first[1], first[2], first[3]);
  }
  plat_mutex_unlock(&rs_lock);
}

u64 vk_rtstats_hits(int rule) { return rule >= 0 && rule < 3 ? hits[rule].load() : 0; }

void vk_rtstats_test_reset(void) {
  plat_mutex_lock(&rs_lock);
  memset(seen, 0, sizeof seen);
  nseen = seen_full = 0;
  plat_mutex_unlock(&rs_lock);
  for (auto &h : hits) h.store(0);
}
