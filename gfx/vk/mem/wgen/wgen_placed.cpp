// Ranges the write watch cannot see: pool memory mapped in place over guest pages.
#include <cstdlib>

#include "core/base/host.h"
#include "gfx/vk/mem/wgen/vk_wgen_int.h"

void gen_placed_add(u64 lo, u64 hi) {
  gen_lock_x();
  if (wgen.nplaced == wgen.cplaced) {
    // Capacity goes 8, 16, 32 and so on.
    const int cap = wgen.cplaced ? wgen.cplaced * 2 : 8;
    GStamp *p = (GStamp *)realloc(wgen.placed, sizeof(GStamp) * (size_t)cap);
    if (!p) rt_fatal("vk: out of memory for page generations");
    wgen.placed = p;
    wgen.cplaced = cap;
  }
  wgen.placed[wgen.nplaced++] = GStamp{lo, hi, 0};
  plat_mutex_unlock(&gen_lock);
}

// Removes one entry whose two bounds both match exactly, so a range added twice must be removed
// twice. An unknown range is ignored.
void gen_placed_remove(u64 lo, u64 hi) {
  gen_lock_x();
  for (int i = 0; i < wgen.nplaced; i++) {
    if (wgen.placed[i].lo != lo || wgen.placed[i].hi != hi) continue;
    // The last entry fills the gap; order is free because placed_overlap scans the whole list.
    wgen.placed[i] = wgen.placed[--wgen.nplaced];
    break;
  }
  plat_mutex_unlock(&gen_lock);
}

int placed_overlap(u64 lo, u64 hi) {
  // Ends are exclusive: 0x1000-0x3000 and 0x3000-0x4000 do not overlap.
  for (int i = 0; i < wgen.nplaced; i++)
    if (lo < wgen.placed[i].hi && wgen.placed[i].lo < hi) return 1;
  return 0;
}
