// GPU timestamps: every part sent is bracketed by a pair of queries; once its value is reached the
// completion thread adds the time the GPU was busy, counting overlapping parts once.
#include "gfx/vk/sync/vk_ts.h"

#include <atomic>
#include <cstdlib>

#include "core/base/host.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/sync/vk_sync.h"
#include "gfx/vk/sync/vk_ts_int.h"

namespace {

constexpr u32 kPairs = 1024;

struct TsRead {
  u32 pair;
  u64 fence;
};

VkQueryPool ts_pool;
std::atomic<int> ts_state;
u32 ts_next;
// Set from vk_ts_open until the pair is read or dropped; pair i owns queries 2i and 2i + 1.
std::atomic<u8> ts_busy[kPairs];
int ts_cur = -1;
double ts_period;
u64 ts_mask;
std::atomic<u64> ts_busy_ns, ts_parts, ts_missed, ts_last_end;
std::atomic<int> test_bits{-1};

void ts_setup(VkCtx *ctx) {
  // Set first, so that each early return below leaves timing unavailable and later opens do not
  // try the setup again.
  ts_state.store(-1);
  u32 n = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(ctx->phys, &n, nullptr);
  // At least one element, because calloc of zero may return null, which would look like running
  // out of memory.
  VkQueueFamilyProperties *fam = (VkQueueFamilyProperties *)calloc(n ? n : 1, sizeof *fam);
  if (!fam) rt_fatal("vk: out of memory");
  vkGetPhysicalDeviceQueueFamilyProperties(ctx->phys, &n, fam);
  u32 bits = ctx->gfx_family < n ? fam[ctx->gfx_family].timestampValidBits : 0;
  free(fam);
  if (test_bits.load() >= 0) bits = (u32)test_bits.load();
  const double period = ctx->props.limits.timestampPeriod;
  if (bits == 0 || !(period > 0)) {
    rt_log("vk: no GPU timestamps on this queue (valid bits %u, period %.3f ns): the perf line shows no GPU time", bits,
           period);
    return;
  }
  VkQueryPoolCreateInfo qi{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
  qi.queryType = VK_QUERY_TYPE_TIMESTAMP;
  qi.queryCount = 2 * kPairs;
  VkResult r = vkCreateQueryPool(ctx->device, &qi, nullptr, &ts_pool);
  if (r != VK_SUCCESS) {
    rt_log("vk: timestamp query pool failed (%d): the perf line shows no GPU time", r);
    ts_pool = VK_NULL_HANDLE;
    return;
  }
  ts_period = period;
  ts_mask = ts_mask_of(bits);
  ts_state.store(1);
}

void ts_read_cb(void *arg) {
  TsRead *rd = (TsRead *)arg;
  u64 v[4] = {};  // start, its availability, end, its availability
  VkCtx *ctx = vk_ctx();
  // Each query yields its value and an availability word, hence the 16-byte stride; pair 5 reads
  // queries 10 and 11. The call does not wait, so VK_NOT_READY is let through and the availability
  // words decide.
  const VkResult r = vkGetQueryPoolResults(ctx->device, ts_pool, 2 * rd->pair, 2, sizeof v, v, 2 * sizeof(u64),
                                           VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT);
  if ((r != VK_SUCCESS && r != VK_NOT_READY) || !v[1] || !v[3]) {
    ts_missed++;
  } else {
    u64 last = ts_last_end.load(), ticks = 0;
    if (!ts_count(v[0], v[2], ts_mask, &last, &ticks)) {
      ts_missed++;
    } else {
      ts_last_end.store(last);
      // A part wholly covered by earlier ones adds no time but still counts as a part.
      if (ticks) {
        const u64 ns = (u64)((double)ticks * ts_period);
        ts_busy_ns += ns;
        vk_hooks.perf_gpu_busy(ns);
      }
      vk_hooks.tl_gpu(rd->fence, v[0] & ts_mask, v[2] & ts_mask);
      ts_parts++;
    }
  }
  // Cleared only after the results are read; sooner, vk_ts_open could reset the queries under the
  // read.
  ts_busy[rd->pair].store(0);
  free(rd);
}

}  // namespace

// 64 bits are handled apart because shifting a 64-bit value by 64 is undefined; 8 bits give 255.
u64 ts_mask_of(u32 bits) { return bits >= 64 ? ~0ull : (1ull << bits) - 1; }

// With *last_end 150, a part from 100 to 200 yields 50 ticks and raises it to 200; a following
// part from 120 to 180 yields 0 and leaves it there.
bool ts_count(u64 start, u64 end, u64 mask, u64 *last_end, u64 *ticks) {
  start &= mask;
  end &= mask;
  *ticks = 0;
  if (end < start) return false;
  u64 last = *last_end;
  // With mask 255, *last_end 250 and start 5, the gap of 245 exceeds 127, so the old end is
  // dropped and a part ending at 15 counts its full 10 ticks.
  if (mask != ~0ull && last > start && last - start > mask / 2) last = 0;
  const u64 from = start > last ? start : last;
  if (from < end) *ticks = end - from;
  *last_end = end > last ? end : last;
  return true;
}

// GPU timestamps are taken for the statistics hub's GPU time and for the timeline trace.
static int timing_on(void) { return vk_hooks.perf_gpu_timing() || vk_hooks.tl_on(); }

void vk_ts_start(VkCtx *ctx) {
  if (ts_state.load() == 0 && timing_on()) ts_setup(ctx);
  vk_hooks.perf_set_gpu_stats(gpu_stats);
}

int vk_ts_open(VkCommandBuffer cb) {
  if (!timing_on()) return -1;
  // Covers timing that is switched on after vk_ts_start ran.
  if (ts_state.load() == 0) ts_setup(vk_ctx());
  if (ts_state.load() != 1) return -1;
  const u32 pair = ts_next % kPairs;
  // The ring has come round to a pair still in use. ts_next stays put, so the next open tries the
  // same pair again.
  if (ts_busy[pair].load()) {
    ts_missed++;
    return -1;
  }
  ts_next++;
  ts_busy[pair].store(1);
  // Vulkan requires a query to be reset before it is written again, so this precedes the stamp.
  rc_vkCmdResetQueryPool(cb, ts_pool, 2 * pair, 2);
  rc_vkCmdWriteTimestamp(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, ts_pool, 2 * pair);
  return (int)pair;
}

void vk_ts_close(VkCommandBuffer cb, int pair, u64 fence) {
  if (pair < 0) return;
  rc_vkCmdWriteTimestamp(cb, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, ts_pool, 2 * (u32)pair + 1);
  TsRead *rd = (TsRead *)malloc(sizeof *rd);
  if (!rd) rt_fatal("vk: out of memory");
  *rd = TsRead{(u32)pair, fence};
  // Ownership of rd passes to ts_read_cb, which frees it and releases the pair.
  vk_completion_add(fence, ts_read_cb, rd);
}

void vk_ts_begin(VkCommandBuffer cb) { ts_cur = vk_ts_open(cb); }

void vk_ts_end(VkCommandBuffer cb, u64 fence) {
  vk_ts_close(cb, ts_cur, fence);
  ts_cur = -1;
}

int vk_ts_pending(void) { return ts_cur >= 0; }

void vk_ts_drop(void) {
  // No read will follow for a dropped recording, so the pair is released here; left busy, it would
  // block vk_ts_open when the ring returned to it.
  if (ts_cur >= 0) ts_busy[ts_cur].store(0);
  ts_cur = -1;
}

void gpu_stats(PerfGpu *out) {
  *out = PerfGpu{};
  out->have_gpu = ts_state.load() == 1;
  // The exchanges make each call report only what was added since the one before.
  out->gpu_ns = ts_busy_ns.exchange(0);
  out->gpu_parts = ts_parts.exchange(0);
  out->gpu_missed = ts_missed.exchange(0);
  out->have_vram = vk_hooks.mem_vram(&out->vram_used, &out->vram_budget, &out->vram_exact);
}

void vk_ts_shutdown(VkCtx *ctx) {
  // The provider is withdrawn before the state it reports on is torn down.
  vk_hooks.perf_set_gpu_stats(nullptr);
  if (ts_pool) vkDestroyQueryPool(ctx->device, ts_pool, nullptr);
  ts_pool = VK_NULL_HANDLE;
  // Back to 0 rather than -1, so a later start or open may run the setup again.
  ts_state.store(0);
  ts_last_end.store(0);
  ts_cur = -1;
  for (auto &b : ts_busy) b.store(0);
}

void vk_ts_test_valid_bits(int bits) { test_bits.store(bits); }
int vk_ts_test_state(void) { return ts_state.load(); }
