// Deferred destruction: each object waits for its upload batch, its submission part and its
// timeline value; the thread that queues it decides which value through its ties.
#include <vk_mem_alloc.h>

#include <cstdlib>

#include "core/base/host.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/mem/upload/upload_int.h"
#include "gfx/vk/sync/vk_guard.h"
#include "gfx/vk/sync/vk_sync.h"

namespace {

// The ties of this thread.
thread_local u64 rec_fence;        // value of the submission being recorded, 0 none
thread_local int idle_defer;       // while not 0 the recording's value is not used
thread_local u64 defer_use;        // guard part of the next deferrals
thread_local u64 defer_fence;      // explicit value of the next deferrals, 0 none
thread_local VmaAllocator defer_vma;  // allocator of the next buffer deferral

const char *what_of(int kind) {
  switch (kind) {
    case DEAD_VIEW:
      return "image view";
    case DEAD_BUFFER:
      return "buffer";
    default:
      return "image";
  }
}

void defer(int kind, u64 handle, void *alloc) {
  const u64 value = defer_fence ? defer_fence : idle_defer ? 0 : rec_fence;
  plat_rmutex_lock(&cmd_lock);
  UpState &s = up_st;
  const u64 tl = tl_noted.load();
  if (defer_use && !value) vk_guard_tie(what_of(kind), handle, 0, defer_use, tl);
  vk_mem_grow_t(&s.dead, &s.cap_dead, s.ndead + 1);
  s.dead[s.ndead++] = Dead{kind, handle, alloc, s.open_active ? s.open_b.seq : s.next_seq, tl, value, defer_vma,
                           defer_use};
  plat_rmutex_unlock(&cmd_lock);
}

void destroy(VkCtx *c, const Dead &d) {
  if (d.use && d.kind != DEAD_CALL) vk_guard_dead(what_of(d.kind), d.handle, 0, d.use);
  switch (d.kind) {
    case DEAD_IMAGE:
      vk_hooks.destroy_note(d.handle);
      vkDestroyImage(c->device, (VkImage)d.handle, nullptr);
      break;
    case DEAD_IMAGE_VMA:
      vk_hooks.destroy_note(d.handle);
      vmaDestroyImage(c->vma, (VkImage)d.handle, (VmaAllocation)d.alloc);
      break;
    case DEAD_VIEW:
      vk_hooks.destroy_note(d.handle);
      vkDestroyImageView(c->device, (VkImageView)d.handle, nullptr);
      break;
    case DEAD_BUFFER:
      vmaDestroyBuffer(d.vma ? d.vma : c->vma, (VkBuffer)d.handle, (VmaAllocation)d.alloc);
      break;
    case DEAD_CALL:
      ((void (*)(void *))(uintptr_t)d.handle)(d.alloc);
      break;
  }
}

}  // namespace

void vk_defer_image(VkImage image, VmaAllocation alloc) {
  if (image) defer(alloc ? DEAD_IMAGE_VMA : DEAD_IMAGE, (u64)image, alloc);
}
void vk_defer_view(VkImageView view) {
  if (view) defer(DEAD_VIEW, (u64)view, nullptr);
}
void vk_defer_buffer(VkBuffer buffer, VmaAllocation alloc) {
  if (buffer) defer(DEAD_BUFFER, (u64)buffer, alloc);
}
void vk_defer_buffer_in(VmaAllocator vma, VkBuffer buffer, VmaAllocation alloc) {
  if (!buffer) return;
  defer_vma = vma;
  defer(DEAD_BUFFER, (u64)buffer, alloc);
  defer_vma = nullptr;
}
void vk_defer_call(void (*fn)(void *arg), void *arg) { defer(DEAD_CALL, (u64)(uintptr_t)fn, arg); }

void vk_mem_recording(u64 value) { rec_fence = value; }
u64 vk_mem_recording_value(void) { return rec_fence; }
int vk_mem_defer_idle(int on) { return idle_defer += on; }
void vk_mem_defer_use(u64 part) { defer_use = vk_guard_on() ? part : 0; }
u64 vk_mem_defer_fence(u64 value) {
  const u64 prev = defer_fence;
  defer_fence = value;
  return prev;
}

void vk_mem_note_submit(u64 part) {
  u64 prev = tl_noted.load();
  while (prev < part && !tl_noted.compare_exchange_weak(prev, part)) {
  }
}

void up_collect(VkCtx *c) {
  UpState &s = up_st;
  up_retire(c, 0);
  if (!s.ndead) return;
  const u64 part = vk_sync_part_done();
  u64 counter = 0;
  if (c->timeline) vkGetSemaphoreCounterValue(c->device, c->timeline, &counter);
  // The passed entries leave the queue before any runs: a call may queue more.
  Dead *ready = nullptr;
  int nready = 0, cap = 0, keep = 0;
  for (int i = 0; i < s.ndead; i++) {
    const Dead &d = s.dead[i];
    if (s.done_seq < d.seq || part < d.tl || counter < d.fence) {
      s.dead[keep++] = d;
    } else {
      vk_mem_grow_t(&ready, &cap, nready + 1);
      ready[nready++] = d;
    }
  }
  s.ndead = keep;
  for (int i = 0; i < nready; i++) destroy(c, ready[i]);
  free(ready);
}

void vk_mem_collect(void) {
  VkCtx *c = vk_ctx();
  if (!c) return;
  plat_rmutex_lock(&cmd_lock);
  up_collect(c);
  plat_rmutex_unlock(&cmd_lock);
}

int dead_pending(void) {
  plat_rmutex_lock(&cmd_lock);
  const int n = up_st.ndead;
  plat_rmutex_unlock(&cmd_lock);
  return n;
}
