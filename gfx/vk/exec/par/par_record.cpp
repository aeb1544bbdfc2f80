// Recording one chunk on one thread into a primary command buffer of that thread's pool. Every
// side effect that leaves the recording (completions, frame counters, snapshot hits) is held on
// the chunk until the replay thread sends it in order.
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "gfx/qgx/api/qgx_api.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/exec/exec_draw_int.h"
#include "gfx/vk/exec/par/par_int.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/sync/vk_guard.h"

namespace {

// Records one planned chunk from its own copy of the state. chunk_cb first looks in the thread's
// own pool for a command buffer whose fence value the timeline has reached, and allocates another
// if there is none. par_chunk_record then points the completion, counter and snapshot hooks at the
// chunk, replays its ops and puts the hooks back. The plan lists in P are read by every chunk, so
// they must stay as par_plan left them until recording is over.
VkCommandBuffer chunk_cb(int t, u64 fence) {
  VkCtx *c = vk_ctx();
  ParThreadCbs &tc = P.tcb[t];
  if (!tc.pool) {
    VkCommandPoolCreateInfo pi{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    // Beginning a used command buffer again resets it implicitly, which Vulkan allows only with
    // this pool flag.
    pi.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pi.queueFamilyIndex = c->gfx_family;
    if (vkCreateCommandPool(c->device, &pi, nullptr, &tc.pool) != VK_SUCCESS) rt_fatal("vk: replay chunk command pool");
  }
  u64 reached = 0;
  vkGetSemaphoreCounterValue(c->device, c->timeline, &reached);
  ParCbSlot *s = nullptr;
  for (int i = 0; i < tc.nslot && !s; i++)
    if (tc.slot[i].fence <= reached) s = &tc.slot[i];
  if (!s) {
    if (tc.nslot == tc.cslot) {
      const int cap = tc.cslot ? tc.cslot * 2 : 16;
      ParCbSlot *p = (ParCbSlot *)realloc(tc.slot, (size_t)cap * sizeof *p);
      if (!p) rt_fatal("vk: out of memory (replay chunks)");
      tc.slot = p;
      tc.cslot = cap;
    }
    s = &tc.slot[tc.nslot];
    VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    ai.commandPool = tc.pool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ai.commandBufferCount = 1;
    if (vkAllocateCommandBuffers(c->device, &ai, &s->cb) != VK_SUCCESS) rt_fatal("vk: replay chunk command buffer");
    tc.nslot++;
  }
  s->fence = fence;
  VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  if (vkBeginCommandBuffer(s->cb, &bi) != VK_SUCCESS) rt_fatal("vk: replay chunk command buffer");
  if (vk_guard_on()) vk_guard_cb_begin(s->cb);
  return s->cb;
}

}  // namespace

void par_chunk_record(int k, int t, int again) {
  ParChunk &c = P.ch[k];
  if (again) {
    // The first recording moved ex along, so a repeat must start from the copy saved before it.
    memcpy((void *)c.ex, (const void *)c.ex0, sizeof *c.ex);
    c.counters = VkExecFrame{};
  } else {
    memcpy((void *)c.ex0, (const void *)c.ex, sizeof *c.ex);
  }
  VkCommandBuffer cb = chunk_cb(t, P.fence);
  c.cb = cb;
  c.ex->cb = cb;
  c.ex->fence = P.fence;
  const u64 mem_fence0 = vk_mem_recording_value();
  vk_mem_recording(P.fence);
  vk_completion_defer(&c.done);
  VkExecFrame *frame0 = vk_exec_frame_cur;
  vk_exec_frame_cur = &c.counters;
  c.ulog.nhit = c.ulog.nhpos = 0;
  vk_usnap_log(&c.ulog);
  vk_exec_xfer_again(again);
  vk_exec_chunk_begin(c.ex, P.dimg, c.dimg0);
  vk_exec_op_pos_set(c.op0);
  // Hands over the number of uniform updates that came before this chunk, as the chunk does not
  // replay them itself.
  vk_exec_draw_upd_seed(c.ex, P.upd, c.upd0);
  vk_exec_cond_use(P.cond + c.cond0, P.ncond - c.cond0);
  const u64 drops0 = vk_usnap_thread_drops();

  ParPos p = c.pos;
  const int last = k == P.nch - 1;
  // A chunk ends where the next one starts: op0 values of 100 and 250 give 150 ops. The last one
  // runs until par_settle finds the end.
  const u64 ops = last ? 0 : P.ch[k + 1].op0 - c.op0;
  for (u64 i = 0; last || i < ops; i++) {
    if (!par_settle(&p, P.handles, P.n)) break;
    const op_hdr *h = p.h;
    p.h = qgx_op_next(h);
    vk_exec_op(c.ex, h);
  }

  vk_exec_chunk_end(c.ex);
  if (vkEndCommandBuffer(cb) != VK_SUCCESS) rt_fatal("vk: replay chunk command buffer");
  vk_exec_cond_use(nullptr, 0);
  vk_completion_defer(nullptr);
  vk_exec_frame_cur = frame0;
  vk_usnap_log(nullptr);
  vk_exec_xfer_again(0);
  // Thread 0 gets back the value it had before; other threads go back to 0.
  vk_mem_recording(t == 0 ? mem_fence0 : 0);
  c.drops = vk_usnap_thread_drops() - drops0;
}
