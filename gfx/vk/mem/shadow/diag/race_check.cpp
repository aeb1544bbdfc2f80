// Race checks: a copy or merge into a shadow compared with the ranges that submissions still
// running on the GPU read, the wait for such a reader while fences end early, and the race line.
#include <vulkan/vulkan.h>

#include <cstdlib>

#include "core/base/host.h"
#include "core/memory/mem_early.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/mem/pool/vk_pool_int.h"
#include "gfx/vk/mem/shadow/diag/diag_int.h"
#include "gfx/vk/sync/vk_sync.h"
#include "platform/plat_clock.h"

// These checks tell whether an update of a shadow changes bytes that an earlier submission may
// still be reading. race_check drops the notes of finished fences, compares the bytes where the
// update overlaps the remaining ones, and returns the highest fence with a difference, or 0 for
// none. race_wait blocks on such a value, and race_log prints and zeroes the counts both leave in
// race. The scratch buffer only grows and is reused by later checks, so its content holds only
// under race_lock.
u8 *race_tmp(u64 n, const char *what) {
  if (n > race.ctmp) {
    u8 *p = (u8 *)realloc(race.tmp, n);
    if (!p) rt_fatal("vk: out of memory (%s)", what);
    race.tmp = p;
    race.ctmp = n;
  }
  return race.tmp;
}

u64 race_check(PoolRec *r, u64 a, u64 b, u64 sync, const u8 *old) {
  const u64 done = vk_sync_fence_done();
  u64 answer = 0;
  plat_mutex_lock(&race_lock);
  int k = 0;
  for (int i = 0; i < race.nnotes; i++)
    if (race.notes[i].fence > done) race.notes[k++] = race.notes[i];
  race.nnotes = k;
  for (int i = 0; i < race.nnotes; i++) {
    const RNote n = race.notes[i];
    // The sync's own submission and later ones read the shadow after this copy: no race.
    if (n.r != r || n.fence >= sync) continue;
    // A note of [0x100, 0x300) and an update of [0x200, 0x400) leave [0x200, 0x300) to compare;
    // ranges that merely touch give lo = hi and are skipped.
    const u64 lo = n.lo > a ? n.lo : a, hi = n.hi < b ? n.hi : b;
    if (lo >= hi) continue;
    u8 *t = race_tmp(hi - lo, "KZV_SHADOW_RACE");
    if (old) {
      // old begins at address a, so with a = 0x1000 and lo = 0x1040 reading starts at old[0x40].
      for (u64 j = 0; j < hi - lo; j++) t[j] = old[lo - a + j];
    } else {
      mem_copy_out(t, lo, hi - lo);
    }
    const u8 *s = r->smap + (lo - r->import_lo);
    u64 count = 0, first = 0, last = 0;
    for (u64 j = 0; j < hi - lo; j++) {
      if (t[j] == s[j]) continue;
      if (!count) first = j;
      last = j;
      count++;
    }
    // Equal bytes mean the reader sees the same data either way, so the overlap is no race.
    if (!count) continue;
    race.r_hits++;
    race.r_bytes += count;
    // Past the limit only the lines stop; the hits and the answer still count.
    if (race_on.load() == 1 && race.r_lines < kRaceLines) {
      race.r_lines++;
      rt_log("srace: f%llu %s sync %llu (done %llu) over [%#llx, %#llx) read by %llu: %llu bytes differ in [%#llx, "
             "%#llx]",
             (unsigned long long)vk_hooks.exec_presented(), old ? "merge" : "copy", (unsigned long long)sync,
             (unsigned long long)done, (unsigned long long)n.lo, (unsigned long long)n.hi,
             (unsigned long long)n.fence, (unsigned long long)count, (unsigned long long)(lo + first),
             (unsigned long long)(lo + last));
    }
    // Timeline values only rise, so waiting for the highest fence covers the lower ones too.
    if (n.fence > answer) answer = n.fence;
  }
  plat_mutex_unlock(&race_lock);
  return answer;
}

void race_wait(u64 fence) {
  if (!fence || !__atomic_load_n(&mem_fence_early, __ATOMIC_RELAXED)) return;
  VkCtx *c = vk_ctx();
  if (!c || !c->device) return;
  const u64 t0 = plat_now_ns();
  // The wait runs without race_lock, so notes can be added meanwhile. It lasts at most 2 seconds,
  // the timeout being in nanoseconds, and its result is ignored.
  VkSemaphoreWaitInfo wi{};
  wi.sType = VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO;
  wi.semaphoreCount = 1;
  wi.pSemaphores = &c->timeline;
  wi.pValues = &fence;
  (void)vkWaitSemaphores(c->device, &wi, 2000000000ull);
  const u64 ns = plat_now_ns() - t0;
  plat_mutex_lock(&race_lock);
  race.r_waits++;
  race.r_wait_ns += ns;
  plat_mutex_unlock(&race_lock);
}

void race_log(u64 frame) {
  if (race_on.load() <= 0) return;
  plat_mutex_lock(&race_lock);
  rt_log("mem: shadow race at frame %llu: %llu copies over ranges a running submission reads, %llu bytes changed; %d "
         "ranges noted; %llu copies waited for it, %.1f ms",
         (unsigned long long)frame, (unsigned long long)race.r_hits, (unsigned long long)race.r_bytes, race.nnotes,
         (unsigned long long)race.r_waits, (double)race.r_wait_ns / 1e6);
  race.r_hits = race.r_bytes = race.r_waits = race.r_wait_ns = 0;
  plat_mutex_unlock(&race_lock);
}
