// The pass timing's report: the sums per key as milliseconds per frame, largest first, and in the
// draw mode the sums per program pair.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/base/host.h"
#include "gfx/qgx/api/qgx_api.h"
#include "gfx/vk/diag/vk_passtime_int.h"

namespace {

using ull = unsigned long long;

// Reads the tables in pt and turns them into log lines. pt_log copies and clears the key table
// under pt.lock, then sorts, totals and formats its copy unlocked, so the lock is held only
// briefly. In the draw mode it goes on to pairs_log, which treats the pair table the same way and
// names both programs of a pair through hex_key.
struct PtRank {
  u32 i;
  u64 ns, n;
};

// Needs 65 bytes for the 64 digits and the terminator; a null program, or one without a key, gives
// "-".
void hex_key(const void *prog, char out[65]) {
  const u8 *k = prog ? pt.vk.key_of(prog) : nullptr;
  if (!k) {
    strcpy(out, "-");
    return;
  }
  // Each call writes two digits and a terminator, which the next call overwrites; the last one
  // lands in out[64].
  for (int i = 0; i < 32; i++) snprintf(out + 2 * i, 3, "%02x", k[i]);
}

// One row of the text, appended at len; returns the new length.
size_t row_text(char *buf, size_t cap, size_t len, const PtSum &r, double frames) {
  // Nanoseconds over all frames become milliseconds per frame: 1,200,000,000 ns over 600 frames is
  // 2.00.
  const double ms = (double)r.ns / 1e6 / frames, per = (double)r.n / frames;
  const u32 k = r.key;
  int w;
  // The top bits of the key give its kind and are tested from the highest down, so this order
  // matters. What remains below is a pass size, with the width in the upper half: 0x07800438
  // prints as 1920x1080.
  if (k & 0x80000000u) {
    w = snprintf(buf + len, cap - len, "; compute %u %.2f (%.1f)", k & 0x7FFFFFFFu, ms, per);
  } else if ((k >> 29) == 1) {
    // Each side is kept in 14 bits in units of 16, so stored values of 120 and 68 print as
    // 1920x1088.
    w = snprintf(buf + len, cap - len, "; depth clear %s %ux%u %.2f (%.1f)", (k & 0x10000000u) ? "image" : "in pass",
                 ((k >> 14) & 0x3FFF) * 16, (k & 0x3FFF) * 16, ms, per);
  } else if (k >= 0x40000000u) {
    w = snprintf(buf + len, cap - len, "; op %s %.2f (%.1f)", qgx_op_name(k & 0xFFFF), ms, per);
  } else if (k == 0) {
    w = snprintf(buf + len, cap - len, "; outside %.2f", ms);
  } else {
    w = snprintf(buf + len, cap - len, "; %ux%u %.2f (%.1f passes)", k >> 16, k & 0xFFFF, ms, per);
  }
  // snprintf returns the length it wanted, so a cut row is clamped to the terminator's index,
  // which keeps cap - len above zero for the next row.
  return w < 0 ? len : std::min(cap - 1, len + (size_t)w);
}

void pairs_log(u64 frame, double frames) {
  // Static because 8192 rows are large for a stack, so two reports must not run at once.
  static PtRank rows[kPtPairs];
  u32 n = 0;
  u64 all = 0;
  plat_mutex_lock(&pt.lock);
  for (u32 i = 0; i < kPtPairs; i++) {
    if (pt.psum[i].n) {
      rows[n++] = {i, pt.psum[i].ns, pt.psum[i].n};
      all += pt.psum[i].ns;
    }
    // Cleared in the same hold of the lock as the copy, so a later sum counts towards the next
    // report.
    pt.psum[i] = {};
  }
  plat_mutex_unlock(&pt.lock);
  std::sort(rows, rows + n, [](const PtRank &x, const PtRank &y) { return x.ns != y.ns ? x.ns > y.ns : x.i < y.i; });
  rt_log("vk: GPU ms per frame by program pair at frame %llu: %.2f in %u pairs (%u known)", (ull)frame,
         (double)all / 1e6 / frames, n, pt.npairs.load(std::memory_order_relaxed));
  // Only the 40 slowest pairs are listed, while the total above covers them all.
  for (u32 r = 0; r < n && r < 40; r++) {
    char a[65], b[65];
    hex_key(pt.pair[rows[r].i].a, a);
    hex_key(pt.pair[rows[r].i].b, b);
    rt_log("vk: pair %.3f ms %.1f draws %s %s", (double)rows[r].ns / 1e6 / frames, (double)rows[r].n / frames, a, b);
  }
}

}  // namespace

void pt_log(u64 frame, u64 frames_in) {
  PtSum rows[kPtSums];
  plat_mutex_lock(&pt.lock);
  memcpy(rows, pt.sum, sizeof rows);
  memset(static_cast<void *>(pt.sum), 0, sizeof pt.sum);
  plat_mutex_unlock(&pt.lock);
  // Rows in use first, then by time; an empty row ends the list.
  std::sort(rows, rows + kPtSums, [](const PtSum &x, const PtSum &y) {
    if ((x.n != 0) != (y.n != 0)) return x.n != 0;
    return x.ns != y.ns ? x.ns > y.ns : x.key < y.key;
  });
  // A frame count of 0 is taken as 1 to keep the divisions finite.
  const double frames = (double)(frames_in ? frames_in : 1);
  u64 all = 0, compute = 0, dispatches = 0;
  for (const PtSum &r : rows) {
    if (!r.n) break;
    all += r.ns;
    if (r.key & 0x80000000u) {
      compute += r.ns;
      dispatches += r.n;
    }
  }
  char text[2000];
  size_t len = 0;
  text[0] = 0;
  // Stopping at 1936 leaves a row at least 64 of the 2000 bytes.
  for (u32 i = 0; i < 22 && rows[i].n && len < 1936; i++) len = row_text(text, sizeof text, len, rows[i], frames);
  rt_log("vk: GPU ms per frame by pass size and compute program at frame %llu (all %.2f; compute %.2f in %.1f "
         "dispatches)%s",
         (ull)frame, (double)all / 1e6 / frames, (double)compute / 1e6 / frames, (double)dispatches / frames, text);
  if (pt.draws) pairs_log(frame, frames);
}
