// Stand-in until pool backing lands: nothing is backed.
#include "gfx/vk/mem/pool/vk_pool_int.h"

// Gives pool backing fixed answers without calling Vulkan: no import, no lazy pools, and one chunk
// per pool, as phys_chunk is ~0 and chunk_len returns the whole size.
int import_pool(VkCtx *, PoolRec *, u64, u64) { return 0; }
int lazy_on(void) { return 0; }
void lazy_back(PoolRec *r) { r->lazy = 0; }
u64 phys_chunk(void) { return ~0ull; }
int phys_lazy(void) { return 1; }
u64 chunk_len(const PoolRec *r, u32) { return r->size; }
void phys_back(PoolRec *, u32, u32) {}
int vk_fix_zero(void) { return 1; }
VkBufferUsageFlags pool_usage(const VkCtx *) { return 0x1FF; }
void destroy_rec(VkCtx *, PoolRec *) {}
void pool_backing_counts(PoolBackingCounts *out) { *out = PoolBackingCounts{}; }
