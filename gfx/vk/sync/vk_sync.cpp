// Timeline submission: start and shutdown, command-buffer slots, submissions and their parts.
#include "gfx/vk/sync/vk_sync.h"

#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/memory/mem_early.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/sync/vk_guard.h"
#include "gfx/vk/sync/vk_sync_int.h"
#include "gfx/vk/sync/vk_ts.h"
#include "platform/plat_clock.h"

SyncState sy;

namespace {

u64 gpu_value(VkCtx *ctx) {
  u64 v = 0;
  vkGetSemaphoreCounterValue(ctx->device, ctx->timeline, &v);
  return v;
}

// The first slot the GPU has passed, else a new one. Under sub_lock.
int claim_slot(VkCtx *ctx, u64 fence) {
  const u64 gpu = gpu_value(ctx);
  for (int i = 0; i < sy.nslots; i++) {
    if (sy.slots[i].fence <= gpu) {
      sy.slots[i].fence = fence;
      return i;
    }
  }
  CmdSlot *grown = (CmdSlot *)realloc(sy.slots, sizeof(CmdSlot) * (size_t)(sy.nslots + 1));
  if (!grown) rt_fatal("vk: out of memory (command buffers)");
  sy.slots = grown;
  VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  ai.commandPool = sy.cmd_pool;
  ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  ai.commandBufferCount = 1;
  VkCommandBuffer cb = VK_NULL_HANDLE;
  if (vkAllocateCommandBuffers(ctx->device, &ai, &cb) != VK_SUCCESS) rt_fatal("vk: command buffer allocation");
  sy.slots[sy.nslots] = CmdSlot{cb, fence};
  return sy.nslots++;
}

void begin_cb(VkCommandBuffer cb) {
  VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  VkResult r = vkBeginCommandBuffer(cb, &bi);
  if (r != VK_SUCCESS) rt_fatal("vk: vkBeginCommandBuffer failed (%d)", r);
  if (vk_guard_on()) vk_guard_cb_begin(cb);
}

void end_cb(VkCommandBuffer cb) {
  VkResult r = vkEndCommandBuffer(cb);
  if (r != VK_SUCCESS) rt_fatal("vk: vkEndCommandBuffer failed (%d)", r);
}

// Waits for the value whose fence was released early before this submission's shadow copy.
void fence_early_guard(void) {
  static int mode = -1;
  if (mode < 0) {
    const char *v = cfg_get("KZV_FENCE_EARLY_GUARD");
    mode = v && *v ? atoi(v) : 2;
  }
  // The front end writes both through atomic references.
  if (mode != 1 || !__atomic_load_n(&mem_fence_early, __ATOMIC_RELAXED)) return;
  const u64 rel = __atomic_load_n(&mem_early_rel, __ATOMIC_RELAXED);
  if (sy.done.load() >= rel) return;
  const u64 t0 = plat_now_ns();
  vk_sync_fence_wait(rel, 2000000000ull);
  sy.fe_waits++;
  sy.fe_ns += plat_now_ns() - t0;
}

// The shadow sync and, when mirrors are pending, a buffer of their copies to go first.
VkCommandBuffer prologue(VkCtx *ctx, u64 fence) {
  fence_early_guard();
  vk_hooks.mem_shadow_sync(fence);
  if (!vk_hooks.mem_mirror_pending()) return VK_NULL_HANDLE;
  const int slot = claim_slot(ctx, fence);  // may move the array: index it afterwards
  VkCommandBuffer cb = sy.slots[slot].cb;
  begin_cb(cb);
  const int pair = vk_ts_open(cb);
  vk_hooks.mem_mirror_prologue(cb);
  vk_ts_close(cb, pair, fence);
  end_cb(cb);
  return cb;
}

void add_cb(VkCommandBufferSubmitInfo *cbi, u32 *n, VkCommandBuffer cb) {
  cbi[*n] = VkCommandBufferSubmitInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO};
  cbi[*n].commandBuffer = cb;
  (*n)++;
}

