// A mirror upload of a pool whose every page the CPU wrote (write-watch query, sync, prologue
// copy, to completion) against a bare vkCmdCopyBuffer of the same bytes from the pool's buffer
// to a device-local one, alternating in one run: the counters give both rates and their ratio.
#include <benchmark/benchmark.h>
#include <vk_mem_alloc.h>

#include "core/memory/memory.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/mem/mirror/mirror_int.h"
#include "gfx/vk/mem/pool/vk_pool.h"
#include "gfx/vk/mem/vk_mem.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/sync/vk_sync.h"
#include "platform/plat_clock.h"

namespace {

constexpr u64 kPool = 8ull << 20;

// cb[0] holds the mirror prologue and later the bare copy, cb[1] the commands that use the pool.
// The single fence allows one submission in flight at a time.
struct Cmd {
  VkCommandPool pool = VK_NULL_HANDLE;
  VkCommandBuffer cb[2]{};
  VkFence fence = VK_NULL_HANDLE;
};

// The reset needs a command pool made with the reset flag and a buffer the GPU has finished with;
// submit_wait() sees to the second by waiting.
void begin(VkCommandBuffer cb) {
  vkResetCommandBuffer(cb, 0);
  VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(cb, &bi);
}

// The fence must be unsignaled when submitted, hence the reset first. The lock covers just the
// submit, as Vulkan wants queue access serialized, and is released before the wait. If the submit
// fails, the wait is skipped, since a fence that was never submitted would block forever with this
// timeout.
bool submit_wait(const Cmd &c, u32 n, const VkCommandBuffer *cbs) {
  VkCtx *ctx = vk_ctx();
  VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  si.commandBufferCount = n;
  si.pCommandBuffers = cbs;
  vkResetFences(ctx->device, 1, &c.fence);
  vk_queue_lock();
  const VkResult r = vkQueueSubmit(ctx->gfx_queue, 1, &si, c.fence);
  vk_queue_unlock();
  return r == VK_SUCCESS && vkWaitForFences(ctx->device, 1, &c.fence, VK_TRUE, ~0ull) == VK_SUCCESS;
}

void BM_VkMirrorUpload(benchmark::State &state) {
  mem_init();
  const u64 heap = mem_layout()->heap.base;
  if (mem_set_heap_size(16ull << 20, nullptr) != 0) return state.SkipWithError("no heap");
  mem_commit_range(heap, kPool);
  vk_hooks_reset();
  vk_mem_install();
  if (!vk_init()) return state.SkipWithError("no Vulkan device: run with VK_ICD_FILENAMES set to the lavapipe ICD");
  vk_sync_start();
  vk_mirror_on = 1;
  VkCtx *ctx = vk_ctx();
  pool_t p{};
  p.magic = QGX_POOL_MAGIC;
  p.flags = QGX_MEMORY_POOL_FLAGS_CPU_UNCACHED;
  // The pool starts at the heap base, so the span resolved below covers the same kPool bytes that
  // the loop writes.
  p.mem = p.game_mem = heap;
  p.size = kPool;
  VkMemSpan sp{};
  if (!vk_pool_init(&p) || !vk_mem_resolve(heap, kPool, &sp) || !sp.pool)
    return state.SkipWithError("the pool has no buffer");

  Cmd c;
  VkCommandPoolCreateInfo pi{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  pi.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pi.queueFamilyIndex = ctx->gfx_family;
  vkCreateCommandPool(ctx->device, &pi, nullptr, &c.pool);
  VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  ai.commandPool = c.pool;
  ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  ai.commandBufferCount = 2;
  vkAllocateCommandBuffers(ctx->device, &ai, c.cb);
  VkFenceCreateInfo fi{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  vkCreateFence(ctx->device, &fi, nullptr, &c.fence);
  VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bi.size = kPool;
  bi.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  VmaAllocationCreateInfo vi{};
  vi.usage = VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE;
  VkBuffer dst = VK_NULL_HANDLE;
  VmaAllocation dst_alloc = nullptr;
  vmaCreateBuffer(ctx->vma, &bi, &vi, &dst, &dst_alloc, nullptr);

  // Recording order is the reverse of execution order. cb[1] is recorded first, with the pool's
  // use in it, and the prologue goes into cb[0] after vk_mem_mirror_end(); the submit then runs
  // cb[0] before cb[1]. The span is copied because vk_mem_use() takes a pointer it may write
  // through, and the bare copy needs sp as resolved.
  auto mirror_round = [&] {
    vk_mem_mirror_begin();
    VkMemSpan s = sp;
    begin(c.cb[1]);
    vk_mem_use(&s);
    vk_mem_mirror_end(c.cb[1], 0);
    vkEndCommandBuffer(c.cb[1]);
    begin(c.cb[0]);
    vk_mem_mirror_prologue(c.cb[0]);
    vkEndCommandBuffer(c.cb[0]);
    return submit_wait(c, 2, c.cb);
  };
  // An untimed round that brings the pool's mirror up, so setup cost stays out of the figures.
  // Without the MS_ON state the loop would not measure mirror uploads.
  if (!mirror_round() || sp.pool->mstate != MS_ON) return state.SkipWithError("the pool got no mirror");

  u64 mirror_ns = 0, bare_ns = 0, bytes = 0;
  for (auto _ : state) {
    // One byte in each 4096-byte page is enough to mark it written: 2048 stores for 8 MiB. The
    // volatile access keeps the compiler from dropping them, and they fall outside both timed
    // spans.
    for (u64 a = heap; a < heap + kPool; a += 4096) *(volatile u8 *)(uintptr_t)a += 1;
    MirrorAcc before;
    // The upload count is a running total, so the difference of two peeks gives this round's
    // bytes. The mirror rate thus rests on what was really uploaded, not on kPool.
    mirror_acc_peek(&before);
    u64 t0 = plat_now_ns();
    if (!mirror_round()) state.SkipWithError("mirror submission failed");
    const u64 t1 = plat_now_ns();
    mirror_ns += t1 - t0;
    MirrorAcc after;
    mirror_acc_peek(&after);
    bytes += after.upload_bytes - before.upload_bytes;

    // Times recording, submit and wait, the same stages as the mirror round, so the two compare
    // fairly.
    t0 = plat_now_ns();
    begin(c.cb[0]);
    // The pool's bytes begin at sp.offset in the source buffer, while the destination holds
    // nothing else and starts at 0.
    const VkBufferCopy region{sp.offset, 0, kPool};
    vkCmdCopyBuffer(c.cb[0], sp.buffer, dst, 1, &region);
    vkEndCommandBuffer(c.cb[0]);
    if (!submit_wait(c, 1, c.cb)) state.SkipWithError("bare copy failed");
    bare_ns += plat_now_ns() - t0;
  }
  const double n = (double)state.iterations();
  if (n > 0 && mirror_ns && bare_ns) {
    // Bytes per nanosecond equal GB/s: 8388608 bytes in 2000000 ns give about 4.19.
    state.counters["mirror_GBps"] = bytes / (double)mirror_ns;
    state.counters["bare_GBps"] = kPool * n / (double)bare_ns;
    state.counters["ratio"] = (bytes / (double)mirror_ns) / (kPool * n / (double)bare_ns);
  }
  vkDestroyFence(ctx->device, c.fence, nullptr);
  // Destroying the command pool also frees both command buffers.
  vkDestroyCommandPool(ctx->device, c.pool, nullptr);
  vmaDestroyBuffer(ctx->vma, dst, dst_alloc);
  vk_pool_fini(&p);
  vk_mirror_on = 0;
}
BENCHMARK(BM_VkMirrorUpload)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
