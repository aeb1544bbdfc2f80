// Write-watch queries of shadowed pools. Frozen 2 MiB regions are never asked (a write would
// have thawed them); neighbouring regions share one query. A pool whose syncs keep finding
// writes turns hot: its next queries leave the watch as it was, so its written pages stay
// reported and are copied each time without the cost of protecting them again.
#include <bit>

#include "core/memory/memory.h"
#include "gfx/vk/mem/pool/vk_pool_int.h"
#include "gfx/vk/mem/shadow/shadow_store_int.h"

ShadowQueryStats shq;

namespace {
constexpr u64 kRegion = 2ull << 20;
constexpr u64 kPage = 4096;
constexpr int kHotWrites = 4;  // syncs of the last 8 that found writes
constexpr u8 kHotSyncs = 32;

u64 max64(u64 a, u64 b) { return a > b ? a : b; }
u64 min64(u64 a, u64 b) { return a < b ? a : b; }

// Queries the non-frozen regions of [lo, hi) and stamps with g; 0 when a query failed.
int query(u64 lo, u64 hi, u64 g) REQUIRES(gen_lock) {
  int ok = 1;
  u64 k = lo / kRegion;
  const u64 k1 = (hi - 1) / kRegion;
  while (k <= k1) {
    if (mem_frozen(k * kRegion)) {
      k++;
      continue;
    }
    u64 e = k + 1;
    while (e <= k1 && !mem_frozen(e * kRegion)) e++;
    shq.queries++;
    if (!query_stamp(max64(lo, k * kRegion), min64(hi, e * kRegion), g)) ok = 0;
    k = e;
  }
  return ok;
}

// Pages of [lo, hi) that the query with generation g found written.
u64 found(u64 lo, u64 hi, u64 g) REQUIRES(gen_lock) {
  u64 n = 0;
  for (u64 k = lo / kRegion; k <= (hi - 1) / kRegion; k++) {
    if (reg_max_get(k) != g) continue;
    const u64 a0 = max64(lo, k * kRegion), a1 = min64(hi, (k + 1) * kRegion);
    for (u64 a = a0; a < a1; a += kPage) {
      const u64 *s = gen_slot(a, 0);
      if (s && *s == g) n++;
    }
  }
  return n;
}
}  // namespace

void shadow_query_pools(PoolRec **rs, u8 *tracked, int n, int hot_on) {
  for (int i = 0; i < n; i++) {
    PoolRec *r = rs[i];
    const int hot = hot_on && r->shot;
    if (hot) ww_peek = 1;
    const u64 g = gen_next();
    const int ok = r->import_hi > r->import_lo ? query(r->import_lo, r->import_hi, g) : 1;
    tracked[i] = (u8)ok;
    const u64 pages = r->import_hi > r->import_lo ? found(r->import_lo, r->import_hi, g) : 0;
    if (hot) {
      r->shot--;
      shq.hot_syncs++;
      shq.hot_pages += pages;
      ww_peek = 0;
    } else {
      r->shist = (u8)((r->shist << 1) | (pages ? 1 : 0));
      if (hot_on && std::popcount((unsigned)r->shist) >= kHotWrites) {
        r->shist = 0;
        r->shot = kHotSyncs;
      }
    }
  }
}
