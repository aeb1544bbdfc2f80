// Stand-in until the pool records land: pools are accepted without records.
#include "gfx/vk/mem/pool/vk_pool_int.h"

#include <cstring>

// Pool initialising and mapping report success but store nothing, so resolves and lookups find
// nothing. The one state changed here is pool_gen, which finalising raises and vk_mem_gen reads.
PlatMutex vk_pool_lock;
pidx vk_pool_index;
std::atomic<u64> pool_gen, mirror_gen;
std::atomic<i64> n_imports, n_import_failures;

int vk_pool_init(pool_t *) { return 1; }
int vk_pool_needs_drain(const pool_t *) { return 0; }
void vk_pool_fini(pool_t *) { pool_gen.fetch_add(1); }
int vk_pool_map_virtual(pool_t *, int, const qgx_mapping_t *) { return 1; }
int vk_mem_resolve(u64, u64, VkMemSpan *out) {
  // Zeroed even though the resolve fails, so the caller never reads stale span fields.
  memset(out, 0, sizeof *out);
  return 0;
}
int vk_mem_virt_phys(u64, u64 *phys) {
  *phys = 0;
  return 0;
}
// Raising either counter changes the sum: 3 and 2 give 5, and one vk_pool_fini makes it 6.
u64 vk_mem_gen(void) { return pool_gen.load() + mirror_gen.load(); }
void vk_mem_stats(VkMemStats *s) { memset(s, 0, sizeof *s); }
void vk_mem_shutdown(void) {}
PoolRec *pool_find_own(const pool_t *) { return nullptr; }
const pidx_ent *pool_lookup(u64, u64) { return nullptr; }
int rec_class(const PoolRec *) { return VK_MCLS_NONE; }
void mirror_retiring(PoolRec *) {}
int retiring_count(void) { return 0; }
void mirror_retire(void *) {}
u64 vk_mem_phys_dump(void (*)(u64, const void *, u64, void *), void *) { return 0; }
int vk_mem_phys_load(u64, const void *, u64) { return 0; }
