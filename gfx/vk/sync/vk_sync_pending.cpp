// Stand-in until timeline submission lands: every submission is one empty queue submission that
// signals the next timeline value; callbacks run on the adding thread after a wait. Replaced by
// vk_sync*.cpp.
#include <atomic>

#include "core/base/host.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/sync/vk_sync.h"
#include "platform/plat_clock.h"
#include "platform/plat_thread.h"

namespace {
PlatMutex sub_lock;
// Highest value promised by vk_sync_reserve, and the last value whose queue submission succeeded.
// Both start at 0, so the first value is 1.
std::atomic<u64> reserved, issued;
std::atomic<int> started;

u64 counter(void) {
  u64 v = 0;
  vkGetSemaphoreCounterValue(vk_ctx()->device, vk_ctx()->timeline, &v);
  return v;
}
}  // namespace

PlatRMutex g_ql;
void vk_queue_lock(void) { plat_rmutex_lock(&g_ql); }
void vk_queue_unlock(void) { plat_rmutex_unlock(&g_ql); }

// Later calls return at the started check. A failed vk_init is fatal, so code after this call can
// rely on a device.
void vk_sync_start(void) {
  if (started.load()) return;
  if (!vk_init()) rt_fatal("vk: no usable Vulkan device (see the vk: lines above; KZV_GPU=null runs without a GPU)");
  started.store(1);
}

u64 vk_sync_reserve(void) {
  vk_sync_start();
  u64 r = reserved.load(), i = issued.load();
  // With reserved 5 and issued 7 this gives 8; asked again before any submission it gives 9.
  u64 v = (r > i ? r : i) + 1;
  reserved.store(v);
  return v;
}

u64 vk_sync_submit(const u64 *handles, int n) {
  vk_sync_start();
  // Held from reading issued until the new value is stored: two threads cannot pick the same
  // value, and signals reach the queue in the rising order a timeline semaphore needs.
  plat_mutex_lock(&sub_lock);
  const u64 fence = issued.load() + 1;
  vk_hooks.exec_record(VK_NULL_HANDLE, handles, n, fence);
  VkSemaphoreSubmitInfo sig{VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
  sig.semaphore = vk_ctx()->timeline;
  sig.value = fence;
  sig.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  VkSubmitInfo2 si{VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
  si.signalSemaphoreInfoCount = 1;
  si.pSignalSemaphoreInfos = &sig;
  vk_queue_lock();
  VkResult r = vkQueueSubmit2(vk_ctx()->gfx_queue, 1, &si, VK_NULL_HANDLE);
  vk_queue_unlock();
  if (r != VK_SUCCESS) rt_fatal("vk: vkQueueSubmit2 of value %llu failed (%d)", (unsigned long long)fence, r);
  // Stored only once the queue has accepted the signal, so a waiter that sees its value here has a
  // signal to wait for.
  issued.store(fence);
  plat_mutex_unlock(&sub_lock);
  return fence;
}

VkCommandBuffer vk_sync_split(void) { rt_fatal("vk: parts are not built yet"); }
VkCommandBuffer vk_sync_split_with(const VkCommandBuffer *, int) { rt_fatal("vk: parts are not built yet"); }
void vk_sync_parts_flush(void) {}

void vk_completion_add(u64 fence, void (*fn)(void *), void *arg) {
  vk_sync_fence_wait(fence, ~0ull);
  fn(arg);
}
void vk_completion_defer(VkCompletionList *) {}

int vk_sync_fence_wait(u64 value, u64 timeout_ns) {
  // Nobody has promised such a value, so waiting could last forever. With issued 7 and reserved 9,
  // value 10 returns 0 at once while 9 goes on to wait.
  if (value > issued.load() && value > reserved.load()) return 0;
  vk_sync_start();
  VkSemaphoreWaitInfo wi{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
  wi.semaphoreCount = 1;
  wi.pSemaphores = &vk_ctx()->timeline;
  wi.pValues = &value;
  // The cap of 2^62 ns keeps the sum from wrapping when the caller passes ~0 for no limit.
  const u64 deadline = plat_now_ns() + (timeout_ns > (1ull << 62) ? (1ull << 62) : timeout_ns);
  while (value > issued.load()) {  // reserved but not yet submitted
    if (plat_now_ns() >= deadline) return 0;
    plat_yield();
  }
  return vkWaitSemaphores(vk_ctx()->device, &wi, timeout_ns > (1ull << 62) ? UINT64_MAX : timeout_ns) == VK_SUCCESS;
}
u64 vk_sync_fence_done(void) { return started.load() ? counter() : 0; }
u64 vk_sync_fence_queued(void) { return issued.load(); }
u64 vk_sync_issued(void) { return issued.load(); }
// Waits for the submission only, not for the GPU to reach the value.
int vk_sync_issued_wait(u64 value, u64 timeout_ns) {
  const u64 deadline = plat_now_ns() + (timeout_ns > (1ull << 62) ? (1ull << 62) : timeout_ns);
  while (value > issued.load()) {
    if (plat_now_ns() >= deadline) return 0;
    plat_yield();
  }
  return 1;
}
u64 vk_sync_issued_pair(u64 *part) {
  if (part) *part = issued.load();
  return issued.load();
}
u64 vk_sync_part_next(void) { return issued.load() + 1; }
u64 vk_sync_part_done(void) { return vk_sync_fence_done(); }
void vk_sync_part_wait(u64 value) { vk_sync_fence_wait(value, ~0ull); }
void vk_sync_finish(void) {
  // The check keeps a finish without any earlier start from creating the device, since
  // vk_sync_fence_wait calls vk_sync_start.
  if (started.load()) vk_sync_fence_wait(issued.load(), ~0ull);
}
void vk_sync_shutdown(void) {
  // Must come before started is cleared, because vk_sync_finish does nothing once it is 0.
  vk_sync_finish();
  started.store(0);
}
