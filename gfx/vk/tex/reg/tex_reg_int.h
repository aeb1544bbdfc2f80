// The texture registry's shared state: the entry of every distinct description of texture storage,
// the maps that find entries by key and by address, the address generations that tell cached
// bindings something changed, the released and owned lists, and the one recursive lock over all
// of it. Shared by the texture folders only (registry, image creation, slots, upload, eviction,
// texels); other components see VkTexImage and the texture entries of vk_hooks.
#pragma once

#include <vulkan/vulkan.h>

#include <atomic>
#include <cstddef>

#include "gfx/qgx/api/qgx_hmap.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/tex/sparse/vk_sparse.h"
#include "gfx/vk/tex/tex.h"
#include "platform/plat_thread.h"
#include "platform/plat_types.h"

typedef struct VmaAllocation_T *VmaAllocation;
struct VmaAllocationCreateInfo;
struct VkCtx;

// The start of the GPU-only storage range (the physical and virtual pools) and its end: the CPU
// never holds texels there.
enum : u64 { TEX_GPU_ONLY_LO = 0x8000000000ull, TEX_GPU_ONLY_HI = 0x9000000000ull };
// Descriptor flags that do not change what an image holds: textures differing only in them share
// an entry.
enum : i32 {
  TEX_KEY_IGNORED_FLAGS = QGX_TEXTURE_FLAGS_IMAGE | QGX_TEXTURE_FLAGS_COMPRESSIBLE | QGX_TEXTURE_FLAGS_ADAPTIVE_ZCULL |
                          QGX_TEXTURE_FLAGS_ZCULL_SUPPORT_STENCIL
};

// The identity of an entry, compared and hashed as its 64 raw bytes; every other byte is zero.
struct TexKey {
  u64 addr;       // storage address (tex_t mem)
  qgx_texdesc d;  // with TEX_KEY_IGNORED_FLAGS cleared
  u8 has_layout;
  u8 layout[8];   // packaged layout bytes
  u8 pad[7];
};
static_assert(sizeof(TexKey) == 64, "the registry's key maps use 64-byte keys");

// One entry. Allocated zeroed by image creation, freed only by destroy_tex; never moved, so a
// pointer stays valid until then. pub comes first: a Tex * is a VkTexImage *.
struct Tex {
  VkTexImage pub;
  TexKey key;
  tex_t t;           // the game's record, refreshed on every lookup
  TexVkFormat f;     // as adjusted by image creation
  VmaAllocation alloc;     // own memory, or null
  VmaAllocation bound_to;  // the pool allocation the image is bound into, or null
  u64 wgen;          // write-watch generation of the storage at the last upload or check (the memory
                     // layer's 64-bit count: a narrower copy would wrap into "always changed")
  u32 checked;       // submit epoch of the last freshness check
  u32 seen;          // submit epoch of the last use
  int uploaded;      // the image holds the storage's texels (or the GPU's)
  int released;      // on the released list
  u32 n_up;          // uploads
  int last_ch;       // last answer of the change check
  Tex *next_at;      // next older entry at the same address
  // Written under tex_lock; the game's thread reads these three under owned_lock alone when it
  // asks whether guest memory is stale.
  std::atomic<u8> gpu_dirty;   // a mirrored entry has GPU writes guest memory lacks
  u64 gpu_gen;                 // storage page generation at that GPU write
  u64 gpu_seq;                 // order of that GPU write
  std::atomic<u64> gpu_fence;  // timeline value of that GPU write
  std::atomic<u64> wr_fence;   // highest timeline value of any submission that wrote or bound the image
  u8 listed;         // on the owned list
  u32 wt_n;          // texel writes by the game since the last upload
  Tex *rel_prev, *rel_next;
  u64 rel_bytes;     // own allocation bytes when released
  u64 shash;         // hash of the storage (no write watch)
  u32 shash_epoch;
  u8 sparse;
  VkSparseTail sparse_tail;
  u64 use;           // last submission part that used the entry (GPU hazard guard)
};

// One storage range and the timeline value of the last GPU write to it.
struct Span {
  u64 lo, hi, fence;
};

