// Work for the GPU outside the game's submissions (texture uploads, pool zeroing and copies,
// probes) goes into one shared upload batch, sent before every submission part, early when it
// grows large, and on demand. Staging buffers live until the batch that used them has finished.
// Vulkan objects the GPU may still use are queued and destroyed once the GPU has passed their
// upload batch, their submission part and their timeline value. One recursive lock, cmd_lock,
// guards it all; a thread inside a batch holds it from vk_upload_begin to vk_upload_end.
#pragma once

#include <vulkan/vulkan.h>

#include "platform/plat_thread.h"
#include "platform/plat_types.h"

typedef struct VmaAllocator_T *VmaAllocator;
typedef struct VmaAllocation_T *VmaAllocation;
struct VkCtx;

// The recursive lock of everything here; taken before the queue lock, never after it.
extern PlatRMutex cmd_lock;

// Opens or joins the upload batch and returns its command buffer; the caller holds cmd_lock
// until vk_upload_end. Fatal "vk: upload before vk_init" without a device.
VkCommandBuffer vk_upload_begin(void) ACQUIRE(cmd_lock);
void vk_upload_end(void) RELEASE(cmd_lock);
// vk_upload_begin plus a staging buffer owned by the batch (its mapping in *map).
VkCommandBuffer vk_upload_begin_staging(u64 size, VkBuffer *buffer, void **map) ACQUIRE(cmd_lock);
// A mapped host-visible staging buffer. With alloc the caller owns it (destroy it with
// vmaDestroyBuffer); without, it joins the open batch, which the caller must be inside. Fatal
// when none can be made.
void *vk_staging(u64 size, VkBuffer *buffer, VmaAllocation *alloc);
// The command buffer lent to code outside the game's streams until the op replay lends its own:
// the upload batch (vk_upload_begin), *reopen 0. vk_upload_inline_end gives it back.
VkCommandBuffer vk_upload_inline_begin(int *reopen) ACQUIRE(cmd_lock);
void vk_upload_inline_end(int reopen) RELEASE(cmd_lock);
// A transfer buffer (source and destination, device memory preferred) for the lent command
// buffer, destroyed once the GPU has finished the batch. Null outside a lent command buffer or
// when none can be made.
VkBuffer vk_upload_inline_buffer(VkDeviceSize size);
// Decoded ASTC texels added to the open batch.
void vk_upload_work(u64 texels);
// Sends the open batch (if any); with wait, waits until every batch opened so far has retired;
// then collects. Returns the last sequence number given, as it was on entry.
u64 vk_upload_flush(int wait);
// Sends the open batch early when nobody is inside it and it holds limit bytes of staging or
// more, over 0x3FFFFFF texels or over 127 joins.
void vk_upload_flush_over(u64 limit);
// Out-of-memory relief: trims textures, sends and waits for the open batch (unless the caller is
// inside it), waits for the GPU, retires and collects.
void vk_mem_relieve(u64 bytes, const char *what);

// Deferred destruction; a null handle is ignored.
void vk_defer_image(VkImage image, VmaAllocation alloc);
void vk_defer_view(VkImageView view);
void vk_defer_buffer(VkBuffer buffer, VmaAllocation alloc);
void vk_defer_buffer_in(VmaAllocator vma, VkBuffer buffer, VmaAllocation alloc);
void vk_defer_call(void (*fn)(void *arg), void *arg);

// Per-thread ties of the deferrals made on this thread.
void vk_mem_recording(u64 value);  // the timeline value being recorded, 0 after sending it
u64 vk_mem_recording_value(void);   // that value on this thread
int vk_mem_defer_idle(int on);      // +1 or -1; the new count
void vk_mem_defer_use(u64 part);    // the guard part of the next deferrals (only with the guard on)
u64 vk_mem_defer_fence(u64 value);  // an explicit timeline value for the next deferrals; the previous
// The submission code notes every part it sends.
void vk_mem_note_submit(u64 part);
// Retires finished batches and destroys what the GPU has passed.
void vk_mem_collect(void);
int dead_pending(void);   // queued destructions
u64 upload_batches(void); // the last sequence number given
// Memory shutdown: everything retired and destroyed; the staging pool may be made again.
void upload_shutdown(VkCtx *c);

// Grows a bookkeeping array of the memory code to hold at least need elements of size bytes:
// capacity 16 first, then doubled. Fatal "vk: out of memory (upload bookkeeping)".
void vk_mem_grow(void **array, int *cap, int need, size_t size);
template <class T> inline void vk_mem_grow_t(T **array, int *cap, int need) {
  vk_mem_grow(reinterpret_cast<void **>(array), cap, need, sizeof(T));
}
// The same growth, failing fatally with "vk: out of memory (<what>)".
void vk_mem_grow_as(void **array, int *cap, int need, size_t size, const char *what);
template <class T> inline void vk_mem_grow_as_t(T **array, int *cap, int need, const char *what) {
  vk_mem_grow_as(reinterpret_cast<void **>(array), cap, need, sizeof(T), what);
}
