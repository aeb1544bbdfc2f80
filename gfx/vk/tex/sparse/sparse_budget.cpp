// The budget for the slots of big images: KZV_SPARSE_MIB, else a default by the GPU; 0 lifts it.
// Images whose storage is 4 MiB or less are never held to it.
#include <cstdlib>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/tex/sparse/sparse_int.h"

namespace {

constexpr u64 kMiB = 1ull << 20;

std::atomic<int> g_read;
u64 g_mib GUARDED_BY(sp_lock);

}  // namespace

u64 sp_budget_bytes(void) {
  if (!g_read.load(std::memory_order_relaxed)) {
    const char *v = cfg_get("KZV_SPARSE_MIB");
    const bool set = v && *v;
    const long long n = set ? atoll(v) : 0;
    g_mib = set ? (n > 0 ? (u64)n : 0) : sp_sink->default_mib();
    rt_log("vk: sparse: tile slots up to %llu MiB (KZV_SPARSE_MIB%s; 0 lifts it)", (unsigned long long)g_mib,
           set ? "" : " unset, from the GPU");
    g_read.store(1, std::memory_order_relaxed);
  }
  return g_mib * kMiB;
}

void sp_budget_forget(void) { g_read.store(0); }

int sp_budget_allows(const SparseImg *si, u64 slot_size, int new_block) {
  if (si->size <= SP_BIG) return 1;
  const u64 budget = sp_budget_bytes();
  if (!budget) return 1;
  if ((u64)(sp.n_slots + 1) * slot_size > budget) return 0;
  if (new_block && ((u64)sp.n_blocks * SP_SLOTS + SP_SLOTS) * slot_size > budget) return 0;
  return 1;
}