// The one lock of the registry, recursive: uploads and eviction re-enter it. Every entry point
// takes it through tex_lock_enter, which initialises the registry once first.
extern PlatRMutex tex_lock;
void tex_lock_enter(void) ACQUIRE(tex_lock);
void tex_lock_leave(void) RELEASE(tex_lock);
// 1 with the lock taken when no other thread holds it, else 0 at once: for callers that may hold
// other locks already and would rather get nothing than wait.
int tex_lock_try(void) TRY_ACQUIRE(1, tex_lock);

// Registry state.
struct TexReg {
  qgx_hmap by_key;   // TexKey -> Tex *; its values are also the list of all entries
  qgx_hmap by_addr;  // address (8 bytes) -> newest Tex * there
  int tex_alias;     // KZV_TEX_ALIAS, -1 until read
  u64 n_alias_copied, n_alias_upload, n_alias_uninit;
  u64 gpu_writes;    // source of gpu_seq
};
extern TexReg tex_reg GUARDED_BY(tex_lock);
// Address generations (4096 buckets) and the slot-table generation: read without the lock by the
// binding caches; a stale read only costs a new resolution.
extern std::atomic<u32> tex_agen[4096];
extern std::atomic<u32> tex_slots_gen;
// A small or pitch-linear mirrored texture was written by the GPU (read without the lock).
extern std::atomic<int> tex_small_pending;

