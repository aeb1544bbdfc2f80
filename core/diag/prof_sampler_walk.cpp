// The calls of a stopped thread, found over a copy of its stack by following frame pointers
// (every function of the program keeps one), so nothing of the live stack is read.
#include <cstring>

#include "core/diag/prof_sampler_int.h"

u32 prof_walk(u64 rip, u64 rsp, u64 rbp, const u8 *copy, u64 len, u64 *out) {
  u32 n = 0;
  out[n++] = rip;
  if (!rip || !copy || len < 16) return n;
  const u64 end = rsp + len;
  if (end < rsp) return n;
  u64 fp = rbp;
  while (n < PROF_DEPTH) {
    // A frame is the saved frame pointer and the return address above it, both in the copy.
    if (fp < rsp || fp % 8 || fp > end - 16) break;
    u64 next, ret;
    memcpy(&next, copy + (fp - rsp), 8);
    memcpy(&ret, copy + (fp - rsp) + 8, 8);
    if (!ret) break;
    out[n++] = ret;
    if (next <= fp) break;  // callers' frames lie above: anything else is no chain
    fp = next;
  }
  return n;
}
