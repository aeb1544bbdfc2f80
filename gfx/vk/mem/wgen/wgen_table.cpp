// The stamp tables: two levels per table, a 256 MiB table made at its first stamp, and the
// per-region newest stamp that lets readers skip whole 2 MiB regions.
#include <cstdlib>

#include "core/base/host.h"
#include "gfx/vk/mem/wgen/vk_wgen_int.h"

// Keeps the newest generation stamped on each page in two-level tables and tells whether a range
// holds a page newer than a given generation. stamp_range raises the page entries and the maximum
// of their 2 MiB regions together, so pages_newer can dismiss a region by its maximum and scan
// pages only where that is high enough. A second set of tables takes just the stamps made with cpu
// set. gen_lock covers the making and freeing of tables.
PlatMutex gen_lock;
u32 ww_ep GUARDED_BY(gen_lock) = 1;
u64 ww_bytes GUARDED_BY(gen_lock);
int ww_peek GUARDED_BY(gen_lock);
int freeze_idle;
WGen wgen;

namespace {

// The table starts zeroed, so a page that was never stamped reads as generation 0.
u64 *table_make(u64 **top, u64 slot) REQUIRES(gen_lock) {
  if (!top[slot]) {
    top[slot] = static_cast<u64 *>(calloc(WG_SLOT_PAGES, sizeof(u64)));
    if (!top[slot]) rt_fatal("vk: out of memory for page generations");
  }
  return top[slot];
}

}  // namespace

void stamp_range(u64 lo, u64 hi, u64 g, int cpu) {
  if (hi > WG_TOP) hi = WG_TOP;
  for (u64 a = lo; a < hi;) {
    u64 slot = a >> 28;
    u64 stop = (slot + 1) << 28;
    if (stop > hi) stop = hi;
    u64 *any = table_make(wgen.gen_chunk, slot);
    u64 *only_cpu = cpu ? table_make(wgen.cpu_gen_chunk, slot) : nullptr;
    // stop is exclusive, hence stop - 1: a range ending at 0x200000 touches region 0 and leaves
    // region 1 alone.
    for (u64 r = a >> 21; r <= (stop - 1) >> 21; ++r) {
      if (wgen.reg_max[r] < g) wgen.reg_max[r] = g;
      wgen.reg_last[r] = ww_ep;
    }
    for (; a < stop; a += WG_PAGE) {
      u64 i = (a >> 12) & (WG_SLOT_PAGES - 1);
      // Entries only rise, so a stamp with an older g cannot hide a newer one.
      if (any[i] < g) any[i] = g;
      if (only_cpu && only_cpu[i] < g) only_cpu[i] = g;
    }
  }
}

int pages_newer(u64 lo, u64 hi, u64 since) {
  if (hi > WG_TOP) hi = WG_TOP;
  for (u64 a = lo; a < hi;) {
    u64 r = a >> 21;
    u64 stop = (r + 1) << 21;
    if (stop > hi) stop = hi;
    const u64 *t = wgen.gen_chunk[a >> 28];
    if (t && wgen.reg_max[r] > since) {
      for (u64 p = a; p < stop; p += WG_PAGE) {
        if (t[(p >> 12) & (WG_SLOT_PAGES - 1)] > since) return 1;
      }
    }
    a = stop;
  }
  return 0;
}

u64 *gen_slot(u64 page_addr, int create) NO_THREAD_SAFETY_ANALYSIS {
  // Making a table needs the exclusive hold, which the analysis cannot tell from the shared one
  // that a caller asking with create 0 has.
  if (page_addr >= WG_TOP) return nullptr;
  u64 slot = page_addr >> 28;
  u64 *t = create ? table_make(wgen.gen_chunk, slot) : wgen.gen_chunk[slot];
  return t ? &t[(page_addr >> 12) & (WG_SLOT_PAGES - 1)] : nullptr;
}

u64 *gen_cpu_slot(u64 page_addr) {
  if (page_addr >= WG_TOP) return nullptr;
  u64 *t = wgen.cpu_gen_chunk[page_addr >> 28];
  return t ? &t[(page_addr >> 12) & (WG_SLOT_PAGES - 1)] : nullptr;
}

// Frees the page tables but leaves reg_max, reg_last and gen_now as they are. Pointers obtained
// from gen_slot or gen_cpu_slot dangle afterwards.
void gen_reset(void) {
  plat_mutex_lock(&gen_lock);
  for (u64 s = 0; s < WG_SLOTS; ++s) {
    free(wgen.gen_chunk[s]);
    free(wgen.cpu_gen_chunk[s]);
    wgen.gen_chunk[s] = nullptr;
    wgen.cpu_gen_chunk[s] = nullptr;
  }
  plat_mutex_unlock(&gen_lock);
}

u64 gen_now_get(void) { return wgen.gen_now; }
u64 gen_next(void) { return ++wgen.gen_now; }
u64 reg_max_get(u64 region) { return region < WG_REGIONS ? wgen.reg_max[region] : 0; }
u32 snap_at_get(u64 region) { return region < WG_REGIONS ? wgen.snap_at[region] : 0; }
// A region out of range counts as untracked, while the two getters above answer 0 for it.
int snap_untracked_get(u64 region) { return region < WG_REGIONS ? wgen.snap_untracked[region] : 1; }

// Capacity doubles from 16: a need of 40 on an empty array gives 64. The added elements are
// uninitialised.
void wg_grow(void **array, int *cap, int need, size_t size) {
  if (need <= *cap) return;
  int n = *cap ? *cap : 16;
  while (n < need) n *= 2;
  void *p = realloc(*array, (size_t)n * size);
  if (!p) rt_fatal("vk: out of memory for page generations");
  *array = p;
  *cap = n;
}

void wgen_set_now(u64 g) { wgen.gen_now = g; }
int wgen_deferred(void) { return wgen.gstamp_n.load(std::memory_order_acquire); }
