// Samples passed: a ring of 4096 occlusion queries, one query per pass with counted draws, the
// ended slots of one report gathered into a segment that the completion thread reads, sums into
// the running count and writes into the report.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/exec/xfer/xfer_int.h"
#include "gfx/vk/mem/mode/vk_mode.h"
#include "gfx/vk/rec/vk_rec.h"

namespace {

// Counts samples passed without stalling the replay. A counted draw opens a query on a free ring
// slot, the pass end closes it and adds the slot to a list, and a report or reset moves that list
// into a segment queued on the submission's fence. Once the fence is reached, segment_cb adds up
// the results, frees the slots and writes the report. Recording and completion meet at the busy
// flags: a slot is taken while recording and given back only after it was read and reset.
struct OqSegment {
  u64 addr;
  int reset, lost;
  u32 n;
  u32 q[];
};

VkQueryPool oq_pool;
// 0 not tried yet, 1 usable, -1 refused. A refusal stays until shutdown, so it is logged once.
int oq_state;
VkQueryControlFlags oq_flags;
std::atomic<u8> oq_busy[OQ_SLOTS];
// Runs on without wrapping at the ring size; the mask picks the slot, so 4097 means slot 1.
u32 oq_next;
int oq_counting;
int oq_open = -1;
u32 *oq_seg;
u32 oq_nseg, oq_capseg;
// oq_lost: a draw found no free slot since the last segment. oq_reported: a report came since the
// last reset. oq_keep: counting no longer stops at a report.
int oq_lost, oq_reported, oq_keep;
// Written by the completion thread only; read by tests.
std::atomic<u64> oq_count;
std::atomic<int> unavailable_said;

int make_pool(VkQueryPool *pool, VkQueryControlFlags *flags, const char **why, int *err) {
  const VkCtx *c = vk_ctx();
  if (!c) return 0;
  VkPhysicalDeviceVulkan12Features v12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
  VkPhysicalDeviceFeatures2 f2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  f2.pNext = &v12;
  vkGetPhysicalDeviceFeatures2(c->phys, &f2);
  // Slots are reset from the CPU with vkResetQueryPool, which needs this feature.
  if (!v12.hostQueryReset) {
    *why = "vk: no hostQueryReset: samples-passed counters report 0";
    return 0;
  }
  VkQueryPoolCreateInfo qi{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
  qi.queryType = VK_QUERY_TYPE_OCCLUSION;
  qi.queryCount = OQ_SLOTS;
  const VkResult r = vkCreateQueryPool(c->device, &qi, nullptr, pool);
  if (r != VK_SUCCESS) {
    *err = (int)r;
    *why = nullptr;
    return 0;
  }
  *flags = f2.features.occlusionQueryPrecise ? VK_QUERY_CONTROL_PRECISE_BIT : 0;
  return 1;
}

VkResult results(VkQueryPool pool, u32 first, u32 n, u64 *data) {
  // Each slot fills 16 bytes, the count and then its availability. Without the wait flag the call
  // may return VK_NOT_READY, which segment_cb accepts.
  return vkGetQueryPoolResults(vk_ctx()->device, pool, first, n, (size_t)n * 16, data, 16,
                               VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT);
}

void host_reset(VkQueryPool pool, u32 first, u32 n) { vkResetQueryPool(vk_ctx()->device, pool, first, n); }

void end_open(VkExec *ex) {
  if (oq_open < 0) return;
  rc_vkCmdEndQuery(ex->cb, oq_pool, (u32)oq_open);
  ex->recorded++;
  if (oq_nseg == oq_capseg) {
    const u32 cap = oq_capseg ? 2 * oq_capseg : 64;
    void *p = realloc(oq_seg, (size_t)cap * sizeof(u32));
    if (!p) rt_fatal("vk: out of memory");
    oq_seg = static_cast<u32 *>(p);
    oq_capseg = cap;
  }
  oq_seg[oq_nseg++] = (u32)oq_open;
  oq_open = -1;
}

void segment_cb(void *arg) {
  OqSegment *s = static_cast<OqSegment *>(arg);
  auto res = xfer_seams.oq_results ? xfer_seams.oq_results : results;
  auto reset = xfer_seams.oq_reset ? xfer_seams.oq_reset : host_reset;
  u64 sum = 0;
  // Reads consecutive slots together, at most 64 because data holds 64 pairs. Slots 4094, 4095, 0,
  // 1 make two runs, since the ring's wrap breaks the sequence.
  for (u32 i = 0; i < s->n;) {
    u32 run = 1;
    while (i + run < s->n && run < 64 && s->q[i + run] == s->q[i] + run) run++;
    u64 data[128] = {};
    const VkResult r = res(oq_pool, s->q[i], run, data);
    if (r != VK_SUCCESS && r != VK_NOT_READY) rt_fatal("vk: occlusion query results failed (%d)", (int)r);
    for (u32 k = 0; k < run; k++) {
      if (data[2 * k + 1]) {
        sum += data[2 * k];
      } else {
        // A missing result counts as one sample, so that what was drawn does not pass for hidden.
        sum += 1;
        if (!unavailable_said.exchange(1))
          rt_log("vk: occlusion query slot %u not available after its fence, counted as visible", s->q[i] + k);
      }
    }
    // The reset must come before the busy flag is cleared: from then on the recording side may
    // begin a new query on the slot.
    reset(oq_pool, s->q[i], run);
    for (u32 k = 0; k < run; k++) oq_busy[(s->q[i] + k) & (OQ_SLOTS - 1)].store(0, std::memory_order_release);
    i += run;
  }
  u64 count = oq_count.load(std::memory_order_relaxed);
  // A reset drops the sum, but its slots still had to be read and freed above. Otherwise lost
  // draws matter only when nothing was counted: from 500, a sum of 0 with losses gives 501, a sum
  // of 30 gives 530.
  if (s->reset)
    count = 0;
  else
    count += sum == 0 && s->lost ? 1 : sum;
  oq_count.store(count, std::memory_order_relaxed);
  if (s->addr) {
    u64 *w = (u64 *)(uintptr_t)s->addr;
    w[0] = count;
    w[1] = x_now();
  }
  free(s);
}

}  // namespace

int oq_ready(void) {
  if (oq_state) return oq_state > 0;
  const char *why = nullptr;
  int err = 0;
  auto make = xfer_seams.oq_make ? xfer_seams.oq_make : make_pool;
  if (!make(&oq_pool, &oq_flags, &why, &err)) {
    oq_state = -1;
    if (why)
      rt_log("%s", why);
    else
      rt_log("vk: occlusion query pool creation failed (%d): samples-passed counters report 0", err);
    return 0;
  }
  (xfer_seams.oq_reset ? xfer_seams.oq_reset : host_reset)(oq_pool, 0, OQ_SLOTS);
  oq_state = 1;
  return 1;
}

void oq_close(VkExec *ex, u64 addr, int reset) {
  // Ended first so that the open query's slot still joins this segment.
  end_open(ex);
  OqSegment *s = static_cast<OqSegment *>(x_alloc(sizeof(OqSegment) + (size_t)oq_nseg * sizeof(u32)));
  s->addr = addr;
  s->reset = reset;
  s->lost = oq_lost;
  s->n = oq_nseg;
  if (oq_nseg) memcpy(s->q, oq_seg, (size_t)oq_nseg * sizeof(u32));
  oq_nseg = 0;
  oq_lost = 0;
  // segment_cb owns the segment from here and frees it. Even one without slots is queued, since
  // its report or reset must still take effect.
  x_completion(ex->fence, segment_cb, s);
}

void oq_reset_counter(VkExec *ex) {
  oq_close(ex, 0, 1);
  oq_counting = 1;
  oq_reported = 0;
}

void oq_report(VkExec *ex, u64 addr, int has_addr) {
  oq_close(ex, has_addr ? addr : 0, 0);
  // After a reset, the first report stops counting. A second one without a reset in between turns
  // oq_keep on, and counting then continues until shutdown.
  if (oq_reported && !oq_keep) {
    oq_keep = 1;
    rt_log("vk: samples passed reported twice without a reset: counting every draw from now on");
  }
  oq_reported = 1;
  // Once kept, counting goes on (again) for every later draw.
  oq_counting = oq_keep;
}

void vk_exec_oq_draw(VkExec *ex) {
  // An open query covers the later draws of its pass too, so only the first counted draw begins
  // one.
  if (oq_state <= 0 || !oq_counting || oq_open >= 0) return;
  const u32 slot = oq_next & (OQ_SLOTS - 1);
  // Still busy means the completion thread has not given the slot back. oq_next stays put, so the
  // next draw tries the same slot again.
  if (oq_busy[slot].load(std::memory_order_acquire)) {
    xfer_warn(W_QUERY, "occlusion query ring full: draws left uncounted");
    oq_lost = 1;
    return;
  }
  oq_busy[slot].store(1, std::memory_order_relaxed);
  oq_next++;
  rc_vkCmdBeginQuery(ex->cb, oq_pool, slot, oq_flags);
  ex->recorded++;
  oq_open = (int)slot;
}

// Vulkan requires a query begun inside a render pass to end inside it too, so this must run before
// the pass is closed.
void vk_exec_oq_pass_end(VkExec *ex) { end_open(ex); }

int vk_exec_oq_busy(void) { return oq_open >= 0 || oq_nseg > 0 || oq_counting; }

int vk_exec_oq_state(void) { return (oq_open >= 0 ? 2 : 0) + (oq_counting ? 1 : 0); }

u64 oq_count_now(void) { return oq_count.load(); }

int oq_busy_slots(void) {
  int n = 0;
  for (const auto &b : oq_busy) n += b.load() != 0;
  return n;
}

void vk_exec_xfer_shutdown(void) {
  // Only a pool from make_pool is destroyed here, not one supplied through the seam. With oq_state
  // back at 0, oq_ready can make a new pool.
  if (oq_pool && !xfer_seams.oq_make && vk_ctx()) vkDestroyQueryPool(vk_ctx()->device, oq_pool, nullptr);
  oq_pool = VK_NULL_HANDLE;
  oq_state = 0;
  oq_flags = 0;
  for (auto &b : oq_busy) b.store(0);
  oq_next = 0;
  oq_counting = 0;
  oq_open = -1;
  free(oq_seg);
  oq_seg = nullptr;
  oq_nseg = oq_capseg = 0;
  oq_lost = oq_reported = oq_keep = 0;
  oq_count.store(0);
}
