// Inside the GPU ASTC decoder: the per-device state, the private allocator and scratch, the plan
// of a recording (splitting and chunks), the timing records, and the hooks its tests use.
#pragma once

#include <vulkan/vulkan.h>

#include <atomic>

#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/tex/vk_astc.h"
#include "platform/plat_thread.h"
#include "platform/plat_types.h"

typedef struct VmaAllocator_T *VmaAllocator;
typedef struct VmaAllocation_T *VmaAllocation;
struct VkCtx;

// Sizes the recording works in.
enum : u64 {
  ASTC_CHUNK_BYTES = 32ull << 20,  // decoded RGBA8 per chunk, and per band of a split region
  ASTC_FIXED_BYTES = 64ull << 20,  // the fixed scratch reused across calls
  ASTC_TABLE_SIZE = 1192,          // the decoder's table buffer
  ASTC_PUSH_BYTES = 36,            // nine 32-bit push constants
};

// The push constants of all three pipelines (meanings differ between decoder and encoders).
struct AstcPush {
  u32 in_base, out_base, width, height, bw, bh, bx, bslice, srgb;
};
static_assert(sizeof(AstcPush) == ASTC_PUSH_BYTES, "36 bytes of push constants");

// The decoder of one device. Written under astc_lock held exclusively, read under it shared.
struct AstcState {
  VkDevice dev;       // the device it belongs to (null: none yet)
  int mode;           // VkAstcMode, -1 undecided
  int failed;         // building the decoder failed on this device
  int built;          // building was attempted on this device
  VkDescriptorSetLayout dsl;
  VkPipelineLayout layout;
  VkPipeline pipe;    // decoder
  VkPipeline enc;     // BC7 encoder
  VkPipeline enc1;    // BC1 encoder
  int bc7;            // re-encoding as BC7: -1 undecided, 0, 1
  PFN_vkCmdPushDescriptorSetKHR push;
  VkBuffer tab;       // the table buffer
  VmaAllocation tab_alloc;
  int tab_uploaded;
};
extern PlatMutex astc_lock;
extern AstcState astc_g GUARDED_BY(astc_lock);

// Decides the mode of the current device under the lock (taken exclusively when needed); the
// state then belongs to ctx's device. 0 without a device.
int astc_mode_of(VkCtx *ctx);

// Pipelines and the table buffer of astc_g's device: built at most once per device; logs the
// outcome. Objects of a failed build are destroyed.
void astc_pipes_build(VkCtx *ctx) REQUIRES(astc_lock);
// Destroys them (the device must be idle) and zeroes their handles.
void astc_pipes_destroy(VkCtx *ctx) REQUIRES(astc_lock);

// The private allocator of the scratch buffers (the main one when it cannot be made).
VmaAllocator astc_svma(VkCtx *ctx);
// The fixed scratch, made at the first call that asks (null when that failed).
VkBuffer astc_fixed_scratch(VkCtx *ctx);
// A scratch buffer of bytes for one call from the private allocator, handed to deferred
// destruction by astc_call_scratch_done; null (logged, the first 16 times) when it cannot be made.
VkBuffer astc_call_scratch(VkCtx *ctx, u64 bytes, VmaAllocation *alloc);
void astc_call_scratch_done(VkCtx *ctx, VkBuffer b, VmaAllocation alloc);
// The fixed scratch and the private allocator go; the fixed scratch may be tried again.
void astc_mem_release(VkCtx *ctx);

// Splitting: regions whose RGBA8 output is above ASTC_CHUNK_BYTES are cut into bands of whole
// ASTC and 4-row block rows, per slice; the others stay whole. The bands are in *out (one
// allocation, free() it; fatal when it cannot be had), their number is returned.
u32 astc_split_regions(const VkAstcRegion *in, u32 n, u32 bw, u32 bh, VkAstcRegion **out);

// One chunk of a recording: consecutive regions whose decoded output fits ASTC_CHUNK_BYTES (a
// chunk always takes its first region), and the bytes of its three areas.
struct AstcChunk {
  u32 first, count;
  u64 in, out, bc;
};
// The scratch a recording needs: the largest chunk's areas, aligned.
struct AstcPlan {
  u32 chunks;
  u64 in_area, out_area, bc_area;  // bc_area 0 without encoding
  u64 texels;                      // decoded texels of all regions
};
// bc_block is 16 for BC7, 8 for BC1, 0 without encoding; align the storage-buffer offset alignment
// (at least 16 is used). chunks must have room for n entries.
void astc_plan(const VkAstcRegion *r, u32 n, u32 bw, u32 bh, u32 bc_block, u64 align, AstcChunk *chunks,
               AstcPlan *plan);
// Bytes of one region's blocks, decoded RGBA8 and encoded blocks.
u64 astc_in_bytes(const VkAstcRegion &r, u32 bw, u32 bh);
u64 astc_out_bytes(const VkAstcRegion &r);
u64 astc_bc_bytes(const VkAstcRegion &r, u32 bc_block);

// Statistics of the recordings.
struct AstcCounters {
  std::atomic<u64> n_dispatch;  // regions decoded
  std::atomic<u64> n_texels;
  std::atomic<i64> alloc_n;     // per-call scratch allocations
  std::atomic<u64> alloc_ns;    // and their time
  std::atomic<int> n_fail;      // failed scratch allocations
};
extern AstcCounters astc_cnt;

// Timing (KZV_ASTC_TIME): one decode call's part of it.
struct AstcTimeCall {
  int on;     // this call is timed
  u32 id;
  int whole;  // slot of the whole call, -1 none
  int fp;     // block size index bh + 13 x bw
};
// Whether decodes are timed (the setting read once unless vk_astc_time_enable decided).
int astc_time_on(void);
// Before the first copy of a call: polls finished queries, makes the pool on the device's first
// timed call, takes the call record and a slot for the whole call and writes its first timestamp.
void astc_time_begin(VkCommandBuffer cb, VkCtx *ctx, u32 bw, u32 bh, const VkAstcRegion *first, u32 regions,
                     u32 chunks, u64 texels, AstcTimeCall *tc);
// Around one chunk's dispatches: its slot (-1 when none was free) and the timestamps.
int astc_time_chunk_begin(VkCommandBuffer cb, AstcTimeCall *tc, u64 texels);
void astc_time_chunk_end(VkCommandBuffer cb, AstcTimeCall *tc, int slot);
// After the last copy of the call.
void astc_time_end(VkCommandBuffer cb, AstcTimeCall *tc);
// Destroys the query pool and forgets the device's timings (the summary is logged first by the
// caller); totals of block sizes stay for the process.
void astc_time_release(void);

// Tests: what the last recording did.
struct AstcLast {
  u32 bands;      // regions after splitting
  u32 chunks;
  int encoder;    // 0 none, 1 BC7, 2 BC1
  int fixed;      // the fixed scratch served
  u64 scratch;    // bytes of scratch the call used
  u32 dispatches; // decoder dispatches recorded
};
AstcLast astc_test_last(void);
// Tests: the state's view (mode, whether the decoder and encoders exist, bc7 decision).
struct AstcView {
  int mode, failed, decoder, bc7_encoder, bc1_encoder, bc7;
  int fixed;  // the fixed scratch exists
  int pool;   // the timing query pool exists
};
AstcView astc_test_view(void);
// Whether the fixed scratch and the timing query pool exist.
int astc_mem_fixed_made(void);
int astc_time_pool_made(void);
// Tests: the timing setting is read again at the next call, and the totals start over.
void astc_time_test_reset(void);
// Tests: while on, building the decoder fails as a device without it would.
void astc_test_break_build(int on);
