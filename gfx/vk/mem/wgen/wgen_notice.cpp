// Write notices from any thread, and the lock entry points that stamp the notices which found
// the lock busy. A notice never waits for gen_lock: queries hold it across kernel calls, and a
// game thread must not stall behind them.
#include "gfx/vk/mem/wgen/vk_wgen_int.h"

namespace {

void written_stamp(u64 addr, u64 size, int cpu) {
  if (size == 0 || addr >= WG_TOP) return;  // nothing tracked there; no guest memory behind
  u64 lo = wg_page_lo(addr), hi = wg_page_hi(addr, size);
  if (plat_mutex_trylock(&gen_lock)) {
    gstamp_drain();
    stamp_range(lo, hi, gen_next(), cpu);
    plat_mutex_unlock(&gen_lock);
    return;
  }
  plat_mutex_lock(&wgen.gstamp_lock);
  wg_grow(reinterpret_cast<void **>(&wgen.gstamp), &wgen.cgstamp, wgen.ngstamp + 1, sizeof(GStamp));
  wgen.gstamp[wgen.ngstamp++] = GStamp{lo, hi, cpu};
  wgen.gstamp_n.store(wgen.ngstamp, std::memory_order_release);
  plat_mutex_unlock(&wgen.gstamp_lock);
}

}  // namespace

void gstamp_drain(void) {
  if (wgen.gstamp_n.load(std::memory_order_acquire) == 0) return;
  plat_mutex_lock(&wgen.gstamp_lock);
  for (int i = 0; i < wgen.ngstamp; ++i) {
    const GStamp &s = wgen.gstamp[i];
    stamp_range(s.lo, s.hi, gen_next(), s.cpu);
  }
  wgen.ngstamp = 0;
  wgen.gstamp_n.store(0, std::memory_order_release);
  plat_mutex_unlock(&wgen.gstamp_lock);
}

void gen_lock_x(void) {
  plat_mutex_lock(&gen_lock);
  gstamp_drain();
}

void gen_lock_s(void) {
  plat_mutex_lock_shared(&gen_lock);
  while (wgen.gstamp_n.load(std::memory_order_acquire) != 0) {
    plat_mutex_unlock_shared(&gen_lock);
    gen_lock_x();
    plat_mutex_unlock(&gen_lock);
    plat_mutex_lock_shared(&gen_lock);
  }
}

void vk_guest_written(u64 addr, u64 size) { written_stamp(addr, size, 1); }
void vk_gpu_written_stamp(u64 addr, u64 size) { written_stamp(addr, size, 0); }
