// Timeline submission and completion: every submission gets the next value of the process-wide
// timeline semaphore; long submissions are sent in parts while they are recorded; the
// "vk completion" thread runs callbacks in the order they were queued once their value is reached.
#pragma once

#include <vulkan/vulkan.h>

#include "platform/plat_thread.h"
#include "platform/plat_types.h"

struct VkCompletionEnt {
  u64 fence;
  void (*fn)(void *arg);
  void *arg;
};
struct VkCompletionList {
  VkCompletionEnt *e;
  int n, cap;
};

// The one lock around every use of the graphics queue (recursive); taking it first sends the
// queued parts. vk_queue_lock and vk_queue_unlock are its only entry points.
extern PlatRMutex g_ql;
void vk_queue_lock(void) ACQUIRE(g_ql);
void vk_queue_unlock(void) RELEASE(g_ql);

// Brings the device and the submission machinery up once; fatal when there is no device.
void vk_sync_start(void);
// Reserves the next timeline value in ring order: max(reserved, issued) + 1.
u64 vk_sync_reserve(void);
// Records and submits one submission (handles may be null with n 0); its timeline value.
u64 vk_sync_submit(const u64 *handles, int n);
// Inside a recording: closes the current part, sends it (with up to 64 extra command buffers
// after its own) and returns the new command buffer to record into.
VkCommandBuffer vk_sync_split(void);
VkCommandBuffer vk_sync_split_with(const VkCommandBuffer *extra, int nextra);
// Sends every queued part in ring order; the caller holds the queue lock.
void vk_sync_parts_flush(void);

// fn(arg) runs on the completion thread once the timeline reaches fence, after every callback
// queued before it.
void vk_completion_add(u64 fence, void (*fn)(void *arg), void *arg);
// Until called again with null, this thread's adds go to list.
void vk_completion_defer(VkCompletionList *list);

// The back end's fence slots.
int vk_sync_fence_wait(u64 value, u64 timeout_ns);
u64 vk_sync_fence_done(void);
u64 vk_sync_fence_queued(void);
int vk_sync_issued_wait(u64 value, u64 timeout_ns);
u64 vk_sync_issued(void);
u64 vk_sync_issued_pair(u64 *part);

// The part semaphore: parts made so far + 1, its reached value, and a wait without time-out.
u64 vk_sync_part_next(void);
u64 vk_sync_part_done(void);
void vk_sync_part_wait(u64 value);

// Waits for everything issued, then flushes uploads with a wait.
void vk_sync_finish(void);
// Orderly stop (self tests); a later start continues the timeline.
void vk_sync_shutdown(void);
