// GPU pass timing: the setting and the query pool, the timestamp writers on the recording thread,
// and the completion thread's reading of each submission's queries into the sums per key and
// per program pair.
#include "gfx/vk/diag/vk_passtime.h"

#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/diag/vk_passtime_int.h"
#include "gfx/vk/pipe/store/gfx_shader.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/sync/vk_sync.h"

PtState pt;

namespace {

// The queries of one submission: the ring index of the first and their count. vk_pt_submit_end
// allocates it and read_cb frees it.
struct PtSub {
  u32 first, n;
};

VkQueryPool pool;
// Held while the setting is decided, so that only one thread creates the pool.
PlatMutex setup_lock;

// The reset is recorded only when the host cannot do it. Vulkan forbids that command inside a
// render pass, which is why timing single draws needs the host reset.
void dev_write(VkCommandBuffer cb, u32 q, int reset) {
  if (reset) rc_vkCmdResetQueryPool(cb, pool, q, 1);
  rc_vkCmdWriteTimestamp2(cb, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, pool, q);
}

// Does not wait: a query without a result yet returns 0, and the reader treats it as a gap.
int dev_get(u32 q, u64 *value) {
  return vkGetQueryPoolResults(vk_ctx()->device, pool, q, 1, sizeof *value, value, sizeof *value,
                               VK_QUERY_RESULT_64_BIT) == VK_SUCCESS;
}

void dev_host_reset(u32 q) { vkResetQueryPool(vk_ctx()->device, pool, q, 1); }

const u8 *dev_key_of(const void *prog) { return gfx_shader_key((const GfxShader *)prog); }

// The timing code reaches the device through this table, so the tests can put their own calls in
// its place.
const PtVk dev_calls = {dev_write, dev_get, dev_host_reset, vk_completion_add, dev_key_of};

// The setting: 0 off, 1 on, 2 "draw".
int setting(void) {
  const char *v = cfg_get("KZV_PASS_TIMING");
  if (!v || !*v || strcmp(v, "0") == 0) return 0;
  return strcmp(v, "draw") == 0 ? 2 : 1;
}

int start(VkCtx *ctx, int want) {
  // Written as a negation so that a period that is not a number is refused along with 0.
  if (!(ctx->props.limits.timestampPeriod > 0)) return 0;
  VkQueryPoolCreateInfo qi{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
  qi.queryType = VK_QUERY_TYPE_TIMESTAMP;
  qi.queryCount = kPtQueries;
  if (vkCreateQueryPool(ctx->device, &qi, nullptr, &pool) != VK_SUCCESS) {
    pool = VK_NULL_HANDLE;
    return 0;
  }
  VkPhysicalDeviceVulkan12Features v12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
  VkPhysicalDeviceFeatures2 f2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  f2.pNext = &v12;
  vkGetPhysicalDeviceFeatures2(ctx->phys, &f2);
  // Nanoseconds per timestamp tick.
  pt.period = ctx->props.limits.timestampPeriod;
  pt.vk = dev_calls;
  pt.host_reset = v12.hostQueryReset != 0;
  if (pt.host_reset) {
    vkResetQueryPool(ctx->device, pool, 0, kPtQueries);
    pt.draws = want == 2;
  } else if (want == 2) {
    rt_log("vk: KZV_PASS_TIMING=draw needs hostQueryReset: timing by pass size only");
  }
  return 1;
}

// Entry q of the ring: the next query, labelled with key and pair number.
void write_one(VkCommandBuffer cb, u32 key, u32 pairno) {
  // next runs on without wrapping at the ring's size; only the index is reduced.
  const u32 q = pt.next++ % kPtQueries;
  pt.vk.write(cb, q, !pt.host_reset);
  // The label belongs to the time from this query to the next one, not to the time before it.
  pt.key[q].store(key, std::memory_order_relaxed);
  pt.dkey[q].store(pairno, std::memory_order_relaxed);
}

void read_cb(void *arg) {
  PtSub *s = (PtSub *)arg;
  pt_read_range(s->first, s->n);
  free(s);
}

// Row of the sums for key: the row holding it or the first empty one; the last row takes any key
// once the others are all taken.
PtSum *row_for(u32 key) REQUIRES(pt.lock) {
  // Rows fill from the front and are not emptied while timing runs, so the first empty row means
  // the key has none yet.
  for (u32 i = 0; i + 1 < kPtSums; i++)
    if (pt.sum[i].n == 0 || pt.sum[i].key == key) return &pt.sum[i];
  return &pt.sum[kPtSums - 1];
}

}  // namespace

// Decides once whether timing runs and returns that answer from then on. The acquire load pairs
// with the release store below, so a thread that sees 1 also sees the pool, the period and the
// calls.
int vk_pt_on(void) {
  const int v = pt.on.load(std::memory_order_acquire);
  if (v >= 0) return v;
  const int want = setting();
  VkCtx *ctx = vk_ctx();
  if (want && !ctx) return 0;  // decided once there is a device
  plat_mutex_lock(&setup_lock);
  // Another thread may have decided while this one waited for the lock; without this second look a
  // second pool would be made.
  int on = pt.on.load(std::memory_order_acquire);
  if (on < 0) {
    on = 0;
    if (want && !start(ctx, want)) {
      rt_log("vk: KZV_PASS_TIMING: no timestamp query pool");
    } else if (want) {
      rt_log("vk: KZV_PASS_TIMING: GPU time by render pass size%s every 600 presents",
             pt.draws ? " and program pair" : "");
      on = 1;
    }
    pt.on.store(on, std::memory_order_release);
  }
  plat_mutex_unlock(&setup_lock);
  return on;
}

// Does not start the setup: while undecided (-1) it reads as off.
int vk_pt_enabled(void) { return pt.on.load(std::memory_order_acquire) > 0; }

int vk_pt_draw_mode(void) { return pt.draws; }

void vk_pt_mark(VkCommandBuffer cb, u32 key) { write_one(cb, key, 0); }

// Finds or adds the pair in an open-addressed table and writes a timestamp labelled with its
// place. Pairs are not removed while timing runs, so a place keeps its meaning.
void vk_pt_draw(VkCommandBuffer cb, const void *a, const void *b) {
  if (!a && !b) return vk_pt_mark(cb, 0);  // an empty slot reads as two nulls
  const u64 h = ((u64)(uintptr_t)a * 6607762075843605ull) ^ ((u64)(uintptr_t)b * 5258127265295183ull);
  // The mask works as a remainder only while kPtPairs is a power of two.
  u32 slot = (u32)(h >> 40) & (kPtPairs - 1);
  for (u32 tries = 0;; tries++, slot = (slot + 1) & (kPtPairs - 1)) {
    if (tries == kPtPairs) return;  // the table is full: new pairs go untimed
    PtPair &p = pt.pair[slot];
    if (p.a == a && p.b == b) break;
    if (!p.a && !p.b) {
      p.a = a;
      p.b = b;
      pt.npairs.fetch_add(1, std::memory_order_relaxed);
      break;
    }
  }
  // One is added so that 0 can mean "no pair, use the key"; pt_read_range takes it off again.
  write_one(cb, 0, slot + 1);
}

// Opens a submission's range with a timestamp, so the work before the first mark is measured too,
// under key 0.
void vk_pt_submit_begin(VkCommandBuffer cb) {
  pt.first = pt.next;
  write_one(cb, 0, 0);
}

// Closes the range and leaves its reading to the completion of the fence. The closing timestamp
// only ends the last interval: begin, three marks and end make five queries and four intervals.
void vk_pt_submit_end(VkCommandBuffer cb, u64 fence) {
  write_one(cb, 0, 0);
  PtSub *s = (PtSub *)malloc(sizeof *s);
  if (!s) rt_fatal("vk: out of memory");
  s->first = pt.first % kPtQueries;
  // The unsigned difference stays right when next wraps past 32 bits.
  s->n = pt.next - pt.first;
  pt.vk.later(fence, read_cb, s);
}

// Charges the time between neighbouring queries to the label of the earlier one. With times 100,
// 150 and 400, labels 0, K and 0 and a period of 1, key 0 gets 50 ns and K gets 250.
void pt_read_range(u32 first, u32 n) {
  plat_mutex_lock(&pt.lock);
  u64 prev = 0;
  u32 pkey = 0, ppair = 0;
  for (u32 i = 0; i < n; i++) {
    const u32 q = (first + i) % kPtQueries;
    u64 t = 0;
    if (!pt.vk.get(q, &t)) {
      // A missing result drops the intervals on both sides, because either would need this time.
      prev = 0;
      continue;
    }
    // Done only after the value was read, and needed before the ring comes round to this query
    // again.
    if (pt.host_reset) pt.vk.host_reset(q);
    // A time that runs backwards is dropped, as the unsigned difference would be huge.
    if (prev && t >= prev) {
      const u64 ns = (u64)((double)(t - prev) * pt.period);
      if (ppair) {
        pt.psum[ppair - 1].ns += ns;
        pt.psum[ppair - 1].n++;
      } else {
        PtSum *r = row_for(pkey);
        r->key = pkey;
        r->ns += ns;
        r->n++;
      }
    }
    // Taken after the charge above, since this label is for the interval that starts here.
    pkey = pt.key[q].load(std::memory_order_relaxed);
    ppair = pt.dkey[q].load(std::memory_order_relaxed);
    prev = t;
  }
  plat_mutex_unlock(&pt.lock);
}

void vk_pt_frame(u64 frame) {
  if (!vk_pt_enabled() || frame == 0 || frame % 600) return;
  // Frames since the last report, or 600 when there was none or the counter went back.
  const u64 frames = pt.frames0 && pt.frames0 < frame ? frame - pt.frames0 : 600;
  pt.frames0 = frame;
  pt_log(frame, frames);
}

void vk_pt_flush(u64 frame, u64 frames) {
  // Unlike vk_pt_frame this leaves frames0 alone; the caller gives the number of frames.
  if (frames && vk_pt_enabled()) pt_log(frame, frames);
}

void vk_pt_install(void) {
  VkHooks &h = vk_hooks;
  h.pt_on = vk_pt_on;
  h.pt_draw_mode = vk_pt_draw_mode;
  h.pt_mark = vk_pt_mark;
  h.pt_draw = vk_pt_draw;
  h.pt_submit_begin = vk_pt_submit_begin;
  h.pt_submit_end = vk_pt_submit_end;
  h.pt_frame = vk_pt_frame;
  h.pt_flush = vk_pt_flush;
}

// The reset comes first, as it would clear what is set here; on is stored last, so whoever sees 1
// finds the rest in place.
void vk_pt_test_start(const PtVk *calls, int draws, int host_reset, double period) {
  vk_pt_test_reset();
  pt.vk = *calls;
  pt.draws = draws;
  pt.host_reset = host_reset;
  pt.period = period;
  pt.on.store(1, std::memory_order_release);
}

// Puts on back to -1, so the next vk_pt_on reads the setting again. The calls and the period stay
// as they were.
void vk_pt_test_reset(void) {
  pt.on.store(-1, std::memory_order_release);
  pt.draws = pt.host_reset = 0;
  pt.next = pt.first = 0;
  pt.frames0 = 0;
  for (u32 q = 0; q < kPtQueries; q++) {
    pt.key[q].store(0, std::memory_order_relaxed);
    pt.dkey[q].store(0, std::memory_order_relaxed);
  }
  memset(static_cast<void *>(pt.pair), 0, sizeof pt.pair);
  pt.npairs.store(0, std::memory_order_relaxed);
  // pt_read_range adds to the sums under this lock, so they are cleared under it too.
  plat_mutex_lock(&pt.lock);
  memset(static_cast<void *>(pt.sum), 0, sizeof pt.sum);
  memset(static_cast<void *>(pt.psum), 0, sizeof pt.psum);
  plat_mutex_unlock(&pt.lock);
}
