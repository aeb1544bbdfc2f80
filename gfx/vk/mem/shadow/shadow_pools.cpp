// Syncing a batch of pools: query their ranges, list the pages the CPU wrote since each pool's
// previous sync, and copy them into the shadows around the GPU writes still pending.
#include "core/base/cfg.h"
#include "gfx/vk/mem/mode/vk_mode.h"
#include "gfx/vk/mem/pool/vk_pool_int.h"
#include "gfx/vk/mem/shadow/shadow_store_int.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "platform/plat_clock.h"

namespace {
constexpr u64 kRegion = 2ull << 20;
constexpr u64 kPage = 4096;
constexpr u64 kTable = 1ull << 28;  // the span of one stamp table

u8 *strack GUARDED_BY(shadow_lock);
int cstrack GUARDED_BY(shadow_lock);
SRun *sruns GUARDED_BY(shadow_lock);
int nsruns GUARDED_BY(shadow_lock), csruns GUARDED_BY(shadow_lock);

u64 max64(u64 a, u64 b) { return a > b ? a : b; }
u64 min64(u64 a, u64 b) { return a < b ? a : b; }

void run_add(PoolRec *r, u64 a, u64 b) REQUIRES(shadow_lock) {
  if (nsruns && sruns[nsruns - 1].r == r && sruns[nsruns - 1].b == a) {
    sruns[nsruns - 1].b = b;
    return;
  }
  vk_mem_grow_as_t(&sruns, &csruns, nsruns + 1, "shadow sync");
  sruns[nsruns++] = SRun{r, a, b};
}

// The runs of pages of r stamped after since; with use_cpu only pages the CPU wrote.
void collect(PoolRec *r, u64 since, int use_cpu) REQUIRES(shadow_lock) REQUIRES_SHARED(gen_lock) {
  const u64 lo = r->import_lo, hi = r->import_hi;
  for (u64 k = lo / kRegion; k <= (hi - 1) / kRegion; k++) {
    if (reg_max_get(k) <= since) continue;
    const u64 a1 = min64(hi, (k + 1) * kRegion);
    for (u64 a = max64(lo, k * kRegion); a < a1; a += kPage) {
      const u64 *any = gen_slot(a, 0);
      if (!any) {  // no table: nothing in its 256 MiB was ever stamped
        a = (a / kTable + 1) * kTable - kPage;
        continue;
      }
      if (*any <= since) continue;
      const u64 *cpu = gen_cpu_slot(a);
      if (!cpu || *cpu <= since) {
        shs.gpu_only += kPage;
        if (use_cpu) continue;
      }
      run_add(r, a, a + kPage);
    }
  }
}
}  // namespace

void sync_pools(PoolRec **rs, int n, u64 fence, u64 sub) {
  if (n <= 0) return;
  vk_mem_grow_as_t(&strack, &cstrack, n, "shadow sync");
  nsruns = 0;
  gen_lock_x();
  const int len = cap_split(rs, n);
  const u64 tq = plat_now_ns();
  shadow_query_pools(rs, strack, len, shadow_mode_now(hot_mode.load(std::memory_order_relaxed)));
  shs.t_query += plat_now_ns() - tq;
  const int use_cpu = shadow_cpu_gen == 1 || (shadow_cpu_gen == 2 && rt_ab());
  for (int i = 0; i < len; i++) {
    PoolRec *r = rs[i];
    const u64 since = r->sgen;
    r->sgen = gen_now_get();
    if (r->import_hi <= r->import_lo) continue;
    if (strack[i]) {
      collect(r, since, use_cpu);
    } else {
      shs.untracked++;
      run_add(r, r->import_lo, r->import_hi);
    }
  }
  cap_activate(rs, len);
  for (int i = 0; i < n; i++) {
    // touch_sub is read by captures on the game thread.
    std::atomic_ref<u64>(rs[i]->touch_sub).store(sub, std::memory_order_relaxed);
    std::atomic_ref<u64>(rs[i]->ssub).store(fence, std::memory_order_release);
  }
  plat_mutex_unlock(&gen_lock);

  const u64 tc = plat_now_ns();
  for (int i = 0; i < nsruns; i++) shadow_copy(sruns[i].r, sruns[i].a, sruns[i].b, 0, nullptr);
  shs.t_copy += plat_now_ns() - tc;
  nsruns = 0;

  plat_mutex_lock(&touch_lock);
  for (int i = 0; i < n; i++) std::atomic_ref<u8>(rs[i]->stouched).store(0, std::memory_order_relaxed);
  plat_mutex_unlock(&touch_lock);
  shs.syncs += (u64)n;
}

void shadow_pools_free(void) {
  free(strack);
  free(sruns);
  strack = nullptr;
  sruns = nullptr;
  cstrack = nsruns = csruns = 0;
}
