// The completion side: the "vk completion" thread, the callback FIFO and the waits for values.
#include <cstdio>

#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "core/diag/perf.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/sync/vk_sync.h"
#include "gfx/vk/sync/vk_sync_int.h"
#include "platform/plat_clock.h"
#include "platform/plat_sys.h"

namespace {

// Bounding each wait also lets the completion loop come back to test its stop flag and the hang
// clock while the GPU makes no progress.
constexpr u64 kGpuWaitNs = 100000000ull;  // a time-out of the GPU wait is normal
constexpr int kHangSeconds = 5;

std::atomic<VkSyncGpuWait> test_wait;
std::atomic<VkSyncClock> test_clock;
std::atomic<int> hang_said;

// Per thread, so deferring on one thread leaves the adds of other threads going straight to the
// FIFO.
thread_local VkCompletionList *defer_to;

u64 now(void) {
  VkSyncClock c = test_clock.load();
  return c ? c() : plat_now_ns();
}

// Waits up to 100 ms for want; the value reached.
u64 gpu_wait(VkCtx *ctx, u64 want) {
  if (VkSyncGpuWait w = test_wait.load()) return w(want, kGpuWaitNs);
  VkSemaphoreWaitInfo wi{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
  wi.semaphoreCount = 1;
  wi.pSemaphores = &ctx->timeline;
  wi.pValues = &want;
  VkResult r = vkWaitSemaphores(ctx->device, &wi, kGpuWaitNs);
  if (r != VK_SUCCESS && r != VK_TIMEOUT) {
    if (r == VK_ERROR_DEVICE_LOST) vk_hooks.exec_recent_log();
    rt_fatal("vk: vkWaitSemaphores failed (%d; device lost?)", r);
  }
  // The counter is read even after a time-out. It may be beyond want, in which case the caller
  // handles several values in one pass.
  u64 v = 0;
  r = vkGetSemaphoreCounterValue(ctx->device, ctx->timeline, &v);
  if (r != VK_SUCCESS) {
    if (r == VK_ERROR_DEVICE_LOST) vk_hooks.exec_recent_log();
    rt_fatal("vk: vkWaitSemaphores failed (%d; device lost?)", r);
  }
  return v;
}

// Pops the FIFO's head when its value is reached. Under st_lock.
bool pop_ready(u64 reached, Pending *out) REQUIRES(sy.st_lock) {
  // Only the head is tested, which keeps callbacks in queue order even when fences are not. With
  // fences 9, 7 queued and 8 reached, nothing is popped: 7 waits behind 9.
  if (sy.qn == 0 || sy.queue[sy.qhead].fence > reached) return false;
  *out = sy.queue[sy.qhead];
  sy.qhead++;
  if (--sy.qn == 0) sy.qhead = 0;
  return true;
}

// The live entries are contiguous from qhead. When they touch the end of the array, popped space
// at the front is reclaimed first; the array grows only if there is none. With qcap 256, qhead 200
// and qn 56, the 56 entries slide to index 0; with qhead 0 and qn 256, the capacity becomes 512.
void fifo_push(u64 fence, void (*fn)(void *), void *arg) REQUIRES(sy.st_lock) {
  if (sy.qhead + sy.qn == sy.qcap) {
    if (sy.qhead > 0) {
      for (int i = 0; i < sy.qn; i++) sy.queue[i] = sy.queue[sy.qhead + i];
      sy.qhead = 0;
    } else {
      const int cap = sy.qcap ? sy.qcap * 2 : 256;
      Pending *q = (Pending *)realloc(sy.queue, sizeof(Pending) * (size_t)cap);
      if (!q) rt_fatal("vk: out of memory (completion queue)");
      sy.queue = q;
      sy.qcap = cap;
    }
  }
  sy.queue[sy.qhead + sy.qn++] = Pending{fence, fn, arg};
}

// Relative to the load base, so the logged number does not depend on where the executable was
// mapped.
u64 exe_offset(const void *fn) { return (u64)((uintptr_t)fn - plat_exe_base()); }

// With the frame timeline on: what the callbacks cost per value, by function (completion thread
// only).
struct CbCost {
  void (*fn)(void *);
  u64 ns, n;
};
CbCost cb_cost[32];
u64 cb_values;

// Slots fill from the front, so the first null fn ends the table. Once 32 different functions hold
// slots, the time of further ones is dropped.
void cb_cost_add(void (*fn)(void *), u64 ns) {
  for (CbCost &c : cb_cost) {
    if (c.fn == fn || !c.fn) {
      c.fn = fn;
      c.ns += ns;
      c.n++;
      return;
    }
  }
}

void cb_cost_values(u64 passed) {
  cb_values += passed;
  if (cb_values < 3000) return;
  char buf[1121];
  size_t at = 0;
  buf[0] = 0;
  for (CbCost &c : cb_cost) {
    if (!c.fn) break;
    char item[96];
    // Total time is averaged over the values passed, while the count in brackets is the plain
    // number of calls: 30,000,000 ns over 3000 values prints 0.010 ms.
    const int w = snprintf(item, sizeof item, "; build/kzv+%#llx %.3f ms (%llu)", (unsigned long long)exe_offset((void *)c.fn),
                           c.ns / 1e6 / (double)cb_values, (unsigned long long)c.n);
    if (w <= 0 || at + (size_t)w >= sizeof buf) break;
    memcpy(buf + at, item, (size_t)w + 1);
    at += (size_t)w;
  }
  rt_log("vk: completion side effects per value over %llu values (KZV_TRACE_TL, tools/run/sym.py)%s",
         (unsigned long long)cb_values, buf);
  memset(cb_cost, 0, sizeof cb_cost);
  cb_values = 0;
}

}  // namespace

// Holds st_lock except while waiting for the GPU, running a callback or doing the work after a
// step. Each pass waits for the value after done, runs the callbacks that became ready and only
// then publishes done.
void sy_completion_main(void *arg) NO_THREAD_SAFETY_ANALYSIS {
  VkCtx *ctx = (VkCtx *)arg;
  u64 miss_since = 0;  // when the wanted value was first not reached, 0 while it is
  plat_mutex_lock(&sy.st_lock);
  for (;;) {
    while (!sy.stop.load() && sy.done.load() == sy.issued.load() &&
           (sy.qn == 0 || sy.queue[sy.qhead].fence > sy.done.load()))
      plat_cond_wait(&sy.cv_work, &sy.st_lock);
    if (sy.stop.load()) break;
    u64 reached = sy.done.load();
    if (reached < sy.issued.load()) {
      const u64 want = reached + 1;
      plat_mutex_unlock(&sy.st_lock);
      sy.gpu_t0.store(plat_now_ns());
      reached = gpu_wait(ctx, want);
      sy.gpu_t0.store(0);
      if (reached < want) {
        const u64 t = now();
        if (!miss_since) miss_since = t;
        // The time runs from the first missed wait, not from the submission. The exchange comes
        // last, so the flag is used up only once the limit has passed.
        if (t - miss_since >= kHangSeconds * 1000000000ull && !hang_said.exchange(1)) {
          rt_log("vk: the GPU has not finished submission %llu in %d s and the driver reports no device loss",
                 (unsigned long long)want, kHangSeconds);
          vk_hooks.crumbs_report_hang();
        }
      } else {
        miss_since = 0;
      }
      plat_mutex_lock(&sy.st_lock);
      // Keeps done from passing issued. The sleep test above asks for equality, so a larger done
      // would leave this thread spinning.
      if (reached > sy.issued.load()) reached = sy.issued.load();
      vk_hooks.tl_reached(reached, 0);
    }
    Pending p;
    while (pop_ready(reached, &p)) {
      // Unlocked so that a callback can itself add completions; one whose fence is already reached
      // runs in this same loop. A callback must not wait without limit for a value beyond done,
      // since this thread is the one that would advance it.
      plat_mutex_unlock(&sy.st_lock);
      sy.cb_fn.store(p.fn);
      const u64 c0 = plat_now_ns();
      sy.cb_t0.store(c0);
      p.fn(p.arg);
      sy.cb_t0.store(0);
      if (vk_hooks.tl_on()) cb_cost_add(p.fn, plat_now_ns() - c0);
      plat_mutex_lock(&sy.st_lock);
    }
    if (reached > sy.done.load()) {
      const u64 passed = reached - sy.done.load();
      // Stored after the callbacks, so a thread released by a fence wait finds that those popped
      // for the value have already run.
      sy.done.store(reached);
      plat_cond_broadcast(&sy.cv_done);
      plat_mutex_unlock(&sy.st_lock);
      vk_hooks.tl_reached(reached, 1);
      if (vk_hooks.tl_on()) cb_cost_values(passed);
      vk_hooks.mem_collect();
      plat_mutex_lock(&sy.st_lock);
    }
  }
  plat_mutex_unlock(&sy.st_lock);
}

// A deferred entry is only appended to the thread's list, without a lock, and does not run from
// there. Its place in the callback order is set when it is added again with deferral off.
void vk_completion_add(u64 fence, void (*fn)(void *), void *arg) {
  if (VkCompletionList *l = defer_to) {
    if (l->n == l->cap) {
      const int cap = l->cap ? l->cap * 2 : 64;
      VkCompletionEnt *e = (VkCompletionEnt *)realloc(l->e, sizeof(VkCompletionEnt) * (size_t)cap);
      if (!e) rt_fatal("vk: out of memory (completion list)");
      l->e = e;
      l->cap = cap;
    }
    l->e[l->n++] = VkCompletionEnt{fence, fn, arg};
    return;
  }
  plat_mutex_lock(&sy.st_lock);
  fifo_push(fence, fn, arg);
  // Behind an unreached head a new entry changes nothing, so no wake-up is needed. It is a
  // broadcast because issued waits sleep on cv_work too, and a single wake-up could go to one of
  // them.
  if (sy.done.load() >= fence || sy.qn == 1) plat_cond_broadcast(&sy.cv_work);
  plat_mutex_unlock(&sy.st_lock);
}

// The list stays the caller's and must remain valid until deferral ends. A second call replaces
// the first; there is no nesting.
void vk_completion_defer(VkCompletionList *list) { defer_to = list; }

int vk_sync_fence_wait(u64 value, u64 timeout_ns) {
  // A value neither issued nor reserved has no submission on its way, so the wait fails at once.
  // With issued 10 and reserved 12, waiting for 11 may block, but 13 returns 0.
  if (value > sy.issued.load() && value > sy.reserved.load()) return 0;
  if (sy.done.load() >= value) return 1;
  vk_sync_start();
  const u64 t0 = plat_now_ns();
  // Time-outs of 2^62 ns or more, UINT64_MAX included, count as no limit.
  const bool forever = timeout_ns > (1ull << 62) - 1;
  plat_mutex_lock(&sy.st_lock);
  while (sy.done.load() < value) {
    if (forever) {
      plat_cond_wait(&sy.cv_done, &sy.st_lock);
      continue;
    }
    const u64 spent = plat_now_ns() - t0;
    if (spent >= timeout_ns) break;
    // Only the remainder is waited for, so wake-ups for other values do not extend the limit:
    // woken after 30 of 100 ms, it sleeps for at most 70 more.
    plat_cond_wait_ns(&sy.cv_done, &sy.st_lock, timeout_ns - spent);
  }
  const int ok = sy.done.load() >= value;
  plat_mutex_unlock(&sy.st_lock);
  perf_end(PERF_FENCE, t0);
  vk_hooks.perf_gpu_wait(t0);
  if (vk_hooks.tl_on()) vk_hooks.tl_wait(value, t0);
  if (!ok && timeout_ns >= 100000000ull) {
    static std::atomic<u32> give_ups;
    const u32 g = ++give_ups;
    // Logs the first 20 give-ups, then every 50th (50, 100 and so on), to keep a lasting stall
    // from flooding the log.
    if (g <= 20 || g % 50 == 0) {
      const u64 t = plat_now_ns();
      char sub[64] = "idle", comp[96] = "idle";
      if (u64 s = sy.submit_t0.load()) snprintf(sub, sizeof sub, "in vkQueueSubmit2 for %.1f ms", (t - s) / 1e6);
      if (u64 c = sy.cb_t0.load())
        snprintf(comp, sizeof comp, "in the callback build/kzv+%#llx for %.1f ms",
                 (unsigned long long)exe_offset((const void *)sy.cb_fn.load()), (t - c) / 1e6);
      else if (u64 w = sy.gpu_t0.load())
        snprintf(comp, sizeof comp, "waiting for the GPU for %.1f ms", (t - w) / 1e6);
      u32 pq = 0;
      int pw = 0;
      vk_hooks.pipeline_async_busy(&pq, &pw);
      u64 gpu = 0;
      if (VkCtx *ctx = vk_ctx()) vkGetSemaphoreCounterValue(ctx->device, ctx->timeline, &gpu);
      rt_log("vk: fence wait %u for %llu gave up after %.1f ms: reserved %llu issued %llu queued %llu gpu %llu done "
             "%llu, parts waiting %d; submit %s; completion thread %s; pipelines %u queued or building, %d workers "
             "busy",
             g, (unsigned long long)value, (t - t0) / 1e6, (unsigned long long)sy.reserved.load(),
             (unsigned long long)sy.issued.load(), (unsigned long long)sy.queued.load(), (unsigned long long)gpu,
             (unsigned long long)sy.done.load(), sy.pend_n.load(), sub, comp, pq, pw);
    }
  }
  return ok;
}

int vk_sync_issued_wait(u64 value, u64 timeout_ns) {
  vk_sync_start();
  const u64 t0 = plat_now_ns();
  const bool forever = timeout_ns > (1ull << 62) - 1;
  plat_mutex_lock(&sy.st_lock);
  // Ends early with 0 when value was never reserved, even with no time limit.
  while (sy.issued.load() < value && value <= sy.reserved.load()) {
    const u64 spent = plat_now_ns() - t0;
    if (!forever && spent >= timeout_ns) break;
    plat_cond_wait_ns(&sy.cv_work, &sy.st_lock, forever ? UINT64_MAX : timeout_ns - spent);
  }
  const int ok = sy.issued.load() >= value;
  plat_mutex_unlock(&sy.st_lock);
  return ok;
}

u64 vk_sync_fence_done(void) { return sy.done.load(); }
u64 vk_sync_fence_queued(void) { return sy.queued.load(); }
u64 vk_sync_issued(void) { return sy.issued.load(); }
u64 vk_sync_issued_pair(u64 *part) {
  // The lock keeps a writer that holds it from changing one of the two between the reads.
  plat_mutex_lock(&sy.st_lock);
  const u64 v = sy.issued.load();
  if (part) *part = sy.issued_part.load();
  plat_mutex_unlock(&sy.st_lock);
  return v;
}

void vk_sync_test_gpu_wait(VkSyncGpuWait wait, VkSyncClock clock) {
  // The clock goes first, so a thread that sees the new wait also sees its clock.
  test_clock.store(clock);
  test_wait.store(wait);
}
// A stall already past the limit is reported again at its next missed wait, because its start time
// is kept.
void vk_sync_test_rearm_hang(void) { hang_said.store(0); }
