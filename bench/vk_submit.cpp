// An empty submission to its completion through the submission machinery, against the same done
// by hand (vkQueueSubmit2 and vkWaitSemaphores on a timeline of its own) on the same device,
// alternating in one run: the counters give both times and their ratio.
#include <benchmark/benchmark.h>

#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/sync/vk_sync.h"
#include "platform/plat_clock.h"

namespace {

// Each iteration times one round trip through vk_sync and one by hand, back to back, so drift in
// machine load falls on both sums.
void BM_VkSubmitEmptyToCompletion(benchmark::State &state) {
  if (!vk_init()) {
    state.SkipWithError("no Vulkan device: run with VK_ICD_FILENAMES (and VK_DRIVER_FILES) set to the lavapipe ICD, "
                        "e.g. /usr/share/vulkan/icd.d/lvp_icd.json");
    return;
  }
  vk_sync_start();
  VkCtx *ctx = vk_ctx();
  VkSemaphoreTypeCreateInfo ti{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
  ti.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
  VkSemaphoreCreateInfo sci{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  // Without this chained type the semaphore would be binary, which vkWaitSemaphores does not
  // accept; its counter starts at 0.
  sci.pNext = &ti;
  VkSemaphore own = VK_NULL_HANDLE;
  if (vkCreateSemaphore(ctx->device, &sci, nullptr, &own) != VK_SUCCESS) {
    state.SkipWithError("timeline semaphore");
    return;
  }
  u64 own_value = 0, ours_ns = 0, raw_ns = 0;
  for (auto _ : state) {
    u64 t0 = plat_now_ns();
    const u64 v = vk_sync_submit(nullptr, 0);
    if (!vk_sync_fence_wait(v, ~0ull)) state.SkipWithError("fence wait failed");
    // t1 ends the first interval and starts the second, so filling the structs below counts as raw
    // time.
    u64 t1 = plat_now_ns();
    ours_ns += t1 - t0;

    VkSemaphoreSubmitInfo sig{VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
    sig.semaphore = own;
    // A timeline signal must exceed the current value: the first pass signals and waits for 1, the
    // next 2.
    sig.value = ++own_value;
    sig.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    VkSubmitInfo2 si{VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
    si.signalSemaphoreInfoCount = 1;
    si.pSignalSemaphoreInfos = &sig;
    // Vulkan requires external synchronization of a queue; the lock is dropped before the wait.
    vk_queue_lock();
    VkResult r = vkQueueSubmit2(ctx->gfx_queue, 1, &si, VK_NULL_HANDLE);
    vk_queue_unlock();
    VkSemaphoreWaitInfo wi{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
    wi.semaphoreCount = 1;
    wi.pSemaphores = &own;
    wi.pValues = &own_value;
    // A failed submission skips the wait, which would otherwise never end.
    if (r != VK_SUCCESS || vkWaitSemaphores(ctx->device, &wi, UINT64_MAX) != VK_SUCCESS)
      state.SkipWithError("hand-written submission failed");
    raw_ns += plat_now_ns() - t1;
  }
  const double n = (double)state.iterations();
  if (n > 0) {
    state.counters["kzv_us"] = ours_ns / n / 1e3;
    state.counters["raw_us"] = raw_ns / n / 1e3;
    // Above 1 the machinery is slower: 30 us against 20 us gives 1.5.
    state.counters["ratio"] = raw_ns ? (double)ours_ns / (double)raw_ns : 0;
  }
  vk_queue_lock();
  // The semaphore may not be destroyed while submitted work still refers to it.
  vkQueueWaitIdle(ctx->gfx_queue);
  vk_queue_unlock();
  vkDestroySemaphore(ctx->device, own, nullptr);
}
BENCHMARK(BM_VkSubmitEmptyToCompletion)->UseRealTime();

}  // namespace
