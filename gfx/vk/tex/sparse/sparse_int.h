// Internals of sparse residency shared by its files: the images, slots and slot blocks, the lanes
// that keep rows of blocks in consecutive slots, the shared state under sp_lock, the settings, and
// the bind sink: every device call goes through it, so that the page and slot logic also runs
// without a device (tests give their own sink).
#pragma once

#include <vulkan/vulkan.h>

#include <atomic>

#include "gfx/qgx/api/qgx_hmap.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/sync/vk_sync.h"
#include "gfx/vk/tex/sparse/vk_sparse.h"
#include "platform/plat_thread.h"
#include "platform/plat_types.h"

typedef struct VmaAllocation_T *VmaAllocation;

enum : u64 {
  SP_PAGE = 0x10000,                  // one console tile: a 64 KiB page of storage
  SP_VIRT_LO = 0x8000000000ull,       // the virtual pools' range: address bits 36 and up are 8
  SP_BIG = 4ull << 20,                // storage above this is held to the budget
};
enum : u32 {
  SP_SLOTS = 256,       // slots per slot block
  SP_MAX_LEVELS = 16,   // console levels with whole tiles an image may have
  SP_LANES = 8,
  SP_TEX_FLAG = 0x20,   // the descriptor's SPARSE flag
};

// Device memory as the sink hands it out: an allocation of the main allocator, its memory and the
// offset there; host is set when it lies outside device-local memory.
struct SparseMem {
  VmaAllocation alloc;
  VkDeviceMemory mem;
  u64 offset;
  u8 host;
};

struct SlotBlock {
  VkBuffer buf;       // over the whole block (transfer source and destination), or null
  SparseMem m;        // alloc, mem, and base (m.offset)
  u64 slot_size;
  u32 type_bits;
  u32 used;           // slots in use
  u32 top;            // one past the highest index ever used or reserved
  u8 busy[SP_SLOTS];  // 0 never used, 1 in use, 2 freed (contents stale)
  SlotBlock *next;
};

// A slot's key: the physical page, the Vulkan block within the console tile, the format.
struct SlotKey {
  u64 pa;
  u32 sub;
  i32 fmt;
};
static_assert(sizeof(SlotKey) == 16, "slot keys are compared as 16 bytes");

struct Slot {
  SlotKey key;
  SlotBlock *blk;
  u32 idx;
  u32 refs;    // image blocks bound to it
  u32 reaps;   // pending reap callbacks
  u8 written;  // the GPU wrote it since it was made
};

struct SparseImg {
  VkImage img;
  u64 addr, size;
  VkImageAspectFlags aspect;
  VkFormat fmt;
  u32 w, h, layers;
  u32 nlev;           // levels bound block by block through slots
  u32 ntw, nth;       // console tile in texels
  u32 gw, gh;         // Vulkan block in texels
  u32 nnvn;           // console levels holding whole tiles
  u32 tiles_x[SP_MAX_LEVELS], tiles_y[SP_MAX_LEVELS], tile0[SP_MAX_LEVELS];
  u32 stride;         // console tiles per layer
  u32 bx[SP_MAX_LEVELS], blk0[SP_MAX_LEVELS];
  u32 nblk;           // Vulkan blocks per layer over the nlev levels
  u64 slot_size;      // bytes of one Vulkan block
  u32 type_bits;
  Slot **bound;       // layers x nblk: the slot of each block, null when not resident
  SparseMem tail_alloc;  // memory of the levels outside the tiles and of the mip tail
  VkDeviceMemory tail_mem;
  u64 tail_base;
  u64 va_size;
  u32 nmips;
  u32 tail_end;       // first level of the mip tail (nmips when there is none)
  u32 tail_blocks;    // blocks per layer of levels nlev .. tail_end - 1
  VkSparseImageMemoryRequirements tail_req;
  u8 has_tail_req;
  u8 tail_pending;
  u32 tail_written;   // levels outside the tiles that the GPU wrote (bit per level)
  u64 bind_fence;     // timeline value after which its binds are no longer in use
  u8 *dirty;          // per block: its binding changed
  u32 *dl;            // changed block indices
  u32 ndl, cdl;
  SparseImg *next;
};

// One row of blocks kept in consecutive slots of one slot block.
struct Lane {
  const SparseImg *img;
  u32 layer, level, ty, sy;
  SlotBlock *b;
  u32 next, end;  // reserved indices [next, end)
};

