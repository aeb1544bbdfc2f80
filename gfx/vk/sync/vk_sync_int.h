// Shared state of the submission files and the hooks their tests use. Not for other components.
#pragma once

#include <vulkan/vulkan.h>

#include <atomic>

#include "gfx/vk/sync/vk_sync.h"
#include "platform/plat_thread.h"
#include "platform/plat_types.h"

enum { SY_RING = 32, SY_EXTRA_MAX = 64, SY_CBI_MAX = SY_EXTRA_MAX + 3 };

// One command buffer, reused once the GPU has passed the value it was last submitted with.
struct CmdSlot {
  VkCommandBuffer cb;
  u64 fence;  // 0 when free
};

// A closed part waiting in the ring for the submit thread (or the next queue-lock taker).
struct PendPart {
  VkCommandBufferSubmitInfo cbi[SY_CBI_MAX];
  VkSemaphoreSubmitInfo wait;
  VkSemaphoreSubmitInfo sig[2];
  VkSubmitInfo2 si;  // its pointers point into this entry
  u64 fence;
};

// One callback of the completion FIFO.
struct Pending {
  u64 fence;
  void (*fn)(void *arg);
  void *arg;
};

// Stage timers of the perf lines.
enum {
  SS_LOCK = 0,
  SS_RECORD,
  SS_RECORD_CPU,
  SS_EXEC,
  SS_UPLOAD,
  SS_PROLOGUE,
  SS_SUBMIT,
  SS_SPLIT_DRAIN,
  SS_SPLIT_PREP,
  SS_SPLIT_SUBMIT,
  SS_SPLIT_QSUBMIT,
  SS_SPLIT_CLAIM,
  SS_SPLIT_BEGIN,
  SS_N_,
};

struct SyncState {
  PlatMutex start_lock;
  PlatMutex st_lock;
  PlatCond cv_work, cv_done;
  PlatMutex sub_lock;
  PlatMutex pend_mx;
  PlatCond pend_cv;

  // Timeline counters; each written under st_lock or by the one submitting thread, read anywhere.
  std::atomic<u64> reserved, issued, queued, done, part_val, issued_part;
  std::atomic<int> started, stop;

  // Submission side (under sub_lock).
  VkCommandPool cmd_pool;
  CmdSlot *slots;
  int nslots;
  int cur_slot;
  u64 cur_fence;
  VkSemaphore part_sem;
  PlatThread *completion;

  // The part ring (under the queue lock); pend_n is also read by the submit thread.
  PendPart parts[SY_RING];
  int pend_head;
  std::atomic<int> pend_n;
  std::atomic<int> submitter_up;

  // The completion FIFO (under st_lock).
  Pending *queue;
  int qhead, qn, qcap;

  // What the threads are doing, for the give-up line: start times, 0 when idle.
  std::atomic<u64> submit_t0, cb_t0, gpu_t0;
  std::atomic<void (*)(void *)> cb_fn;

  // Statistics.
  std::atomic<u64> wb_waits, wb_skips, wb_ns, fe_waits, fe_ns;
  std::atomic<u64> pend_by_thread, pend_by_other, pend_ns, full_flushes;
  std::atomic<u64> ss_ns[SS_N_];
  std::atomic<u64> ss_subs, ss_splits, subs_total;
};

extern SyncState sy;

// Internals shared by the submission files.
// Submits si under the queue lock (held); fatal on failure with the text naming the part or value.
void sy_queue_submit(const VkSubmitInfo2 *si, u64 fence, int part);
// The queue lock without the flush that vk_queue_lock does first.
void sy_ql_raw_lock(void) ACQUIRE(g_ql);
// The write-back order wait of a part of fence.
void sy_wb_order(u64 fence);
// The completion thread's body.
void sy_completion_main(void *arg);
// Stage timers and the perf lines (trace item perf).
int sy_perf_on(void);
void sy_stage_add(int stage, u64 ns);
void sy_perf_tick(void);

// Test hooks.
// While set, the submit thread does not send (parts stay in the ring).
void vk_sync_test_hold_submitter(int hold);
int vk_sync_test_pending_parts(void);
// Times a producer found the ring full and flushed it itself.
u64 vk_sync_test_full_flushes(void);
// Replaces the completion thread's GPU wait: returns the value reached; and its clock. Null
// restores the real ones.
typedef u64 (*VkSyncGpuWait)(u64 want, u64 timeout_ns);
typedef u64 (*VkSyncClock)(void);
void vk_sync_test_gpu_wait(VkSyncGpuWait wait, VkSyncClock clock);
// Forgets that the hang line was written (one line per process otherwise).
void vk_sync_test_rearm_hang(void);
// The part semaphore (null before start).
VkSemaphore vk_sync_test_part_sem(void);
