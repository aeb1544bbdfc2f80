// GPU timings of the decodes (KZV_ASTC_TIME): timestamp pairs around each chunk's dispatches and
// around each whole call, read back later without waiting, summed per block size, with the
// largest decode remembered.
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/tex/astc/vk_astc_int.h"

namespace {

// Measures with GPU timestamps how long the decodes take and adds the results up. astc_time_begin
// opens a record for the call and stamps its start, the chunk functions stamp around the
// dispatches, and astc_time_end stamps the end. Results come later: poll_locked, run by the next
// timed call, by vk_astc_time_get and by the summary, takes the pairs that are available and skips
// the rest. A slot stays busy from slot_take until its pair is read. The state is guarded by
// t_lock.
constexpr int kFps = 169, kSlots = 256, kCalls = 64;
constexpr VkPipelineStageFlags2 kAll = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;

struct TFp {
  u64 texels, chunks;
  double us;
};
// Slot s owns queries 2s and 2s + 1, start and end. whole tells the pair around a call from the
// pair around one chunk's dispatches.
struct TSlot {
  u64 texels;
  u32 id;
  int fp;
  int busy;
  int whole;
};
// done counts the slots read back, slots those taken; complete falls to 0 when no slot was free
// for part of the call.
struct TCall {
  u32 id, w, h, regions, chunks, done, slots;
  int complete;
  u64 texels;
  double us, total;
  int fp;
};

PlatMutex t_lock;
// Indexed by bh + 13 * bw with sides up to 12, hence 13 * 13 = 169 entries: 8x5 is 109, and 109 /
// 13 and 109 % 13 give 8 and 5 back.
TFp t_fp[kFps] GUARDED_BY(t_lock);
TSlot t_slot[kSlots] GUARDED_BY(t_lock);
TCall t_call[kCalls] GUARDED_BY(t_lock);
u32 t_ids GUARDED_BY(t_lock);
u32 t_next GUARDED_BY(t_lock);
u64 t_max_texels GUARDED_BY(t_lock);
int t_max_fp GUARDED_BY(t_lock);
double t_max_us GUARDED_BY(t_lock), t_max_total GUARDED_BY(t_lock);
VkQueryPool t_pool GUARDED_BY(t_lock);
VkDevice t_dev GUARDED_BY(t_lock);
u64 t_mask GUARDED_BY(t_lock);
double t_ns_per_tick GUARDED_BY(t_lock);
// -1 until the setting is read or vk_astc_time_enable overrides it.
int t_on GUARDED_BY(t_lock) = -1;
int t_refused GUARDED_BY(t_lock);  // this device cannot time

int on_locked(void) REQUIRES(t_lock) {
  if (t_on < 0) {
    const char *s = cfg_get("KZV_ASTC_TIME");
    t_on = s && *s && *s != '0';
  }
  return t_on;
}

// The pool of the current device, made at its first timed call; 0 when the device cannot time.
int pool_locked(VkCtx *ctx) REQUIRES(t_lock) {
  if (t_dev != ctx->device) {
    t_dev = ctx->device;
    t_pool = VK_NULL_HANDLE;
    t_refused = 0;
    // These records refer to the old device's queries; the sums in t_fp carry on.
    memset(t_slot, 0, sizeof t_slot);
    memset(t_call, 0, sizeof t_call);
    t_next = 0;
  }
  if (t_pool) return 1;
  if (t_refused) return 0;
  VkPhysicalDeviceVulkan12Features v12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
  VkPhysicalDeviceFeatures2 f2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  f2.pNext = &v12;
  vkGetPhysicalDeviceFeatures2(ctx->phys, &f2);
  u32 nq = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(ctx->phys, &nq, nullptr);
  VkQueueFamilyProperties qf[32]{};
  if (nq > 32) nq = 32;
  vkGetPhysicalDeviceQueueFamilyProperties(ctx->phys, &nq, qf);
  const u32 bits = ctx->gfx_family < nq ? qf[ctx->gfx_family].timestampValidBits : 0;
  VkQueryPoolCreateInfo qi{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
  qi.queryType = VK_QUERY_TYPE_TIMESTAMP;
  qi.queryCount = 2 * kSlots;
  // hostQueryReset is required because poll_locked resets pairs from the CPU. A refusal is kept
  // for the device, so enabling the timing again does not retry the pool.
  if (!v12.hostQueryReset || !bits || vkCreateQueryPool(ctx->device, &qi, nullptr, &t_pool) != VK_SUCCESS) {
    t_pool = VK_NULL_HANDLE;
    t_refused = 1;
    t_on = 0;
    rt_log("vk: KZV_ASTC_TIME: no hostQueryReset or no timestamps on the queue; ASTC decodes not timed");
    return 0;
  }
  vkResetQueryPool(ctx->device, t_pool, 0, 2 * kSlots);
  // Shifting a 64-bit value by 64 is undefined, so full-width counters get their own case.
  t_mask = bits >= 64 ? ~0ull : (1ull << bits) - 1;
  t_ns_per_tick = ctx->props.limits.timestampPeriod;
  return 1;
}

TCall *call_of(u32 id) REQUIRES(t_lock) {
  // The ring holds 64 calls, so ids 6 and 70 share an entry; comparing the id keeps late results
  // of 6 out of the record of 70.
  TCall *c = &t_call[id % kCalls];
  return c->id == id ? c : nullptr;
}

void call_result(TCall *c) REQUIRES(t_lock) {
  // Runs once per slot read, so done must go up before the other tests. A call that missed a slot
  // would show too little time and cannot become the largest.
  if (++c->done < c->slots || !c->complete || c->texels <= t_max_texels) return;
  t_max_texels = c->texels;
  t_max_fp = c->fp;
  t_max_us = c->us;
  t_max_total = c->total;
  const double m = (double)c->texels / 1e6;
  rt_log("vk: ASTC time: largest decode so far %.2f M texels (%dx%d; %u regions, the first %ux%u; %u scratch "
         "chunks): dispatches %.0f us of GPU time (%.0f us per M texel), %.0f us with the copies",
         m, c->fp / 13, c->fp % 13, c->regions, c->w, c->h, c->chunks, c->us, m > 0 ? c->us / m : 0.0, c->total);
}

void poll_locked(void) REQUIRES(t_lock) {
  if (!t_pool) return;
  for (int s = 0; s < kSlots; s++) {
    TSlot &sl = t_slot[s];
    if (!sl.busy) continue;
    u64 q[4] = {};
    // Without the wait flag this returns at once. A query yields its value and then its
    // availability, 16 bytes together, so q[1] and q[3] tell whether q[0] and q[2] count.
    const VkResult r = vkGetQueryPoolResults(t_dev, t_pool, 2 * (u32)s, 2, sizeof q, q, 16,
                                             VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT);
    if ((r != VK_SUCCESS && r != VK_NOT_READY) || !q[1] || !q[3]) continue;
    // The mask keeps the difference right across a counter wrap: with 8 bits, 250 to 3 gives 9
    // ticks.
    const double us = (double)((q[2] - q[0]) & t_mask) * t_ns_per_tick / 1000.0;
    TCall *c = call_of(sl.id);
    if (sl.whole) {
      if (c) c->total += us;
    } else {
      TFp &f = t_fp[sl.fp];
      f.texels += sl.texels;
      f.chunks++;
      f.us += us;
      if (c) c->us += us;
    }
    if (c) call_result(c);
    sl = TSlot{};
    // A timestamp query must be reset before it is written again, so this comes before the slot
    // can be handed out.
    vkResetQueryPool(t_dev, t_pool, 2 * (u32)s, 2);
  }
}

// The next free slot after t_next, or -1.
int slot_take(u32 id, int fp, u64 texels, int whole) REQUIRES(t_lock) {
  for (int i = 0; i < kSlots; i++) {
    const int s = (int)((t_next + (u32)i) % kSlots);
    if (t_slot[s].busy) continue;
    t_slot[s] = TSlot{texels, id, fp, 1, whole};
    t_next = (u32)(s + 1) % kSlots;
    if (TCall *c = call_of(id)) c->slots++;
    return s;
  }
  if (TCall *c = call_of(id)) c->complete = 0;
  return -1;
}

void stamp(VkCommandBuffer cb, int slot, u32 which) REQUIRES(t_lock) {
  rc_vkCmdWriteTimestamp2(cb, kAll, t_pool, 2 * (u32)slot + which);
}

}  // namespace

int astc_time_on(void) {
  plat_mutex_lock(&t_lock);
  const int on = on_locked();
  plat_mutex_unlock(&t_lock);
  return on;
}

void astc_time_begin(VkCommandBuffer cb, VkCtx *ctx, u32 bw, u32 bh, const VkAstcRegion *first, u32 regions,
                     u32 chunks, u64 texels, AstcTimeCall *tc) {
  *tc = AstcTimeCall{0, 0, -1, (int)(bh + 13 * bw)};
  plat_mutex_lock(&t_lock);
  if (on_locked() && pool_locked(ctx)) {
    // Comes first because it frees slots for this call.
    poll_locked();
    tc->on = 1;
    tc->id = ++t_ids;
    t_call[tc->id % kCalls] = TCall{tc->id, first->w, first->h, regions, chunks, 0, 0, 1, texels, 0, 0, tc->fp};
    tc->whole = slot_take(tc->id, tc->fp, texels, 1);
    if (tc->whole >= 0) stamp(cb, tc->whole, 0);
  }
  plat_mutex_unlock(&t_lock);
}

int astc_time_chunk_begin(VkCommandBuffer cb, AstcTimeCall *tc, u64 texels) {
  if (!tc->on) return -1;
  plat_mutex_lock(&t_lock);
  // The pool can have been released since astc_time_begin let go of the lock.
  const int s = t_pool ? slot_take(tc->id, tc->fp, texels, 0) : -1;
  if (s >= 0) stamp(cb, s, 0);
  plat_mutex_unlock(&t_lock);
  return s;
}

void astc_time_chunk_end(VkCommandBuffer cb, AstcTimeCall *tc, int slot) {
  if (!tc->on || slot < 0) return;
  plat_mutex_lock(&t_lock);
  if (t_pool) stamp(cb, slot, 1);
  plat_mutex_unlock(&t_lock);
}

void astc_time_end(VkCommandBuffer cb, AstcTimeCall *tc) { astc_time_chunk_end(cb, tc, tc->whole); }

void vk_astc_time_enable(int on) {
  plat_mutex_lock(&t_lock);
  t_on = on ? 1 : 0;
  plat_mutex_unlock(&t_lock);
}

int vk_astc_time_get(int bw, int bh, u64 *texels, u64 *calls, double *us) {
  VkCtx *ctx = vk_ctx();
  if (!ctx || bw < 0 || bh < 0 || bw > 12 || bh > 12) return 0;
  plat_mutex_lock(&t_lock);
  if (t_dev == ctx->device) poll_locked();
  const TFp f = t_fp[bh + 13 * bw];
  plat_mutex_unlock(&t_lock);
  if (texels) *texels = f.texels;
  // Counts timed chunks, not calls of vk_astc_record.
  if (calls) *calls = f.chunks;
  if (us) *us = f.us;
  return 1;
}

void vk_astc_time_summary(void) {
  VkCtx *ctx = vk_ctx();
  plat_mutex_lock(&t_lock);
  if (on_locked()) {
    if (ctx && t_dev == ctx->device) poll_locked();
    for (int fp = 0; fp < kFps; fp++) {
      const TFp &f = t_fp[fp];
      if (!f.chunks) continue;
      const double m = (double)f.texels / 1e6;
      rt_log("vk: ASTC time: %dx%d: %llu dispatch batches, %.2f M texels, %.0f us GPU (%.0f us per M texel)", fp / 13,
             fp % 13, (unsigned long long)f.chunks, m, f.us, m > 0 ? f.us / m : 0.0);
    }
    if (t_max_texels)
      rt_log("vk: ASTC time: largest decode %.2f M texels (%dx%d): dispatches %.0f us GPU, %.0f us with the copies",
             (double)t_max_texels / 1e6, t_max_fp / 13, t_max_fp % 13, t_max_us, t_max_total);
  }
  plat_mutex_unlock(&t_lock);
}

// The sums, the largest decode and the on or off state survive this. The GPU must have finished
// with the pool's queries.
void astc_time_release(void) {
  plat_mutex_lock(&t_lock);
  if (t_pool) vkDestroyQueryPool(t_dev, t_pool, nullptr);
  t_pool = VK_NULL_HANDLE;
  t_dev = VK_NULL_HANDLE;
  t_refused = 0;
  memset(t_slot, 0, sizeof t_slot);
  memset(t_call, 0, sizeof t_call);
  t_next = 0;
  plat_mutex_unlock(&t_lock);
}

int astc_time_pool_made(void) {
  plat_mutex_lock(&t_lock);
  const int made = t_pool != VK_NULL_HANDLE;
  plat_mutex_unlock(&t_lock);
  return made;
}

void astc_time_test_reset(void) {
  plat_mutex_lock(&t_lock);
  // Makes the next use read the setting again.
  t_on = -1;
  memset(t_fp, 0, sizeof t_fp);
  t_max_texels = 0;
  t_max_fp = 0;
  t_max_us = t_max_total = 0;
  t_ids = 0;
  plat_mutex_unlock(&t_lock);
}
