// The index of pool records by guest address, the list of physical records and the ring of
// recently finalised ranges.
#include <cstdlib>

#include "core/base/host.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/vk/mem/pool/pool_state.h"

PlatMutex vk_pool_lock;
pidx vk_pool_index;
std::atomic<u64> pool_gen, mirror_gen;
std::atomic<i64> n_imports, n_import_failures;

PoolRec **phys_list;
int nphys, cap_phys;

namespace {

struct GoneRange {
  u64 lo, hi;
};
constexpr u32 kGone = 64;
GoneRange gone[kGone] GUARDED_BY(vk_pool_lock);
u32 gone_at GUARDED_BY(vk_pool_lock);

}  // namespace

const pidx_ent *pool_lookup(u64 addr, u64 end) {
  if (end < addr) return nullptr;
  return pidx_find(&vk_pool_index, addr, end - addr);
}

// Several pools may start at the same address (a zero-sized one, or the game's pools laid over
// each other); the lookup by start alone would find only the latest, so the key decides among
// all of them. Entries with equal starts sit together just below the one the lookup finds.
PoolRec *pool_find_own(const pool_t *p) {
  const u64 start = p->mem;
  const pidx_ent *top = pool_lookup(start, start);
  if (!top) return nullptr;
  for (i32 i = (i32)(top - vk_pool_index.e); i >= 0 && vk_pool_index.e[i].lo == start; i--)
    if (vk_pool_index.e[i].key == p) return (PoolRec *)vk_pool_index.e[i].buf;
  return nullptr;
}

const pidx_ent *pool_entry_of(const pool_t *key) {
  for (i32 i = 0; i < vk_pool_index.n; i++)
    if (vk_pool_index.e[i].key == key) return &vk_pool_index.e[i];
  return nullptr;
}

int rec_class(const PoolRec *r) {
  if (r->kind != POOL_IMPORT) return VK_MCLS_DEVICE;
  if (r->flags & QGX_MEMORY_POOL_FLAGS_CPU_NO_ACCESS) return VK_MCLS_HOST_NOACC;
  if (r->flags & QGX_MEMORY_POOL_FLAGS_CPU_CACHED) return VK_MCLS_HOST_CACHED;
  return VK_MCLS_HOST_UNC;
}

PoolRec *phys_find(const pool_t *key) {
  for (int i = 0; i < nphys; i++)
    if (phys_list[i]->key == key) return phys_list[i];
  return nullptr;
}

void phys_list_add(PoolRec *r) {
  if (nphys == cap_phys) {
    const int cap = cap_phys ? cap_phys * 2 : 16;
    PoolRec **l = cap > cap_phys ? (PoolRec **)realloc(phys_list, sizeof(PoolRec *) * (size_t)cap) : nullptr;
    if (!l) rt_fatal("vk: out of memory for the physical pool list");
    phys_list = l;
    cap_phys = cap;
  }
  phys_list[nphys++] = r;
}

void phys_list_drop(PoolRec *r) {
  for (int i = 0; i < nphys; i++) {
    if (phys_list[i] != r) continue;
    phys_list[i] = phys_list[--nphys];
    return;
  }
}

void gone_note(u64 lo, u64 hi) {
  gone[gone_at % kGone] = GoneRange{lo, hi};
  gone_at++;
}

int gone_holds(u64 addr) {
  const u32 n = gone_at < kGone ? gone_at : kGone;
  for (u32 i = 0; i < n; i++)
    if (addr >= gone[i].lo && addr < gone[i].hi) return 1;
  return 0;
}