VkSemaphoreSubmitInfo sem_info(VkSemaphore s, u64 value) {
  VkSemaphoreSubmitInfo i{VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
  i.semaphore = s;
  i.value = value;
  i.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  return i;
}

// Adds the sparse binds' wait to si (wait holds its storage): when set and either its value is
// non-zero or it is not the semaphore signalled.
void add_sparse_wait(VkSubmitInfo2 *si, VkSemaphoreSubmitInfo *wait, const VkSparseOrder &o) {
  if (!o.wait || (o.wait_value == 0 && o.wait == o.signal)) return;
  *wait = sem_info(o.wait, o.wait_value);
  si->waitSemaphoreInfoCount = 1;
  si->pWaitSemaphoreInfos = wait;
}

// The queue submission of a part under the queue lock: its command buffers, its signals (sig has
// room for one more, the sparse signal) and the sparse order's wait, taken just before sending.
VkSubmitInfo2 part_submit_info(const VkCommandBufferSubmitInfo *cbi, u32 ncb, VkSemaphoreSubmitInfo *sig, u32 nsig,
                               VkSemaphoreSubmitInfo *wait, VkSparseOrder *order, u64 fence) {
  vk_hooks.sparse_order(order, fence, 1);
  if (order->signal) sig[nsig++] = sem_info(order->signal, order->signal_value);
  VkSubmitInfo2 si{VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
  si.commandBufferInfoCount = ncb;
  si.pCommandBufferInfos = cbi;
  si.signalSemaphoreInfoCount = nsig;
  si.pSignalSemaphoreInfos = sig;
  add_sparse_wait(&si, wait, *order);
  return si;
}

void submit_main(void *) {
  for (;;) {
    plat_mutex_lock(&sy.pend_mx);
    while (sy.pend_n.load() == 0 || sy.submitter_up.load() == 2) plat_cond_wait(&sy.pend_cv, &sy.pend_mx);
    plat_mutex_unlock(&sy.pend_mx);
    vk_queue_lock();  // sends the ring
    vk_queue_unlock();
  }
}

thread_local int is_submitter;
thread_local int in_flush;

void wake_submitter(void) {
  plat_mutex_lock(&sy.pend_mx);
  plat_cond_broadcast(&sy.pend_cv);
  plat_mutex_unlock(&sy.pend_mx);
}

void submitter_main(void *arg) {
  is_submitter = 1;
  submit_main(arg);
}

// Puts a closed part into the ring; the caller holds the queue lock.
void enqueue_part(const VkSubmitInfo2 &si, const VkCommandBufferSubmitInfo *cbi, const VkSemaphoreSubmitInfo *wait,
                  const VkSemaphoreSubmitInfo *sig, u64 fence) {
  if (sy.submitter_up.load() == 0) {
    if (!plat_thread_spawn(submitter_main, nullptr, "vk submit", 0)) rt_fatal("vk: cannot start the submit thread");
    int zero = 0;
    sy.submitter_up.compare_exchange_strong(zero, 1);
  }
  if (sy.pend_n.load() == SY_RING) {
    sy.full_flushes++;
    vk_sync_parts_flush();
  }
  PendPart &p = sy.parts[(sy.pend_head + sy.pend_n.load()) % SY_RING];
  memcpy(p.cbi, cbi, sizeof(VkCommandBufferSubmitInfo) * si.commandBufferInfoCount);
  p.si = si;
  p.si.pCommandBufferInfos = p.cbi;
  if (si.waitSemaphoreInfoCount) {
    p.wait = *wait;
    p.si.pWaitSemaphoreInfos = &p.wait;
  }
  memcpy(p.sig, sig, sizeof(VkSemaphoreSubmitInfo) * si.signalSemaphoreInfoCount);
  p.si.pSignalSemaphoreInfos = p.sig;
  p.fence = fence;
  sy.pend_n++;
  wake_submitter();
}

}  // namespace

PlatRMutex g_ql;

void sy_ql_raw_lock(void) { plat_rmutex_lock(&g_ql); }

void vk_queue_lock(void) {
  plat_rmutex_lock(&g_ql);
  vk_sync_parts_flush();
}
void vk_queue_unlock(void) { plat_rmutex_unlock(&g_ql); }

void sy_queue_submit(const VkSubmitInfo2 *si, u64 fence, int part) {
  VkCtx *ctx = vk_ctx();
  sy.submit_t0.store(plat_now_ns());
  VkResult r = vkQueueSubmit2(ctx->gfx_queue, 1, si, VK_NULL_HANDLE);
  sy.submit_t0.store(0);
  if (r != VK_SUCCESS) {
    if (r == VK_ERROR_DEVICE_LOST) vk_hooks.exec_recent_log();
    if (part) rt_fatal("vk: vkQueueSubmit2 of a part of value %llu failed (%d)", (unsigned long long)fence, r);
    rt_fatal("vk: vkQueueSubmit2 of value %llu failed (%d)", (unsigned long long)fence, r);
  }
  sy.queued.store(fence);
}

// The ring's parts in order. Every taker of the queue lock runs this first, so the queue sees
// parts and other work in the order they were produced.
void vk_sync_parts_flush(void) NO_THREAD_SAFETY_ANALYSIS {
  if (sy.pend_n.load() == 0 || in_flush) return;
  in_flush = 1;
  while (sy.pend_n.load() > 0) {
    PendPart &p = sy.parts[sy.pend_head];
    const u64 t0 = plat_now_ns();
    sy_queue_submit(&p.si, p.fence, 1);
    sy.pend_ns += plat_now_ns() - t0;
    if (is_submitter)
      sy.pend_by_thread++;
    else
      sy.pend_by_other++;
    vk_hooks.tl_queue_submit(p.fence);
    sy.pend_head = (sy.pend_head + 1) % SY_RING;
    sy.pend_n--;
  }
  in_flush = 0;
}

void vk_sync_start(void) {
  if (sy.started.load(std::memory_order_acquire)) return;
  plat_mutex_lock(&sy.start_lock);
  if (sy.started.load()) {
    plat_mutex_unlock(&sy.start_lock);
    return;
  }
  if (!vk_init()) rt_fatal("vk: no usable Vulkan device (see the vk: lines above; KZV_GPU=null runs without a GPU)");
  VkCtx *ctx = vk_ctx();
  VkCommandPoolCreateInfo pci{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pci.queueFamilyIndex = ctx->gfx_family;
  if (vkCreateCommandPool(ctx->device, &pci, nullptr, &sy.cmd_pool) != VK_SUCCESS)
    rt_fatal("vk: submission command pool");
  vk_ts_start(ctx);
  // A device made again starts its timeline at 0: the values handed out so far stay valid.
  u64 v = gpu_value(ctx);
  const u64 issued = sy.issued.load();
  if (v < issued) {
    VkSemaphoreSignalInfo si{VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO};
    si.semaphore = ctx->timeline;
    si.value = issued;
    if (vkSignalSemaphore(ctx->device, &si) != VK_SUCCESS)
      rt_fatal("vk: timeline restart at %llu", (unsigned long long)issued);
    v = issued;
  }
  plat_mutex_lock(&sy.st_lock);
  sy.done.store(v);
  sy.issued.store(v);
  sy.issued_part.store(sy.part_val.load());
  if (sy.reserved.load() < v) sy.reserved.store(v);
  sy.stop.store(0);
  plat_mutex_unlock(&sy.st_lock);
  if (!sy.part_sem) {
    VkSemaphoreTypeCreateInfo ti{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
    ti.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
    ti.initialValue = sy.part_val.load();
    VkSemaphoreCreateInfo sci{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    sci.pNext = &ti;
    if (vkCreateSemaphore(ctx->device, &sci, nullptr, &sy.part_sem) != VK_SUCCESS) rt_fatal("vk: part semaphore");
  }
  vk_hooks.mem_note_submit(sy.part_val.load());
  sy.completion = plat_thread_new(sy_completion_main, ctx, "vk completion");
  if (!sy.completion) rt_fatal("vk: cannot start the completion thread");
  sy.started.store(1, std::memory_order_release);
  plat_mutex_unlock(&sy.start_lock);
  vk_hooks.astc_mode();
}

u64 vk_sync_reserve(void) {
  vk_sync_start();
  plat_mutex_lock(&sy.st_lock);
  const u64 r = sy.reserved.load(), i = sy.issued.load();
  const u64 v = (r > i ? r : i) + 1;
  sy.reserved.store(v);
  plat_mutex_unlock(&sy.st_lock);
  return v;
}

u64 vk_sync_submit(const u64 *handles, int n) {
  vk_sync_start();
  VkCtx *ctx = vk_ctx();
  const int perf = sy_perf_on();
  const u64 t_lock = perf ? plat_now_ns() : 0;
  plat_mutex_lock(&sy.sub_lock);
  const u64 t_rec = perf ? plat_now_ns() : 0;
  const u64 cpu0 = perf ? plat_self_cpu_ns() : 0;
  if (perf) sy_stage_add(SS_LOCK, t_rec - t_lock);
  vk_hooks.mem_dirty_submit();
  const u64 fence = sy.issued.load() + 1;
  sy.cur_fence = fence;
  vk_hooks.mem_recording(fence);
  sy.cur_slot = claim_slot(ctx, fence);
  VkCommandBuffer cb = sy.slots[sy.cur_slot].cb;
  begin_cb(cb);
  vk_ts_begin(cb);
  rec_begin(cb);
  // GPU pass timing brackets every non-empty submission; its two timestamps make the part worth
  // sending even when the streams recorded nothing.
  const int pt = n > 0 && vk_hooks.pt_on();
  if (pt) vk_hooks.pt_submit_begin(cb);
  const u64 t_exec = perf ? plat_now_ns() : 0;
  u32 count = vk_hooks.exec_record(cb, handles, n, fence);
  if (perf) sy_stage_add(SS_EXEC, plat_now_ns() - t_exec);
  if (pt) {
    vk_hooks.pt_submit_end(sy.slots[sy.cur_slot].cb, fence);
    count += 2;
  }
  rec_end();
  cb = sy.slots[sy.cur_slot].cb;  // splits inside may have moved on
  if (count)
    vk_ts_end(cb, fence);
  else
    vk_ts_drop();
  end_cb(cb);
  const u64 t_up = perf ? plat_now_ns() : 0;
  if (perf) {
    sy_stage_add(SS_RECORD, t_up - t_rec);
    sy_stage_add(SS_RECORD_CPU, plat_self_cpu_ns() - cpu0);
  }

  VkSparseOrder order{};
  sy_ql_raw_lock();
  vk_hooks.sparse_order(&order, fence, 2);
  vk_queue_unlock();
  vk_hooks.upload_flush(0);
  const u64 t_pro = perf ? plat_now_ns() : 0;
  if (perf) sy_stage_add(SS_UPLOAD, t_pro - t_up);
  // The earlier write-back goes first: the prologue's shadow sync takes this part's merge bases,
  // which must already hold the earlier submission's bytes.
  sy_wb_order(fence);
  VkCommandBuffer pro = prologue(ctx, fence);

  VkCommandBufferSubmitInfo cbi[2];
  u32 ncb = 0;
  if (pro) add_cb(cbi, &ncb, pro);
  if (count) add_cb(cbi, &ncb, cb);
  VkSemaphoreSubmitInfo sig[3];
  u32 nsig = 0;
  const u64 part = sy.part_val.load() + 1;
  sig[nsig++] = sem_info(ctx->timeline, fence);
  sig[nsig++] = sem_info(sy.part_sem, part);
  const u64 t_sub = perf ? plat_now_ns() : 0;
  if (perf) sy_stage_add(SS_PROLOGUE, t_sub - t_pro);

  vk_queue_lock();
  VkSemaphoreSubmitInfo wait;
  VkSubmitInfo2 si = part_submit_info(cbi, ncb, sig, nsig, &wait, &order, fence);
  sy_queue_submit(&si, fence, 0);
  vk_hooks.tl_queue_submit(fence);
  vk_queue_unlock();
  if (perf) sy_stage_add(SS_SUBMIT, plat_now_ns() - t_sub);

  if (!count) sy.slots[sy.cur_slot].fence = 0;  // not submitted: free at once
  sy.part_val.store(part);
  vk_hooks.mem_note_submit(part);
  vk_hooks.mem_recording(0);
  plat_mutex_lock(&sy.st_lock);
  sy.issued_part.store(part);
  sy.issued.store(fence);
  plat_cond_broadcast(&sy.cv_work);
  plat_mutex_unlock(&sy.st_lock);
  sy.cur_fence = 0;

  const u64 nsub = ++sy.subs_total;
  if (nsub % 4096 == 0) {
    rec_stats_log();
    const u64 w = sy.wb_waits.exchange(0), s = sy.wb_skips.exchange(0), wns = sy.wb_ns.exchange(0);
    if (w || s)
      rt_log("vk: %llu parts waited %.1f ms in all for an earlier write-back, %llu found it done (KZV_WB_ORDER)",
             (unsigned long long)w, wns / 1e6, (unsigned long long)s);
    const u64 fw = sy.fe_waits.exchange(0), fns = sy.fe_ns.exchange(0);
    if (__atomic_load_n(&mem_fence_early, __ATOMIC_RELAXED) && fw)
      rt_log("vk: %llu parts waited %.1f ms in all for the GPU of a fence released early before their shadow copy "
             "(KZV_FENCE_EARLY)",
             (unsigned long long)fw, fns / 1e6);
  }
  plat_mutex_unlock(&sy.sub_lock);
  if (perf) sy_perf_tick();
  return fence;
}

VkCommandBuffer vk_sync_split(void) { return vk_sync_split_with(nullptr, 0); }

// Inside a recording (the caller holds sub_lock through vk_sync_submit).
VkCommandBuffer vk_sync_split_with(const VkCommandBuffer *extra, int nextra) {
  VkCtx *ctx = vk_ctx();
  const int perf = sy_perf_on();
  const u64 t0 = perf ? plat_now_ns() : 0;
  const u64 fence = sy.cur_fence;
  if (nextra > SY_EXTRA_MAX) rt_fatal("vk: %d command buffers after a part (at most %d)", nextra, SY_EXTRA_MAX);
  rec_end();
  VkCommandBuffer cb = sy.slots[sy.cur_slot].cb;
  VkCommandBuffer tail = VK_NULL_HANDLE;
  if (nextra > 0 && vk_ts_pending()) {
    // The closing stamp must follow the extra buffers, so it gets a buffer of its own.
    const int slot = claim_slot(ctx, fence);  // may move the array: index it afterwards
    tail = sy.slots[slot].cb;
    begin_cb(tail);
    vk_ts_end(tail, fence);
    end_cb(tail);
  } else {
    vk_ts_end(cb, fence);
  }
  end_cb(cb);
  const u64 t1 = perf ? plat_now_ns() : 0;

  VkSparseOrder order{};
  sy_ql_raw_lock();
  vk_hooks.sparse_order(&order, fence, 2);
  vk_queue_unlock();
  vk_hooks.upload_flush(0);
  sy_wb_order(fence);  // before the prologue's shadow sync, as for the last part
  VkCommandBuffer pro = prologue(ctx, fence);

  VkCommandBufferSubmitInfo cbi[SY_CBI_MAX];
  u32 ncb = 0;
  if (pro) add_cb(cbi, &ncb, pro);
  add_cb(cbi, &ncb, cb);
  for (int i = 0; i < nextra; i++) add_cb(cbi, &ncb, extra[i]);
  if (tail) add_cb(cbi, &ncb, tail);
  const u64 part = sy.part_val.load() + 1;
  VkSemaphoreSubmitInfo sig[2];
  u32 nsig = 0;
  sig[nsig++] = sem_info(sy.part_sem, part);
  const u64 t2 = perf ? plat_now_ns() : 0;

  // The producer's own taking of the lock does not send the ring: that is the submit thread's
  // job, and the ring keeps the order.
  sy_ql_raw_lock();
  VkSemaphoreSubmitInfo wait;
  VkSubmitInfo2 si = part_submit_info(cbi, ncb, sig, nsig, &wait, &order, fence);
  const int queued = rt_knob("SUBMIT_THREAD", "1");
  if (queued == 1 || (queued == 2 && rt_ab())) {
    enqueue_part(si, cbi, &wait, sig, fence);
  } else {
    vk_sync_parts_flush();
    const u64 tq = perf ? plat_now_ns() : 0;
    sy_queue_submit(&si, fence, 1);
    if (perf) sy_stage_add(SS_SPLIT_QSUBMIT, plat_now_ns() - tq);
    vk_hooks.tl_queue_submit(fence);
  }
  vk_queue_unlock();
  sy.part_val.store(part);
  vk_hooks.mem_note_submit(part);

  const u64 t3 = perf ? plat_now_ns() : 0;
  sy.cur_slot = claim_slot(ctx, fence);
  VkCommandBuffer next = sy.slots[sy.cur_slot].cb;
  const u64 t4 = perf ? plat_now_ns() : 0;
  begin_cb(next);
  vk_ts_begin(next);
  rec_begin(next);
  if (perf) {
    const u64 t5 = plat_now_ns();
    sy_stage_add(SS_SPLIT_DRAIN, t1 - t0);
    sy_stage_add(SS_SPLIT_PREP, t2 - t1);
    sy_stage_add(SS_SPLIT_SUBMIT, t5 - t2);
    sy_stage_add(SS_SPLIT_CLAIM, t4 - t3);
    sy_stage_add(SS_SPLIT_BEGIN, t5 - t4);
    sy.ss_splits++;
  }
  return next;
}

void sy_wb_order(u64 fence) {
  const u64 need = vk_hooks.mem_wb_need_take(fence);
  if (!need) return;
  if (sy.done.load() >= need) {
    sy.wb_skips++;
    return;
  }
  // A part that overtakes the write-back it depends on would let the GPU read stale guest data,
  // so it is never sent without it: after 500 ms the wait is reported once and goes on.
  static std::atomic<u32> misses;
  const u64 t0 = plat_now_ns();
  int said = 0;
  plat_mutex_lock(&sy.st_lock);
  while (sy.done.load() < need) {
    if (need > sy.issued.load()) {
      // Nothing can bring a value that is not issued while this thread holds the submission.
      plat_mutex_unlock(&sy.st_lock);
      rt_log("vk: KZV_WB_ORDER: the write-back of %llu is not issued yet; part of %llu cannot wait for it",
             (unsigned long long)need, (unsigned long long)fence);
      plat_mutex_lock(&sy.st_lock);
      break;
    }
    const u64 waited = plat_now_ns() - t0;
    if (!said && waited >= 500000000ull) {
      said = 1;
      const u32 m = ++misses;
      if (m <= 8 || (m & (m - 1)) == 0)
        rt_log("vk: KZV_WB_ORDER: the write-back of %llu did not come in 500 ms; part of %llu waits on for it",
               (unsigned long long)need, (unsigned long long)fence);
    }
    plat_cond_wait_ns(&sy.cv_done, &sy.st_lock, said ? 100000000ull : 500000000ull - waited);
  }
  plat_mutex_unlock(&sy.st_lock);
  sy.wb_waits++;
  sy.wb_ns += plat_now_ns() - t0;
}

u64 vk_sync_part_next(void) { return sy.part_val.load() + 1; }

u64 vk_sync_part_done(void) {
  if (!sy.started.load(std::memory_order_acquire)) return 0;
  u64 v = 0;
  vkGetSemaphoreCounterValue(vk_ctx()->device, sy.part_sem, &v);
  return v;
}

void vk_sync_part_wait(u64 value) {
  vk_sync_start();
  VkSemaphoreWaitInfo wi{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
  wi.semaphoreCount = 1;
  wi.pSemaphores = &sy.part_sem;
  wi.pValues = &value;
  if (vkWaitSemaphores(vk_ctx()->device, &wi, UINT64_MAX) != VK_SUCCESS)
    rt_fatal("vk: wait for part %llu failed", (unsigned long long)value);
}

void vk_sync_finish(void) {
  if (!sy.started.load()) return;
  vk_sync_fence_wait(sy.issued.load(), ~0ull);
  vk_hooks.upload_flush(1);
}

void vk_sync_shutdown(void) {
  plat_mutex_lock(&sy.start_lock);
  if (!sy.started.load()) {
    plat_mutex_unlock(&sy.start_lock);
    return;
  }
  vk_sync_finish();
  plat_mutex_lock(&sy.st_lock);
  sy.stop.store(1);
  plat_cond_broadcast(&sy.cv_work);
  plat_mutex_unlock(&sy.st_lock);
  plat_thread_join(sy.completion);
  sy.completion = nullptr;
  plat_mutex_lock(&sy.st_lock);
  free(sy.queue);
  sy.queue = nullptr;
  sy.qhead = sy.qn = sy.qcap = 0;
  plat_mutex_unlock(&sy.st_lock);
  plat_mutex_lock(&sy.sub_lock);
  VkCtx *ctx = vk_ctx();
  vk_queue_lock();  // the ring is empty afterwards
  vk_queue_unlock();
  vk_hooks.wait_device_idle(ctx->device);
  vkDestroyCommandPool(ctx->device, sy.cmd_pool, nullptr);
  sy.cmd_pool = VK_NULL_HANDLE;
  vk_ts_shutdown(ctx);
  vkDestroySemaphore(ctx->device, sy.part_sem, nullptr);
  sy.part_sem = VK_NULL_HANDLE;
  free(sy.slots);
  sy.slots = nullptr;
  sy.nslots = 0;
  sy.started.store(0);
  plat_mutex_unlock(&sy.sub_lock);
  plat_mutex_unlock(&sy.start_lock);
}

void vk_sync_test_hold_submitter(int hold) {
  if (hold) {
    vk_sync_start();
    if (sy.submitter_up.load() == 0 && !plat_thread_spawn(submitter_main, nullptr, "vk submit", 0)) rt_fatal("vk: cannot start the submit thread");
  }
  if (hold) {
    sy.submitter_up.store(2);
  } else {
    int held = 2;
    sy.submitter_up.compare_exchange_strong(held, 1);
  }
  wake_submitter();
}
int vk_sync_test_pending_parts(void) { return sy.pend_n.load(); }
u64 vk_sync_test_full_flushes(void) { return sy.full_flushes.load(); }
VkSemaphore vk_sync_test_part_sem(void) { return sy.part_sem; }
