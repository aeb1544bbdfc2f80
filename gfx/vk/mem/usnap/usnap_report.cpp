// The summary line and the compare mode's per-frame count of uniform ranges the game rewrote
// between its submit and the recording.
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "core/base/host.h"
#include "core/memory/mem_early.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/vk/mem/usnap/usnap_int.h"

namespace {

constexpr u64 CMP_STEP = 256;
constexpr int CMP_EXAMPLES = 4;
constexpr int CMP_TEXT = 160;

// Compare mode, on the replay thread only.
struct CmpState {
  u64 frame;
  u32 ranges, changed;
  u64 bytes;
  // Text of the first few changed ranges, with k its length so far. It is 40 bytes longer than
  // CMP_TEXT, so an entry begun at k = 159 still has 41 bytes to go into.
  char first[200];
  int k;
};
CmpState C;

// Closes the tally when the frame number moves: a frame with changes is logged, then every counter
// restarts from zero. A frame's line therefore appears only once a range is compared under another
// frame number.
void cmp_frame(u64 frame) {
  if (frame == C.frame) return;
  if (C.changed)
    rt_log("vk_usnap: f%llu %u of %u uniform ranges (%llu bytes) changed between the submit and the recording:%s",
           (unsigned long long)C.frame, C.changed, C.ranges, (unsigned long long)C.bytes, C.first);
  C = CmpState{};
  C.frame = frame;
}

}  // namespace

void usnap_cmp_region(const u8 *took, u64 lo, u64 hi) {
  cmp_frame(__atomic_load_n(&gfx_counters.frames, __ATOMIC_ACQUIRE));
  u8 now[CMP_STEP];
  u64 diff = 0;
  // Memory is read back through the small stack buffer, so a range of 600 bytes takes steps of
  // 256, 256 and 88.
  for (u64 a = lo; a < hi; a += CMP_STEP) {
    const u64 len = std::min(CMP_STEP, hi - a);
    mem_copy_out(now, a, len);
    const u8 *t = took + (a - lo);
    if (memcmp(now, t, len) == 0) continue;
    for (u64 i = 0; i < len; i++) diff += now[i] != t[i];
  }
  C.ranges++;
  if (!diff) return;
  if (C.changed < CMP_EXAMPLES && C.k < CMP_TEXT) {
    const int w = snprintf(C.first + C.k, sizeof C.first - (size_t)C.k, " %#llx+%#llx (%llu)", (unsigned long long)lo,
                           (unsigned long long)(hi - lo), (unsigned long long)diff);
    // snprintf returns the length it wanted, not what it wrote. After a cut entry the clamp leaves
    // k at 199, on the terminator.
    if (w > 0) C.k = std::min(C.k + w, (int)sizeof C.first - 1);
  }
  C.changed++;
  C.bytes += diff;
}

// Each line covers the submissions since the last one, because the counters are zeroed after it.
// The second test keeps every = 0 from logging an empty line.
void usnap_summary_every(u64 every) {
  UsnapState &U = usnap_st;
  if (U.subs + U.off_subs < every || U.subs + U.off_subs == 0) return;
  // When only submissions without a snapshot were counted, subs is 0 and the averages divide by 1
  // instead.
  const double per = (double)std::max<u64>(U.subs, 1);
  rt_log("vk_usnap: %llu submissions with a snapshot, %llu without; per submission %.0f ranges, %.1f KiB copied in "
         "%.3f ms (%.3f of it collecting and merging the ranges), %.0f uniform bindings from the copy, %.1f dropped by "
         "GPU writes, %.1f left out (GPU writes in flight), %.1f refused (not an imported pool), %.1f regions from the "
         "submit's copy (KZV_USNAP_AT_SUBMIT)",
         (unsigned long long)U.subs, (unsigned long long)U.off_subs, (double)U.regions / per,
         (double)U.bytes / 1024.0 / per, (double)U.copy_ns / 1e6 / per, (double)U.walk_ns / 1e6 / per,
         (double)U.hits.load() / per, (double)U.drops.load() / per, (double)U.inflight / per,
         (double)U.refused / per, (double)U.from_take / per);
  U.subs = U.regions = U.bytes = U.copy_ns = U.walk_ns = U.inflight = U.refused = U.off_subs = U.from_take = 0;
  U.hits.store(0);
  U.drops.store(0);
}

void vk_usnap_summary(void) { usnap_summary_every(1); }
