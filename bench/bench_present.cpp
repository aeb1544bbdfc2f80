// Present latency (hand-over to flip) of the presenter against a hand-written acquire, blit,
// submit and present loop on the same swapchain, in one run: a 1280 x 720 picture into the
// window, linear blit. Needs a display (run under kzv_xvfb); without one the row measures
// nothing and says so in its label.
// Counters: mean microseconds per present of each, and x_hand = presenter / hand loop.
// Pacing: the present thread's work on jobs due every 16.67 or 33.3 ms (the game's own pace):
// how late each flip comes after its due time, and how far the intervals between flips stray
// from the period (mean and 99th percentile).
#include <benchmark/benchmark.h>
#include <vk_mem_alloc.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "bench/bench_smoke.h"
#include "gfx/present/sc/gfx_present.h"
#include "gfx/present/sc/gfx_sc_int.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/sync/vk_sync.h"
#include "platform/platform.h"

namespace {

constexpr int kW = 1280, kH = 720;

// Moves one single-level, single-layer colour image between layouts. All commands stand on both
// sides, so the same helper fits before and after a blit without naming exact stages, at the price
// of a wider wait than either needs.
void barrier(VkCommandBuffer cb, VkImage image, VkImageLayout from, VkImageLayout to) {
  VkImageMemoryBarrier2 b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
  b.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  b.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
  b.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  b.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
  b.oldLayout = from;
  b.newLayout = to;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = image;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  VkDependencyInfo dep{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  dep.imageMemoryBarrierCount = 1;
  dep.pImageMemoryBarriers = &b;
  vkCmdPipelineBarrier2(cb, &dep);
}

// The hand-written loop: two slots of a command buffer, fence and two semaphores.
struct Hand {
  // Slot i owns cb[i], fence[i], acq[i] and done[i]. The command buffer may be recorded again only
  // once fence[i] has signalled, which is why hand_present waits on it first.
  VkCommandPool pool;
  VkCommandBuffer cb[2];
  VkFence fence[2];
  VkSemaphore acq[2], done[2];
};

// Waits for the slot, acquires an image, records the blit, then submits and presents. g_pl is held
// from the acquire to the present, since g_sc, g_sc_img and g_sc_ext belong to the presenter and
// have to stay the same swapchain throughout. The annotation turns off Clang's static lock
// checking for this function.
void hand_present(Hand &h, int slot, VkImage pic) NO_THREAD_SAFETY_ANALYSIS {
  VkCtx *c = vk_ctx();
  vkWaitForFences(c->device, 1, &h.fence[slot], VK_TRUE, UINT64_MAX);
  plat_rmutex_lock(&g_pl);
  u32 idx = 0;
  // Only negative results are errors. VK_SUBOPTIMAL_KHR is positive and still delivers an image,
  // so it carries on to the blit.
  if (vkAcquireNextImageKHR(c->device, g_sc, UINT64_MAX, h.acq[slot], VK_NULL_HANDLE, &idx) < 0) {
    plat_rmutex_unlock(&g_pl);
    return;
  }
  // Reset only after a successful acquire: the early return above submits nothing, and a fence
  // already reset would then never signal, leaving the next wait on this slot stuck.
  vkResetFences(c->device, 1, &h.fence[slot]);
  VkCommandBuffer cb = h.cb[slot];
  vkResetCommandBuffer(cb, 0);
  VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  vkBeginCommandBuffer(cb, &bi);
  const VkImage img = g_sc_img[idx];
  // UNDEFINED lets the driver drop the image's old contents, which is fine because the blit covers
  // the whole image.
  barrier(cb, img, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  VkImageBlit b{};
  b.srcSubresource = b.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  // The [0] corners stay zero from b{}, so the full picture is stretched over the full swapchain
  // image: at 1920 x 1080 that is a factor of 1.5 each way.
  b.srcOffsets[1] = {kW, kH, 1};
  b.dstOffsets[1] = {(int)g_sc_ext.width, (int)g_sc_ext.height, 1};
  vkCmdBlitImage(cb, pic, VK_IMAGE_LAYOUT_GENERAL, img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &b, VK_FILTER_LINEAR);
  barrier(cb, img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
  vkEndCommandBuffer(cb);
  // Waiting at all commands holds back even the first layout transition until the acquired image
  // is ready. A later stage would let that barrier run too early.
  const VkPipelineStageFlags stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
  VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  si.waitSemaphoreCount = 1;
  si.pWaitSemaphores = &h.acq[slot];
  si.pWaitDstStageMask = &stage;
  si.commandBufferCount = 1;
  si.pCommandBuffers = &cb;
  si.signalSemaphoreCount = 1;
  si.pSignalSemaphores = &h.done[slot];
  VkPresentInfoKHR pi{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
  pi.waitSemaphoreCount = 1;
  pi.pWaitSemaphores = &h.done[slot];
  pi.swapchainCount = 1;
  pi.pSwapchains = &g_sc;
  pi.pImageIndices = &idx;
  // Vulkan requires one thread at a time on a queue, so submit and present share this lock. It
  // nests inside g_pl.
  vk_queue_lock();
  vkQueueSubmit(c->gfx_queue, 1, &si, h.fence[slot]);
  vkQueuePresentKHR(c->gfx_queue, &pi);
  vk_queue_unlock();
  plat_rmutex_unlock(&g_pl);
}

void BM_PresentLatency(benchmark::State &state) {
  // The final 0 keeps a value already in the environment, so a run can choose its own window size
  // and present mode.
  setenv("KZV_WINDOW_SIZE", "1920x1080", 0);
  setenv("KZV_VK_PRESENT", "immediate", 0);
  gfx_present_install();
  if (!sc_have_display() || !vk_init()) {
    // The whole binary also runs without a display: the row then measures nothing and says so.
    for (auto _ : state) {
    }
    state.SetLabel("no display or no Vulkan device: nothing measured (run under kzv_xvfb)");
    return;
  }
  VkCtx *c = vk_ctx();
  VkImageCreateInfo ci{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ci.imageType = VK_IMAGE_TYPE_2D;
  ci.format = VK_FORMAT_R8G8B8A8_UNORM;
  ci.extent = {kW, kH, 1};
  ci.mipLevels = ci.arrayLayers = 1;
  ci.samples = VK_SAMPLE_COUNT_1_BIT;
  ci.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  VmaAllocationCreateInfo ac{};
  ac.usage = VMA_MEMORY_USAGE_AUTO;
  VkImage pic;
  VmaAllocation alloc;
  vmaCreateImage(c->vma, &ci, &ac, &pic, &alloc, nullptr);
  // The picture's layout once: GENERAL, as game pictures are kept.
  Hand h{};
  VkCommandPoolCreateInfo pci{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  // Without this flag the vkResetCommandBuffer in hand_present would not be allowed.
  pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pci.queueFamilyIndex = c->gfx_family;
  vkCreateCommandPool(c->device, &pci, nullptr, &h.pool);
  VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, h.pool,
                                 VK_COMMAND_BUFFER_LEVEL_PRIMARY, 2};
  vkAllocateCommandBuffers(c->device, &ai, h.cb);
  // Created signalled, so the first wait on each slot returns at once although nothing has been
  // submitted with it yet.
  VkFenceCreateInfo fci{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, nullptr, VK_FENCE_CREATE_SIGNALED_BIT};
  VkSemaphoreCreateInfo sci{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  for (int i = 0; i < 2; i++) {
    vkCreateFence(c->device, &fci, nullptr, &h.fence[i]);
    vkCreateSemaphore(c->device, &sci, nullptr, &h.acq[i]);
    vkCreateSemaphore(c->device, &sci, nullptr, &h.done[i]);
  }
  VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  // Slot 0's buffer is borrowed for this one transition. The queue idle wait below finishes it, so
  // hand_present can reset the buffer even though no fence tracked this submit.
  vkBeginCommandBuffer(h.cb[0], &bi);
  barrier(h.cb[0], pic, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL);
  vkEndCommandBuffer(h.cb[0]);
  VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  si.commandBufferCount = 1;
  si.pCommandBuffers = &h.cb[0];
  vk_queue_lock();
  vkQueueSubmit(c->gfx_queue, 1, &si, VK_NULL_HANDLE);
  vkQueueWaitIdle(c->gfx_queue);
  vk_queue_unlock();
  // Brings the presenter and its swapchain up before timing.
  vk_present_image(pic, VK_IMAGE_LAYOUT_GENERAL, VK_FORMAT_R8G8B8A8_UNORM, kW, kH, nullptr);

  const int n = bench_smoke() ? 4 : 200;
  u64 ours = 0, hand = 0;
  for (auto _ : state) {
    for (int i = 0; i < n; i++) {
      // The two ways take turns within the loop, so a change in the machine's load falls on both
      // sums alike.
      u64 t0 = plat_now_ns();
      vk_present_image(pic, VK_IMAGE_LAYOUT_GENERAL, VK_FORMAT_R8G8B8A8_UNORM, kW, kH, nullptr);
      ours += plat_now_ns() - t0;
      t0 = plat_now_ns();
      // Slots go 0, 1, 0, 1, so each fence wait is for the hand loop's submit two presents back,
      // not the one just made. That wait is part of the hand time.
      hand_present(h, i & 1, pic);
      hand += plat_now_ns() - t0;
    }
  }
  // Sums are in nanoseconds: 200 presents taking 100,000,000 ns together give 500 us each. An
  // x_hand below 1 means the presenter was quicker.
  const double runs = (double)n * (double)state.iterations();
  state.counters["ours_us"] = (double)ours / runs / 1e3;
  state.counters["hand_us"] = (double)hand / runs / 1e3;
  state.counters["x_hand"] = hand ? (double)ours / (double)hand : 0;

  // Waiting for the device counts as use of all its queues, hence the lock. It has to finish
  // before the fences, semaphores and picture below are destroyed.
  vk_queue_lock();
  vkDeviceWaitIdle(c->device);
  vk_queue_unlock();
  for (int i = 0; i < 2; i++) {
    vkDestroyFence(c->device, h.fence[i], nullptr);
    vkDestroySemaphore(c->device, h.acq[i], nullptr);
    vkDestroySemaphore(c->device, h.done[i], nullptr);
  }
  // Destroying the pool also frees both command buffers.
  vkDestroyCommandPool(c->device, h.pool, nullptr);
  vmaDestroyImage(c->vma, pic, alloc);
  vk_shutdown();
}

// The picture of a job: 1280 x 720, in GENERAL as the replay keeps game pictures; null without a
// display or device.
VkImage pacing_picture(VmaAllocation *alloc) {
  setenv("KZV_WINDOW_SIZE", "1920x1080", 0);
  gfx_present_install();
  if (!sc_have_display() || !vk_init()) return VK_NULL_HANDLE;
  vk_sync_start();
  VkCtx *c = vk_ctx();
  VkImageCreateInfo ci{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ci.imageType = VK_IMAGE_TYPE_2D;
  ci.format = VK_FORMAT_R8G8B8A8_UNORM;
  ci.extent = {kW, kH, 1};
  ci.mipLevels = ci.arrayLayers = 1;
  ci.samples = VK_SAMPLE_COUNT_1_BIT;
  ci.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  VmaAllocationCreateInfo ac{};
  ac.usage = VMA_MEMORY_USAGE_AUTO;
  VkImage pic = VK_NULL_HANDLE;
  // A failed creation gives null as well, so the caller then measures nothing.
  if (vmaCreateImage(c->vma, &ci, &ac, &pic, alloc, nullptr) != VK_SUCCESS) return VK_NULL_HANDLE;
  VkCommandPool pool;
  VkCommandPoolCreateInfo pci{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  pci.queueFamilyIndex = c->gfx_family;
  vkCreateCommandPool(c->device, &pci, nullptr, &pool);
  VkCommandBuffer cb;
  VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, pool,
                                 VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
  vkAllocateCommandBuffers(c->device, &ai, &cb);
  VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  vkBeginCommandBuffer(cb, &bi);
  barrier(cb, pic, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL);
  vkEndCommandBuffer(cb);
  VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  si.commandBufferCount = 1;
  si.pCommandBuffers = &cb;
  vk_queue_lock();
  vkQueueSubmit(c->gfx_queue, 1, &si, VK_NULL_HANDLE);
  // The pool can be destroyed only when its buffer has finished, and the picture must be in
  // GENERAL before the first job.
  vkQueueWaitIdle(c->gfx_queue);
  vk_queue_unlock();
  vkDestroyCommandPool(c->device, pool, nullptr);
  return pic;
}

void BM_PresentPacing(benchmark::State &state) {
  // The argument is in microseconds: 16667 becomes 16,667,000 ns.
  const u64 period = (u64)state.range(0) * 1000;
  // One device and picture for every pacing row: the submission machinery lives as long as
  // the process once started.
  static VmaAllocation alloc = nullptr;
  // Initialised on the first call only; a null result is kept too, so later rows do not try again.
  static const VkImage pic = pacing_picture(&alloc);
  if (!pic) {
    for (auto _ : state) {
    }
    state.SetLabel("no display or no Vulkan device: nothing measured (run under kzv_xvfb)");
    return;
  }
  const int n = bench_smoke() ? 4 : 120;
  std::vector<double> late, stray;
  for (auto _ : state) {
    // The first job is due one full period ahead, which leaves time to hand it over before it can
    // be late.
    const u64 base = plat_now_ns() + period;
    u64 prev = 0;
    for (int k = 0; k < n; k++) {
      PresentJob j{};
      j.image = pic;
      j.format = VK_FORMAT_R8G8B8A8_UNORM;
      j.w = kW;
      j.h = kH;
      j.frame = (u64)k + 1;
      // Due times count from base, not from the last flip, so one late flip does not push back the
      // later ones. With 16667, job 3 is due 50,001,000 ns after base.
      j.at = base + (u64)k * period;
      j.queued = plat_now_ns();
      vk_hooks.present_job(&j);
      vk_hooks.present_after(&j);
      // Taken after both hooks have returned, so their whole running time counts towards the
      // lateness.
      const u64 t = plat_now_ns();
      // An early return counts as 0; the unsigned difference would otherwise wrap to a huge
      // number.
      late.push_back((double)(t > j.at ? t - j.at : 0) / 1e3);
      // The first job has no predecessor, so 120 jobs give 119 intervals. Both sides are converted
      // to double first because an interval may be shorter than the period: 16,467,000 ns against
      // 16,667,000 strays by 200 us.
      if (prev) stray.push_back(std::abs((double)(t - prev) - (double)period) / 1e3);
      prev = t;
    }
  }
  std::sort(stray.begin(), stray.end());
  double late_sum = 0, stray_sum = 0;
  for (double v : late) late_sum += v;
  for (double v : stray) stray_sum += v;
  state.counters["late_us"] = late.empty() ? 0 : late_sum / (double)late.size();
  state.counters["stray_mean_us"] = stray.empty() ? 0 : stray_sum / (double)stray.size();
  // The index is rounded down: 119 samples give 118 * 0.99 = 116.82, so element 116 of the sorted
  // list.
  state.counters["stray_p99_us"] = stray.empty() ? 0 : stray[(size_t)((double)(stray.size() - 1) * 0.99)];
}

}  // namespace

// One iteration is enough, as each row loops over its own presents. This row goes first because it
// ends in vk_shutdown, while the pacing rows keep their picture in a static that has to outlive
// each of them.
BENCHMARK(BM_PresentLatency)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PresentPacing)->Arg(16667)->Arg(33333)->Iterations(1)->Unit(benchmark::kMillisecond);
