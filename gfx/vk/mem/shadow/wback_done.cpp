// Write-back at completion, on the "vk completion" thread: the GPU's bytes of a finished write go
// from the shadow of the pool its pending entry names into guest memory, merged against the
// write's base, handed to read traps, or copied.
#include <cstdlib>
#include <cstring>

#include "core/memory/mem_early.h"
#include "core/memory/mem_trap.h"
#include "core/memory/memory.h"
#include "gfx/vk/mem/mode/vk_mode.h"
#include "gfx/vk/mem/shadow/vk_merge.h"
#include "gfx/vk/mem/shadow/wback_int.h"

namespace {

// Frees a merge base that is not used.
void free_mbase(u8 *mbase, LazyBase *lazy) {
  if (lazy)
    lazy_free(lazy);
  else
    free(mbase);
}

// Brings the GPU's bytes of [lo, hi) from r's shadow into guest memory; the bytes written now.
u64 write_back(PoolRec *r, u64 lo, u64 hi, WbEntry &w) {
  const u64 size = hi - lo;
  shadow_inval(r, lo, hi);
  const u8 *s = r->smap + (lo - r->import_lo);
  if (w.base) {
    if (w.mbase)
      free(w.base);
    else
      lost_writeback(lo, size, s, w.base);  // frees it
    w.base = nullptr;
  }
  if (w.mbase) {
    mem_early_wb_check(lo, size, w.fence);
    const u64 wb = merge_back(lo, size, s, w.mbase, w.lazy);
    free_mbase(w.mbase, w.lazy);
    w.mbase = nullptr;
    w.lazy = nullptr;
    watch_event("write-back merged", lo, hi, w.fence, wb);
    return wb;
  }
  // The bytes stay in the shadow until the game touches the pages; the shadow lives until the
  // pool's pages are untrapped.
  if (read_traps && mem_trap(lo, size, s)) {
    watch_event("write-back trapped", lo, hi, w.fence, 0);
    return 0;
  }
  // No base: the GPU's bytes replace whatever the CPU wrote there meanwhile.
  mem_thaw(lo, size);
  memcpy(reinterpret_cast<void *>(lo), s, size);
  watch_event("write-back copied", lo, hi, w.fence, size);
  return size;
}

// Removes the finished write from the pending list, or leaves that to the next taker of
// shadow_lock when deferral is on and another thread holds it.
void book(u64 lo, u64 hi, u64 wb, int nobase) REQUIRES_SHARED(vk_pool_lock) EXCLUDES(shadow_lock) {
  if (shadow_mode_now(wb_defer)) {
    if (!plat_mutex_trylock(&shadow_lock)) {
      plat_mutex_lock(&sdone_lock);
      wb_grow(reinterpret_cast<void **>(&sdone), &csdone, nsdone + 1, sizeof(SDone));
      sdone[nsdone++] = SDone{lo, hi, wb};
      if (nobase) wb_deferred_nobase.fetch_add(1);
      sdone_n.store(1, std::memory_order_release);
      plat_mutex_unlock(&sdone_lock);
      return;
    }
  } else {
    plat_mutex_lock(&shadow_lock);
  }
  sdone_drain();
  spend_remove(lo, hi);
  shs.wb_bytes += wb;
  if (nobase) shs.wb_nobase++;
  plat_mutex_unlock(&shadow_lock);
}

}  // namespace

void vk_gpu_written(u64 addr, u64 size) {
  if (size && shadow_on && addr + size > addr) {
    const u64 hi = addr + size;
    // Held shared for the whole write-back: the entry's pool, once found in the index, cannot
    // leave it (nor be forgotten and destroyed) before the bytes are back.
    plat_mutex_lock_shared(&vk_pool_lock);
    WbEntry w{};
    if (n_mbase.load() != 0 || lost_level() >= 2) {
      // Some entry may hold a base: take this one's out of it under shadow_lock.
      plat_mutex_lock(&shadow_lock);
      sdone_drain();
      w = wb_take(addr, hi);
      if (w.mbase) {
        shs.wb_based++;
        shs.wb_based_bytes += size;
      }
      plat_mutex_unlock(&shadow_lock);
    } else {
      w = wb_peek(addr, hi);
    }
    PoolRec *r = w.pool;
    // A pool that left the index is being forgotten: the game has let it go, and its bytes
    // no longer belong in guest memory.
    if (r && (!wb_pool_indexed(r, addr, hi) || addr < r->import_lo || hi > r->import_hi)) r = nullptr;
    u64 wb = 0;
    const int nobase = r && !w.mbase;
    if (r) wb = write_back(r, addr, hi, w);
    free(w.base);
    if (w.mbase) free_mbase(w.mbase, w.lazy);
    book(addr, hi, wb, nobase);
    plat_mutex_unlock_shared(&vk_pool_lock);
  }
  vk_gpu_written_stamp(addr, size);
}