// What waits for a timeline value on the completion thread: a slot's reap or a tail allocation's
// release. Listed while pending, so that a shutdown can disarm it.
struct SpPending {
  Slot *slot;      // a reap, or null
  SparseMem tail;  // a tail allocation (alloc not null)
  SpPending *prev, *next;
};

// Contents of a slot from a capture, by key.
struct SpBytes {
  u64 n;
  u8 bytes[];
};

struct SpState {
  SparseImg *images;
  SlotBlock *blocks;
  qgx_hmap slots;        // SlotKey -> Slot *
  qgx_hmap cap_pending;  // SlotKey -> SpBytes *
  Slot **dying;
  int ndying, cdying;
  SparseMem *dying_tails;
  int ndying_tails, cdying_tails;
  SpPending *pending;    // armed completion records
  int ndirty;            // images with changed blocks
  int ntail_pending;     // images whose tail binds are still to be issued
  VkSemaphore order_tl;  // timeline: binds and submissions in turn
  VkSemaphore bind_sem;  // binary, without ordering
  u64 order_val, bind_val;
  int binary_pending;
  u64 sparse_va;
  i64 n_images, n_slots, n_blocks, n_over, n_failed, n_host_blocks, n_binds, ncalls, n_written, n_tail_writes;
  u64 bind_ns;
  Lane lanes[SP_LANES];
  int lane_at;
  // Rate limits of the log lines.
  int n_refused_lines;    // creation refusals and failures: 8 in all
  int host_said, nobuf_said;
  u32 fail_pairs[8][2];
  int nfail_pairs;
};

extern PlatMutex sp_lock ACQUIRED_AFTER(g_ql, cmd_lock);
extern SpState sp GUARDED_BY(sp_lock);
// Sparse images live: read without the lock by callers that would find nothing.
extern std::atomic<i64> sp_live;

// Settings, each read once.
int sp_images_on(void);     // KZV_SPARSE_IMAGES: leading integer 0 turns sparse images off
int sp_order_on(void);      // KZV_SPARSE_ORDER: leading integer 0 turns the timeline ordering off
int sp_no_buffer(void);     // KZV_SPARSE_NO_BUFFER: non-zero leading integer: blocks without buffers
int sp_merge_on(void);      // KZV_SPARSE_MERGE (knob): "0" off, "ab" alternating blocks, else on
// The budget for slots of big images in bytes (0: none), logged once.
u64 sp_budget_bytes(void) REQUIRES(sp_lock);
// Forgets every setting read, the budget too (tests).
void sp_settings_forget(void);
void sp_budget_forget(void);

// The device as sparse residency uses it.
struct SparseImageInfo {
  u64 size, alignment;
  u32 type_bits;
  u8 has_tail_req;
  VkSparseImageMemoryRequirements tail_req;
};
struct SparseSink {
  // Whether the device can bind sparse 2D images with aliasing on its graphics queue.
  int (*supported)(void);
  // The device's sparse format properties of the create info (at most max kept); how many.
  u32 (*format_props)(const VkImageCreateInfo *ci, VkSparseImageFormatProperties *out, u32 max);
  VkResult (*image_create)(const VkImageCreateInfo *ci, VkImage *img, SparseImageInfo *info);
  u64 (*image_size)(const VkImageCreateInfo *ci);  // memory the create info needs (failure line)
  u64 (*address_space)(void);                      // the device's sparse address space
  // A transfer buffer of size bytes: its alignment and memory types.
  VkResult (*buffer_create)(u64 size, VkBuffer *buf, u64 *align, u32 *types);
  void (*buffer_destroy)(VkBuffer buf);
  // Memory from the main allocator: device-local required (prefer 0) or preferred (prefer 1).
  VkResult (*mem_alloc)(u64 size, u64 align, u32 types, int prefer, SparseMem *out);
  void (*mem_free)(const SparseMem *m);
  VkResult (*buffer_bind)(VkBuffer buf, const SparseMem *m);
  // The upload batch: opened before sp_lock is taken (the batch's lock comes first).
  VkCommandBuffer (*batch_begin)(void);
  void (*batch_end)(void);
  // Into the open batch, each followed by a barrier to all later commands.
  void (*zero)(VkCommandBuffer cb, VkBuffer buf, u64 off, u64 size);
  void (*fill)(VkCommandBuffer cb, VkBuffer buf, u64 off, const void *bytes, u64 n);
  VkSemaphore (*semaphore)(int timeline);  // null on failure
  void (*semaphore_destroy)(VkSemaphore s);
  VkResult (*bind)(const VkBindSparseInfo *info);  // one vkQueueBindSparse on the graphics queue
  VkSemaphore (*main_timeline)(void);
  u64 (*issued)(void);  // the last timeline value submitted
  u64 (*done)(void);    // the last timeline value known to be reached
  void (*queue_lock)(void);
  void (*queue_unlock)(void);
  void (*completion)(u64 value, void (*fn)(void *arg), void *arg);
  void (*lost)(void);  // the device-fault report after a lost device
  int (*phys)(u64 addr, u64 *pa);  // the physical page behind a virtual-pool address
  u64 (*default_mib)(void);        // the budget's default by the GPU
  void (*destroy_note)(u64 handle);
  // Capture: every issued submission and the upload batch done; a copy of a buffer range to the
  // host recorded into cb (its ticket), read after waiting for the batch, then freed.
  void (*idle)(void);
  void *(*read_start)(VkCommandBuffer cb, VkBuffer buf, u64 off, u64 size);
  void (*batch_wait)(void);
  const void *(*read_bytes)(void *ticket, u64 size);
  void (*read_free)(void *ticket);
};
extern const SparseSink sp_vk_sink;
extern const SparseSink *sp_sink;

