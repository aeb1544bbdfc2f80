// Shared state of the upload files and the hooks their tests use. Not for other components.
#pragma once

#include <vulkan/vulkan.h>

#include <atomic>

#include "gfx/vk/mem/upload/vk_upload.h"
#include "platform/plat_thread.h"
#include "platform/plat_types.h"

typedef struct VmaPool_T *VmaPool;
struct VkCtx;

enum : u64 {
  UP_MIB = 1ull << 20,
  UP_POOL_BLOCK = 64 * UP_MIB,  // staging pool block
  UP_POOL_MAX = 32 * UP_MIB,    // larger staging buffers get memory of their own
};

// One staging buffer owned by a batch.
struct Staging {
  VkBuffer buf;
  VmaAllocation alloc;
};

// One upload batch: a primary command buffer with its own fence.
struct Batch {
  VkCommandBuffer cb;
  VkFence fence;
  u64 seq;  // 1, 2, 3 ... in the order batches are opened
  Staging *stg;
  int nstg, cap;
  u64 stg_bytes;
  u64 texels;  // ASTC texels decoded into it
  u32 calls;   // vk_upload_begin calls that opened or joined it
  int ut;      // timing slot, -1 none
  u32 crumb;   // breadcrumb mark, 0 none
};

enum { DEAD_IMAGE = 1, DEAD_IMAGE_VMA = 2, DEAD_VIEW = 3, DEAD_BUFFER = 4, DEAD_CALL = 5 };

// One deferred destruction: destroyed once the GPU has passed its batch, its part and its value.
struct Dead {
  int kind;
  u64 handle;  // the object, or the function of a call
  void *alloc;  // its allocation, or the call's argument
  u64 seq;      // upload batch that must have retired
  u64 tl;       // submission part that must be done
  u64 fence;    // timeline value that must be reached, 0 none
  VmaAllocator vma;  // allocator of a buffer, null: the device's
  u64 use;           // guard part, 0 none
};

struct UpState {
  int depth;        // nesting of begin/end pairs
  int open_active;  // a batch is open
  Batch open_b;
  VkCommandPool cmd_pool;
  Batch *spare;  // retired batches kept for reuse (a stack)
  int nspare, cap_spare;
  Batch *inflight;  // sent batches in sending order
  int ninflight, cap_inflight;
  u64 next_seq;  // last sequence number given
  u64 done_seq;  // sequence of the last retired batch
  Dead *dead;    // queued destructions in queuing order
  int ndead, cap_dead;
  VmaPool stg_pool;
  int stg_pool_tried;
};
extern UpState up_st GUARDED_BY(cmd_lock);
// The highest submission part sent; noted by the submission thread without cmd_lock.
extern std::atomic<u64> tl_noted;

// Batches.
VkCommandBuffer up_begin_at(void *caller) ACQUIRE(cmd_lock);
void up_send(VkCtx *c) REQUIRES(cmd_lock);
void up_retire(VkCtx *c, int wait_all) REQUIRES(cmd_lock);
void up_collect(VkCtx *c) REQUIRES(cmd_lock);
// Waits for the last issued timeline value and for the part semaphore to reach tl_noted.
void up_gpu_wait(VkCtx *c);
// A staging buffer (see vk_staging); null on failure when not fatal.
void *up_staging(u64 size, VkBuffer *buffer, VmaAllocation *alloc, int fatal);
void up_staging_shutdown(VkCtx *c) REQUIRES(cmd_lock);

// Upload timing (KZV_UPLOAD_TIME).
int up_time_open(VkCtx *c, VkCommandBuffer cb) REQUIRES(cmd_lock);  // the slot, -1 when not timed
void up_time_caller(Batch *b, void *caller) REQUIRES(cmd_lock);
void up_time_close(VkCtx *c, Batch *b) REQUIRES(cmd_lock);
void up_time_done(VkCtx *c, Batch *b) REQUIRES(cmd_lock);
void up_time_shutdown(VkCtx *c) REQUIRES(cmd_lock);

// Tests.
struct UpTestView {
  int open_active, depth, ninflight, ndead;
  u32 calls;
  u64 next_seq, done_seq;
};
UpTestView upload_test_view(void);
VmaPool upload_test_stg_pool(void);
// Reads KZV_UPLOAD_TIME again at the next batch and forgets the longest batch.
void upload_test_time_reread(void);