// Registry (keys, lookups, aliasing, GPU-write notices).
void make_key(const tex_t *t, TexKey *k);
int same_but_swizzle(const TexKey *a, const TexKey *b);
int tex_mirrored(const tex_t *t);
u32 agen_idx(u64 addr);
void tex_gen_bump(u64 addr);
// The descriptor's four swizzle fields, or R, G, B, A (2, 3, 4, 5) when all four are zero.
void tex_desc_swizzle(const qgx_texdesc *d, u8 out[4]);
Tex *entry_of(const tex_t *t) REQUIRES(tex_lock);
// The entry with this key or this record's key, live or released; none is made.
Tex *entry_with_key(const TexKey *k) REQUIRES(tex_lock);
Tex *entry_if_any(const tex_t *t) REQUIRES(tex_lock);
Tex *entries_at(u64 addr) REQUIRES(tex_lock);
// Initialises a new entry's image in the upload batch.
void tex_init_now(Tex *e) REQUIRES(tex_lock);
// A new entry, before it is linked: destroys released entries at its address, counts it as an
// alias when live ones remain, and with aliasing on (its initialisation deferred) gives its image
// the content of a compatible live image there that covers it, or initialises it.
void tex_alias_fill(Tex *e) REQUIRES(tex_lock);
// The under-lock part of a GPU write of an entry already found: brings CPU writes made before it
// into the image, marks the image as the holder of the texels, raises wr_fence to the recording's
// timeline value, and for a mirrored entry notes what guest memory now lacks (owned list).
void tex_gpu_wrote(Tex *e) REQUIRES(tex_lock);
// Bytes per block as the image stores them (0 when not comparable), block size in *bw, *bh.
u32 img_block(const Tex *e, u32 *bw, u32 *bh);
// Logs "vk: <text>" while the counter's new value is at most 16; every call site has its own.
void log_limited(std::atomic<int> *n, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Image creation.
Tex *create_tex(const tex_t *t, const TexKey *k, int defer_init) REQUIRES(tex_lock);
void init_image(Tex *e, VkCommandBuffer cb) REQUIRES(tex_lock);
VkResult vma_image(VkCtx *c, const VkImageCreateInfo *ci, const VmaAllocationCreateInfo *ai, VkImage *img,
                   VmaAllocation *alloc);
// Queues an entry's image and its own allocation (if any) for deferred destruction. Every texture
// image goes this way: an image of the texture memory pool holds the pool until it is destroyed.
void tex_image_free(VkImage img, VmaAllocation alloc);

// Slots: the submit epoch, read without the lock.
extern std::atomic<u32> tex_submit_epoch;

// Upload.
void make_fresh(Tex *e) REQUIRES(tex_lock);
void make_fresh_snap(Tex *e) REQUIRES(tex_lock);
void upload(Tex *e) REQUIRES(tex_lock);
int storage_rewritten(const Tex *e, u64 since, u64 *now);
int tracing(u64 addr);
// Without a working write watch, whether storage is hashed once per submit epoch instead of
// uploaded at every check.
int hash_untracked(void);
// Three-to-four and four-to-three component texels of the RGB formats (QGX formats 25..36), n
// texels; the fourth component is the format's "one".
void expand_rgb(int format, const u8 *src, u8 *dst, size_t n);
void shrink_rgb(int format, const u8 *src, u8 *dst, size_t n);
// Re-upload and freshness-check counters, reported every 60 frames by the slots code.
struct TexUploadStats {
  u64 n, bytes, ns;           // re-uploads, their storage bytes and time
  u64 wt_n, wt_bytes, wt_ns;  // the same for re-uploads after texel writes by the game
  u64 checks;                 // freshness checks through slots
};
// Reads the counters and zeroes them.
void tex_upload_stats_take(TexUploadStats *out) REQUIRES(tex_lock);

// Eviction and the released and owned lists.
// The released list, oldest first; released_bytes sums the entries' rel_bytes.
extern Tex *rel_head GUARDED_BY(tex_lock);
extern Tex *rel_tail GUARDED_BY(tex_lock);
extern int nreleased GUARDED_BY(tex_lock);
extern u64 released_bytes GUARDED_BY(tex_lock);
void rel_append(Tex *e) REQUIRES(tex_lock);
void rel_unlink(Tex *e) REQUIRES(tex_lock);
void sweep_released(void) REQUIRES(tex_lock);
void destroy_idle(Tex *e) REQUIRES(tex_lock);
void destroy_tex(Tex *e) REQUIRES(tex_lock);
VkResult evict_idle(VkCtx *c, const VkImageCreateInfo *ci, const VmaAllocationCreateInfo *ai, VkImage *img,
                    VmaAllocation *alloc) REQUIRES(tex_lock);
// Provided by the slots: at shutdown, frees both texture slot tables and zeroes the token and check
// tables.
void tex_slots_free(void) REQUIRES(tex_lock);
// The owned list: entries the GPU wrote, sorted by storage address, guarded by owned_lock, which
// is taken after tex_lock when both are held.
struct OwnedList {
  Tex **e;
  int n, cap;
  u64 max_size;  // the largest storage size ever listed: how far back a range query looks
};
extern PlatMutex owned_lock ACQUIRED_AFTER(tex_lock);
extern OwnedList tex_owned GUARDED_BY(owned_lock);
void own_add(Tex *e) REQUIRES(tex_lock);
// The first listed entry whose address is not below addr.
int owned_lower(u64 addr) REQUIRES_SHARED(owned_lock);
// Bytes of an entry's storage: the layout of its description, worked out when the entry was made
// and kept over the game's copy of it at every lookup.
inline u64 tex_storage_size(const Tex *e) { return e->t.L.size; }
// Pitch-linear storage: one level and one layer, rows at the description's stride.
inline bool tex_pitch_linear(const qgx_texdesc &d) {
  return (d.flags & (QGX_TEXTURE_FLAGS_LINEAR | QGX_TEXTURE_FLAGS_LINEAR_RENDER_TARGET)) != 0;
}
// Textures whose GPU writes go back to guest memory at a CPU fence, not only at a guest read: the
// small ones and the pitch-linear ones.
enum : u64 { TEX_SMALL_BYTES = 0x10000 };
inline bool tex_back_at_fence(const Tex *e) { return tex_storage_size(e) <= TEX_SMALL_BYTES || tex_pitch_linear(e->t.d); }
// Raises a timeline value to at least v.
inline void tex_raise(std::atomic<u64> *f, u64 v) {
  u64 cur = f->load(std::memory_order_relaxed);
  while (cur < v && !f->compare_exchange_weak(cur, v, std::memory_order_release, std::memory_order_relaxed)) {
  }
}
// A whole base-10 number setting that has no row in the settings table: 1 with *out set, 0 when it
// is unset, empty or not a number.
int setting_number(const char *key, i64 *out);

// Texels: raises the last-write value of an image to the submission being recorded.
void vk_texture_storage_bound_locked(VkTexImage *img) REQUIRES(tex_lock);
