// The pool records and their index as the memory components share them (backing, mirrors,
// shadows, census, write-back). Not for code outside the Vulkan memory components.
#pragma once

#include <atomic>

#include "gfx/qgx/api/qgx_pool_index.h"
#include "gfx/vk/mem/pool/vk_pool.h"
#include "platform/plat_thread.h"

struct VkCtx;

enum : int { POOL_IMPORT = 1, POOL_PHYS = 2, POOL_VIRT = 3 };
enum : u8 { MS_NONE = 0, MS_ON = 1, MS_REFUSED = 2 };

struct PhysChunk {
  VkBuffer buf;
  VmaAllocation alloc;  // null while the chunk is not backed
  u64 use;              // guard stamp
};

struct VPage {
  PoolRec *phys;  // null while unmapped
  u64 off;        // byte offset inside the physical pool
};

// One per initialised pool, zero-initialised and trivially copyable (lazy backing works on a
// copy). Members that other threads read without a lock (used, mstate, acc_sub, stouched) are
// accessed through std::atomic_ref. Generations are 64-bit throughout.
struct PoolRec {
  pool_t *key;
  int kind;
  u32 flags;
  u64 lo, size;
  u64 import_lo, import_hi;  // the host range the buffer covers; 0 until backing was tried
  VkBuffer buf;
  VkDeviceMemory mem;        // import or placed map; null for shadows and failures
  PhysChunk *chunks;
  u32 nchunks;
  u8 *pseen;                 // one byte per 64 KiB page named by a virtual mapping
  VPage *pt;
  u64 npages;
  i32 used;                  // set once (by exchange), at the first successful resolve
  u64 use;                   // guard: the last part that names the pool
  // Dirty census.
  u32 bound_sub;
  u64 synced_gen;
  u8 bufbound, untracked;
  // Mirror.
  u8 mstate;                 // read without use_lock on the fast path
  VkBuffer mbuf;
  VmaAllocation malloc_;
  u32 acc_sub;               // likewise
  u32 wb_sub;
  u64 mgen;
  u64 fl_lo, fl_hi;
  // Shadow copy (smap non-null: the pool has one).
  VmaAllocation salloc;
  u8 *smap;
  u8 snc;
  u64 sgen;
  u8 stouched;
  u64 ssub, sfence;
  u8 shist, shot;
  u64 touch_sub;
  // Submit-time capture.
  u64 cap_from, cgen;
  u8 cap_on;
  u8 placed;  // mapped in place at the guest address
  u8 lazy;    // backed at its first resolve
};

// Shared for every lookup; exclusive for every change of the index, phys_list, a chunk table
// entry, the virtual page tables and the mirror list.
extern PlatMutex vk_pool_lock;
extern pidx vk_pool_index GUARDED_BY(vk_pool_lock);
extern std::atomic<u64> pool_gen;    // raised whenever a resolution may have changed
extern std::atomic<u64> mirror_gen;  // raised by the mirror code
extern std::atomic<i64> n_imports, n_import_failures;

// The record of the pool whose own start is p->mem and whose key is p; null when not indexed.
// Among entries with equal starts the key decides. Caller holds vk_pool_lock (shared suffices).
PoolRec *pool_find_own(const pool_t *p) REQUIRES_SHARED(vk_pool_lock);
// The index entry that covers [addr, end) by the lookup rule (largest lo, then latest inserted).
const pidx_ent *pool_lookup(u64 addr, u64 end) REQUIRES_SHARED(vk_pool_lock);
int rec_class(const PoolRec *r);

// Records waiting for the GPU before destruction.
void mirror_retiring(PoolRec *r);
int retiring_count(void);
void mirror_retire(void *r);  // completion callback

// Backing.
int import_pool(VkCtx *c, PoolRec *r, u64 addr, u64 size);
int lazy_on(void);
void lazy_back(PoolRec *r) REQUIRES(vk_pool_lock);
u64 phys_chunk(void);
int phys_lazy(void);
u64 chunk_len(const PoolRec *r, u32 i);
void phys_back(PoolRec *r, u32 first, u32 last) EXCLUDES(vk_pool_lock);
int vk_fix_zero(void);
VkBufferUsageFlags pool_usage(const VkCtx *c);
void destroy_rec(VkCtx *c, PoolRec *r);

// Test hooks: KZV_RESOLVE_CHECK and KZV_SPARSE_TRACE are read again at their next use, and the
// count of late resolves (whose log line is limited) starts again.
void vk_pool_test_reread(void);

// Figures of the backing for the vram line.
struct PoolBackingCounts {
  i64 placed_n, placed_bytes;
  i64 phys_backed_n, phys_backed_bytes, phys_failed_n, phys_host_n;
  i64 lazy_backed_n, lazy_backed_bytes;
};
void pool_backing_counts(PoolBackingCounts *out);