// Creation: the layout tables of an image from its sizes (steps of vk_sparse_create that need no
// device). 0 when a table would overflow.
int sp_layout(SparseImg *si);
// Tail memory: allocates it (tail_pending set on success); its binds; issued at once under the
// queue lock (ordering on).
void tail_alloc(SparseImg *si) REQUIRES(sp_lock);
void tail_bind_now(SparseImg *si);
// How many image and opaque binds an image's tail has, and the binds themselves appended to
// arrays with that much room.
void tail_counts(const SparseImg *si, u32 *nimg, u32 *nopaque);
void tail_binds(const SparseImg *si, VkSparseImageMemoryBind *ib, u32 *nib, VkSparseMemoryBind *ob, u32 *nob);

// Binding: every page of si in [lo, hi) to the slot its physical page wants; cb is the open upload
// batch (slot contents go there).
void bind_range(SparseImg *si, u64 lo, u64 hi, VkCommandBuffer cb) REQUIRES(sp_lock);
void mark_dirty(SparseImg *si, u32 block) REQUIRES(sp_lock);
// The slot for a key, made for block (x, y) of a level: null when none can be made.
Slot *slot_get(const SlotKey &key, SparseImg *si, u32 layer, u32 level, u32 ty, u32 sy, u32 x, VkCommandBuffer cb)
    REQUIRES(sp_lock);
// A slot lost a reference: at 0 it joins the dying list until a fence reaps it.
void slot_unref(Slot *s) REQUIRES(sp_lock);
// Hands the dying slots and tails to the completion thread at value.
void sp_reap_at(u64 value) REQUIRES(sp_lock);
// Grows an array to hold need elements (256 first, then doubling); fatal "vk: out of memory (<what>)".
void sp_grow(void **arr, int *cap, int need, size_t size, const char *what);
template <class T> inline void sp_grow_t(T **arr, int *cap, int need, const char *what) {
  sp_grow(reinterpret_cast<void **>(arr), cap, need, sizeof(T), what);
}
// Gives the two maps their key length (once; shutdown empties them).
void sp_maps_ready(void) REQUIRES(sp_lock);
// The image of a handle, or null.
SparseImg *sp_find(VkImage image) REQUIRES(sp_lock);
// The order semaphores, made on first use.
VkSemaphore sp_order_sem(void) REQUIRES(sp_lock);
VkSemaphore sp_bind_sem(void) REQUIRES(sp_lock);
// Whether one more slot of slot_size fits the budget for si (new_block: a new block is needed).
int sp_budget_allows(const SparseImg *si, u64 slot_size, int new_block) REQUIRES(sp_lock);

// Tests.
// Replaces the sink (null: the device's) and forgets all state and settings.
void sparse_test_sink(const SparseSink *sink);
