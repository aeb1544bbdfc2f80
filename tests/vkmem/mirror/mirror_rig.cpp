/*
 * Runs mirror tests on a real device inside a child process, so the globals and guest memory a
 * test changes end with that child. Once the guest heap is committed, device_up creates two
 * command buffers that the submissions reuse. A body is recorded first, because its binds decide
 * what the prologue must upload, yet the prologue is executed first. Each submission works out its
 * timeline value in advance, and complete later takes that value and waits for its callbacks.
 */
#include "tests/vkmem/mirror/mirror_rig.h"

#include <vk_mem_alloc.h>

#include "core/memory/memory.h"
#include "core/memory/memory_int.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/mem/mode/vk_mode.h"
#include "gfx/vk/mem/pool/vk_pool.h"
#include "gfx/vk/mem/vk_mem.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/sync/vk_sync.h"
#include "platform/plat_vm.h"

namespace {

constexpr u64 kModsLo = 0x7000000000ull, kModsEnd = 0x7001000000ull;

VkCommandPool cpool;
// Index 0 holds the prologue and index 1 the body; the array order is the execution order.
VkCommandBuffer cbs[2];

// The buffer must not be pending on the GPU, which the fence wait in mirror_send_part ensures
// between parts.
void begin_cb(VkCommandBuffer cb) {
  vkResetCommandBuffer(cb, 0);
  VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  ASSERT_EQ(vkBeginCommandBuffer(cb, &bi), VK_SUCCESS);
}

void device_up() {
  vk_hooks_reset();
  vk_mem_install();
  vk_sync_start();
  vk_mirror_on = 1;
  mirror_verify = 0;
  mirror_cpu_gen = 1;
  mirror_gap = 2;
  freeze_idle = 0;
  VkCtx *c = vk_ctx();
  VkCommandPoolCreateInfo pi{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  pi.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pi.queueFamilyIndex = c->gfx_family;
  ASSERT_EQ(vkCreateCommandPool(c->device, &pi, nullptr, &cpool), VK_SUCCESS);
  VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  ai.commandPool = cpool;
  ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  ai.commandBufferCount = 2;
  ASSERT_EQ(vkAllocateCommandBuffers(c->device, &ai, cbs), VK_SUCCESS);
}

}  // namespace

const char *watch_name(int watch) { return watch == PLAT_WATCH_TRAP ? "trap" : "kernel"; }
const char *mirror_watch_missing(int watch) { return plat_mem_watch_unavailable(watch); }

u64 heap_base(void) { return mem_layout()->heap.base; }

std::string mirror_child(int watch, u64 heap_bytes, const std::function<void()> &body) {
  ChildResult r = run_in_child([&] {
    // The back end is chosen before guest memory is reserved. Exit codes 3 and 4 tell setup
    // failures from 1, a failed check.
    if (!plat_mem_watch_force(watch)) _exit(3);
    mem_reserve_layout(kModsLo, kModsEnd);
    if (mem_set_heap_size(heap_bytes, nullptr) != 0) _exit(4);
    mem_commit_range(heap_base(), heap_bytes);
    device_up();
    // A failed ASSERT in device_up only returns from that function, so the body is held back here.
    if (!::testing::Test::HasFailure()) body();
    // _exit does not flush stdio, and the parent searches this output.
    fflush(stdout);
    fflush(stderr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  return r.output;
}

void tpool_init(TPool *t, u64 addr, u64 size) {
  t->p.magic = QGX_POOL_MAGIC;
  t->p.flags = QGX_MEMORY_POOL_FLAGS_CPU_UNCACHED;
  t->p.mem = t->p.game_mem = addr;
  t->p.size = size;
  ASSERT_EQ(vk_pool_init(&t->p), 1);
  ASSERT_EQ(vk_mem_resolve(addr, size, &t->sp), 1);
  ASSERT_NE(t->sp.pool, nullptr);
}

void readback_make(Readback *rb, u64 size) {
  VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bi.size = size;
  bi.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  VmaAllocationCreateInfo ai{};
  ai.flags = VMA_ALLOCATION_CREATE_MAPPED_BIT | VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT;
  ai.usage = VMA_MEMORY_USAGE_AUTO_PREFER_HOST;
  VmaAllocationInfo info{};
  // Readback keeps the handle as a void pointer, so the typed one is needed for the call.
  VmaAllocation a = nullptr;
  ASSERT_EQ(vmaCreateBuffer(vk_ctx()->vma, &bi, &ai, &rb->buf, &a, &info), VK_SUCCESS);
  rb->alloc = a;
  rb->map = (const u8 *)info.pMappedData;
}

namespace {

// The timeline reaches fence and every callback registered for it has run.
void complete(u64 fence) {
  // The callbacks registered for fence (merges, verification) run once the timeline reaches it;
  // one of ours queued behind them tells when they have run.
  ASSERT_EQ(vk_sync_submit(nullptr, 0), fence);
  std::atomic<int> ran{0};
  vk_completion_add(fence, [](void *p) { ((std::atomic<int> *)p)->store(1); }, &ran);
  // Polls up to 10000 times at 1 ms, so a callback that never comes fails after about ten seconds.
  for (int i = 0; i < 10000 && !ran.load(); ++i) usleep(1000);
  ASSERT_EQ(ran.load(), 1);
}

}  // namespace

void mirror_record_part(const std::function<void(VkCommandBuffer)> &body, u64 end_fence) {
  begin_cb(cbs[1]);
  body(cbs[1]);
  if (end_fence) vk_mem_mirror_end(cbs[1], end_fence);
  ASSERT_EQ(vkEndCommandBuffer(cbs[1]), VK_SUCCESS);
}

void mirror_prologue_part(void) {
  // Begun even when nothing is pending: mirror_send_part submits both buffers, and the reset drops
  // the previous part's uploads.
  begin_cb(cbs[0]);
  if (vk_mem_mirror_pending()) vk_mem_mirror_prologue(cbs[0]);
  ASSERT_EQ(vkEndCommandBuffer(cbs[0]), VK_SUCCESS);
}

void mirror_send_part(void) {
  VkCtx *c = vk_ctx();
  VkFenceCreateInfo fi{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  VkFence f;
  ASSERT_EQ(vkCreateFence(c->device, &fi, nullptr, &f), VK_SUCCESS);
  VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  si.commandBufferCount = 2;
  si.pCommandBuffers = cbs;
  vk_queue_lock();
  // The result is kept so that the queue is unlocked before ASSERT_EQ can return.
  const VkResult r = vkQueueSubmit(c->gfx_queue, 1, &si, f);
  vk_queue_unlock();
  ASSERT_EQ(r, VK_SUCCESS);
  ASSERT_EQ(vkWaitForFences(c->device, 1, &f, VK_TRUE, 10000000000ull), VK_SUCCESS);
  vkDestroyFence(c->device, f, nullptr);
}

void mirror_submit(const std::function<void(VkCommandBuffer)> &body) {
  mirror_submit_parts({body});
}

void mirror_submit_parts(const std::vector<std::function<void(VkCommandBuffer)>> &parts) {
  const u64 fence = vk_sync_issued() + 1;  // the value the timeline tick of mirror_complete takes
  vk_mem_mirror_begin();
  for (size_t i = 0; i < parts.size(); ++i) {
    // With three parts the end values are 0, 0 and fence.
    mirror_record_part(parts[i], i + 1 == parts.size() ? fence : 0);
    mirror_prologue_part();
    mirror_send_part();
  }
  mirror_complete(fence);
}

u64 mirror_submit_open(const std::function<void(VkCommandBuffer)> &body) {
  // Nothing here advances the timeline before mirror_complete, so another submission started
  // earlier would work out the same value. If 7 was issued last, this is 8, and complete checks
  // that its tick returns 8.
  const u64 fence = vk_sync_issued() + 1;
  vk_mem_mirror_begin();
  mirror_record_part(body, fence);
  mirror_prologue_part();
  mirror_send_part();
  return fence;
}

void mirror_complete(u64 fence) { complete(fence); }

VkMemSpan mirror_bind(TPool *t) {
  // Works on a copy, since vk_mem_use may switch the span to the mirror's buffer while t->sp keeps
  // the one first resolved.
  VkMemSpan sp = t->sp;
  vk_mem_use(&sp);
  return sp;
}

void gpu_fill(VkCommandBuffer cb, const VkMemSpan &sp, u64 off, u64 size, u32 value) {
  rc_vkCmdFillBuffer(cb, sp.buffer, sp.offset + off, size, value);
  // The write is reported through a span moved by off, so that it names the bytes filled and not
  // the pool's start.
  VkMemSpan at = sp;
  at.offset += off;
  vk_mem_gpu_wrote(&at, size);
}

void gpu_done(u64 addr, u64 size) {
  u64 pages[1024];
  // A full batch may leave more pages behind, so only a shorter one ends the loop: 1500 written
  // pages come as 1024, then 476.
  while (mem_written_pages(addr, size, pages, 1024) == 1024) {
  }
  vk_gpu_written_stamp(addr, size);
}
