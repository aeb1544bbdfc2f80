// Upload batches: opening and joining, sending, retiring.
#include <vk_mem_alloc.h>

#include <cstring>

#include "core/base/host.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/mem/upload/upload_int.h"
#include "gfx/vk/sync/vk_sync.h"

// Commands to upload are gathered into one open command buffer and sent to the graphics queue as a
// batch with its own fence. up_begin_at takes cmd_lock and joins the open batch or opens one;
// vk_upload_end releases the lock but leaves the batch open until a flush sends it. Sent batches
// wait in inflight in sequence order until up_retire finds their fences signalled, frees their
// staging buffers and keeps the command buffer and fence for reuse. This state lives in up_st
// under cmd_lock, which is taken before the queue lock.
PlatRMutex cmd_lock ACQUIRED_BEFORE(g_ql);
UpState up_st;
std::atomic<u64> tl_noted;

namespace {

enum { CRUMB_UPLOAD = 2 };

// Reached only when no spare batch is left. The fence starts unsignalled, as vkQueueSubmit
// requires.
void new_batch(VkCtx *c, Batch *b) REQUIRES(cmd_lock) {
  *b = Batch{};
  VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  ai.commandPool = up_st.cmd_pool;
  ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  ai.commandBufferCount = 1;
  VkFenceCreateInfo fi{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  if (vkAllocateCommandBuffers(c->device, &ai, &b->cb) != VK_SUCCESS ||
      vkCreateFence(c->device, &fi, nullptr, &b->fence) != VK_SUCCESS)
    rt_fatal("vk: upload command buffer");
}

void open_batch(VkCtx *c, void *caller) REQUIRES(cmd_lock) {
  UpState &s = up_st;
  if (!s.cmd_pool) {
    VkCommandPoolCreateInfo pi{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    pi.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pi.queueFamilyIndex = c->gfx_family;
    if (vkCreateCommandPool(c->device, &pi, nullptr, &s.cmd_pool) != VK_SUCCESS) rt_fatal("vk: upload command pool");
  }
  // Retiring first can refill the spare stack, so a finished batch is reused before a new one is
  // made.
  up_retire(c, 0);
  Batch &b = s.open_b;
  b = Batch{};
  if (s.nspare) {
    b = s.spare[--s.nspare];
    // Resetting a single command buffer is allowed by the flag its pool was created with. The
    // fence is still signalled from its last use and must be reset before the next submit.
    vkResetCommandBuffer(b.cb, 0);
    vkResetFences(c->device, 1, &b.fence);
  } else {
    new_batch(c, &b);
  }
  // A spare keeps its stg array and cap, so only the counts start over.
  b.nstg = 0;
  b.stg_bytes = b.texels = 0;
  VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  if (vkBeginCommandBuffer(b.cb, &bi) != VK_SUCCESS) rt_fatal("vk: upload command buffer");
  b.seq = ++s.next_seq;
  b.crumb = vk_hooks.crumb_begin(b.cb, CRUMB_UPLOAD, (u32)b.seq, 0, 0, 0, nullptr, 0);
  b.calls = 1;
  b.ut = up_time_open(c, b.cb);
  up_time_caller(&b, caller);
  s.open_active = 1;
}

}  // namespace

VkCommandBuffer up_begin_at(void *caller) {
  // The lock stays held on return, and vk_upload_end releases it. It is recursive, so the same
  // thread may nest begin and end pairs.
  plat_rmutex_lock(&cmd_lock);
  VkCtx *c = vk_ctx();
  if (!c) rt_fatal("vk: upload before vk_init");
  up_st.depth++;
  if (up_st.open_active) {
    up_st.open_b.calls++;
    up_time_caller(&up_st.open_b, caller);
  } else {
    open_batch(c, caller);
  }
  return up_st.open_b.cb;
}

VkCommandBuffer vk_upload_begin(void) { return up_begin_at(__builtin_return_address(0)); }

void vk_upload_end(void) {
  up_st.depth--;
  plat_rmutex_unlock(&cmd_lock);
}

void vk_upload_work(u64 texels) {
  plat_rmutex_lock(&cmd_lock);
  // Texels reported while no batch is open are not counted.
  if (up_st.open_active) up_st.open_b.texels += texels;
  plat_rmutex_unlock(&cmd_lock);
}

void up_send(VkCtx *c) {
  UpState &s = up_st;
  Batch &b = s.open_b;
  // Host writes to memory that is not coherent must be flushed before the submit, or the GPU may
  // not see them.
  for (int i = 0; i < b.nstg; i++) vmaFlushAllocation(c->vma, b.stg[i].alloc, 0, VK_WHOLE_SIZE);
  up_time_close(c, &b);
  vk_hooks.crumb_end(b.cb, CRUMB_UPLOAD, b.crumb);
  if (vkEndCommandBuffer(b.cb) != VK_SUCCESS) rt_fatal("vk: upload command buffer");

  vk_queue_lock();
  // Pending sparse binds are issued first and the batch waits for them: it may write into the
  // memory they bind (texels written right after the game mapped a page).
  VkSparseOrder order{};
  vk_hooks.sparse_order(&order, 0, 1);
  VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  si.commandBufferCount = 1;
  si.pCommandBuffers = &b.cb;
  VkTimelineSemaphoreSubmitInfo ti{VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO};
  const VkPipelineStageFlags stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
  if (order.signal) {
    si.signalSemaphoreCount = 1;
    si.pSignalSemaphores = &order.signal;
    ti.signalSemaphoreValueCount = 1;
    ti.pSignalSemaphoreValues = &order.signal_value;
    si.pNext = &ti;
  }
  // A timeline wait at value 0 is no wait; a binary semaphore is waited with value 0 (and is never
  // paired with a timeline value to signal).
  if (order.wait && (order.wait_value || !order.signal_value)) {
    si.waitSemaphoreCount = 1;
    si.pWaitSemaphores = &order.wait;
    si.pWaitDstStageMask = &stage;
    ti.waitSemaphoreValueCount = 1;
    ti.pWaitSemaphoreValues = &order.wait_value;
    si.pNext = &ti;
  }
  const VkResult r = vkQueueSubmit(c->gfx_queue, 1, &si, b.fence);
  vk_queue_unlock();
  if (r != VK_SUCCESS) {
    if (r == VK_ERROR_DEVICE_LOST) vk_hooks.exec_recent_log();
    rt_fatal("vk: upload submit failed (%d)", (int)r);
  }
  vk_mem_grow_t(&s.inflight, &s.cap_inflight, s.ninflight + 1);
  // The copy takes the stg array with it; open_batch clears open_b before using it again, so the
  // array keeps one owner.
  s.inflight[s.ninflight++] = b;
  s.open_active = 0;
}

void up_retire(VkCtx *c, int wait_all) {
  UpState &s = up_st;
  int k = 0;
  // Batches retire strictly from the front: the first unfinished one stops the loop, so done_seq
  // means that every batch up to it has retired.
  for (; k < s.ninflight; k++) {
    Batch &b = s.inflight[k];
    if (wait_all) {
      if (vkWaitForFences(c->device, 1, &b.fence, VK_TRUE, UINT64_MAX) != VK_SUCCESS)
        rt_fatal("vk: upload batch %llu: fence wait failed", (unsigned long long)b.seq);
    } else if (vkGetFenceStatus(c->device, b.fence) != VK_SUCCESS) {
      break;
    }
    for (int i = 0; i < b.nstg; i++) vmaDestroyBuffer(c->vma, b.stg[i].buf, b.stg[i].alloc);
    b.nstg = 0;
    up_time_done(c, &b);
    s.done_seq = b.seq;
    vk_mem_grow_t(&s.spare, &s.cap_spare, s.nspare + 1);
    s.spare[s.nspare++] = b;
  }
  if (!k) return;
  s.ninflight -= k;
  // With five in flight and two retired, the last three move to the front, still in order.
  memmove(s.inflight, s.inflight + k, sizeof(Batch) * (size_t)s.ninflight);
}

u64 vk_upload_flush(int wait) {
  plat_rmutex_lock(&cmd_lock);
  UpState &s = up_st;
  // This is the open batch's number if there is one, otherwise that of the last batch sent.
  const u64 entry = s.next_seq;
  if (VkCtx *c = vk_ctx()) {
    if (s.open_active) up_send(c);
    // Waiting for the oldest fence ensures that each round retires at least one batch. With 5 and
    // 6 in flight and 7 just sent, the loop ends when done_seq reaches 7.
    while (wait && s.ninflight && s.done_seq < entry) {
      if (vkWaitForFences(c->device, 1, &s.inflight[0].fence, VK_TRUE, UINT64_MAX) != VK_SUCCESS)
        rt_fatal("vk: upload batch %llu: fence wait failed", (unsigned long long)s.inflight[0].seq);
      up_retire(c, 0);
    }
    up_collect(c);
  }
  plat_rmutex_unlock(&cmd_lock);
  return entry;
}

void vk_upload_flush_over(u64 limit) {
  // A busy lock means somebody is inside the batch: it is not sent under them.
  if (!plat_rmutex_trylock(&cmd_lock)) return;
  const UpState &s = up_st;
  const Batch &b = s.open_b;
  // The trylock also succeeds for a thread already inside a batch, so depth must be checked too.
  // The 128th call is enough to send the batch.
  const int send =
      !s.depth && s.open_active && (b.stg_bytes >= limit || b.texels > 0x3FFFFFFull || b.calls > 127);
  if (send) vk_upload_flush(0);
  plat_rmutex_unlock(&cmd_lock);
}

u64 upload_batches(void) {
  plat_rmutex_lock(&cmd_lock);
  const u64 n = up_st.next_seq;
  plat_rmutex_unlock(&cmd_lock);
  return n;
}

UpTestView upload_test_view(void) {
  plat_rmutex_lock(&cmd_lock);
  const UpState &s = up_st;
  // open_b keeps old values after sending, so calls reads as 0 unless a batch is open.
  UpTestView v{s.open_active, s.depth, s.ninflight, s.ndead, s.open_active ? s.open_b.calls : 0u, s.next_seq,
               s.done_seq};
  plat_rmutex_unlock(&cmd_lock);
  return v;
}
