// Upload timing (KZV_UPLOAD_TIME): every batch measured on the GPU between a top-of-pipe and a
// bottom-of-pipe timestamp; slow ones logged with the code addresses that fed them.
#include <cstdio>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/mem/upload/upload_int.h"
#include "platform/plat_sys.h"

namespace {

// Each timed batch holds one of 64 slots, which is a pair of queries in a shared timestamp pool
// plus a short tally of callers. up_time_open resets the pair and writes the first timestamp,
// up_time_close writes the second, and up_time_done reads both, frees the slot and decides whether
// to log. The slot number is taken from the batch's ut field, where a negative value means untimed
// and turns the later calls into no-ops. Slots, pool and running maximum are shared state under
// cmd_lock.
enum { SLOTS = 64, CALLERS = 6, LINE_CALLERS = 512 };
constexpr double kSlowMs = 50.0;

struct Caller {
  uintptr_t at;
  u32 n;
};

struct UpTime {
  int on = -1;
  VkQueryPool pool;
  u8 busy[SLOTS];
  Caller callers[SLOTS][CALLERS];
  // Below any measurement, so that the first measured batch is always logged as the longest.
  double max_ms = -1;
};
UpTime ut GUARDED_BY(cmd_lock);

int make_pool(VkCtx *c) REQUIRES(cmd_lock) {
  // A queue family without timestamps cannot time anything.
  u32 n = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(c->phys, &n, nullptr);
  VkQueueFamilyProperties fam[32];
  // The first call only asks for the count; clamping it to the array size keeps the second call
  // from writing past fam.
  if (n > 32) n = 32;
  vkGetPhysicalDeviceQueueFamilyProperties(c->phys, &n, fam);
  if (c->gfx_family >= n || !fam[c->gfx_family].timestampValidBits) return 0;
  VkQueryPoolCreateInfo qi{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
  qi.queryType = VK_QUERY_TYPE_TIMESTAMP;
  qi.queryCount = 2 * SLOTS;
  return vkCreateQueryPool(c->device, &qi, nullptr, &ut.pool) == VK_SUCCESS;
}

int time_on(VkCtx *c) REQUIRES(cmd_lock) {
  if (ut.on < 0) {
    const char *v = cfg_get("KZV_UPLOAD_TIME");
    ut.on = v && *v && strcmp(v, "0") != 0;
    if (ut.on) {
      if (!ut.pool && !make_pool(c)) ut.on = 0;
      rt_log("vk: KZV_UPLOAD_TIME: upload batches over 50 ms of GPU logged%s", ut.on ? "" : " (no query pool: off)");
    }
  }
  // The pool belongs to the device; after a memory shutdown it is made again.
  if (ut.on && !ut.pool && !make_pool(c)) ut.on = 0;
  return ut.on;
}

void callers_text(const Caller *cs, char *out, size_t cap) {
  size_t n = 0;
  out[0] = 0;
  for (int i = 0; i < CALLERS && cs[i].at; i++) {
    char mod[128] = "?";
    uintptr_t base = 0;
    if (!plat_module_of(cs[i].at, mod, sizeof mod, &base)) base = 0;
    const int w = snprintf(out + n, cap - n, " %u from %s+%#llx;", cs[i].n, mod, (unsigned long long)(cs[i].at - base));
    // snprintf returns the length it wanted, so an entry that does not fit is cut off whole by
    // putting the terminator back at n.
    if (w < 0 || (size_t)w >= cap - n) {
      out[n] = 0;
      break;
    }
    n += (size_t)w;
  }
  if (!n) snprintf(out, cap, " none counted");
}

}  // namespace

int up_time_open(VkCtx *c, VkCommandBuffer cb) {
  if (!time_on(c)) return -1;
  int s = 0;
  while (s < SLOTS && ut.busy[s]) s++;
  // With all slots busy the batch goes untimed instead of waiting for one.
  if (s == SLOTS) return -1;
  ut.busy[s] = 1;
  memset(ut.callers[s], 0, sizeof ut.callers[s]);
  // Queries must be reset before they are written again; slot 3 owns queries 6 and 7.
  vkCmdResetQueryPool(cb, ut.pool, 2 * (u32)s, 2);
  vkCmdWriteTimestamp(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, ut.pool, 2 * (u32)s);
  return s;
}

void up_time_caller(Batch *b, void *caller) {
  if (b->ut < 0) return;
  Caller *cs = ut.callers[b->ut];
  for (int i = 0; i < CALLERS; i++) {
    // Entries fill from the front, so the first empty one ends the search; a seventh distinct
    // address is not counted.
    if (cs[i].at == (uintptr_t)caller || !cs[i].at) {
      cs[i].at = (uintptr_t)caller;
      cs[i].n++;
      return;
    }
  }
}

void up_time_close(VkCtx *, Batch *b) {
  if (b->ut >= 0) vkCmdWriteTimestamp(b->cb, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, ut.pool, 2 * (u32)b->ut + 1);
}

void up_time_done(VkCtx *c, Batch *b) {
  if (b->ut < 0) return;
  const int s = b->ut;
  b->ut = -1;
  u64 t[2] = {};
  const VkResult r =
      vkGetQueryPoolResults(c->device, ut.pool, 2 * (u32)s, 2, sizeof t, t, sizeof(u64), VK_QUERY_RESULT_64_BIT);
  // The slot is freed even when the results could not be read; that batch is then simply not
  // logged.
  ut.busy[s] = 0;
  if (r != VK_SUCCESS) return;
  // timestampPeriod is nanoseconds per tick: 60,000,000 ticks at a period of 1 give 60 ms.
  const double ms = (double)(t[1] - t[0]) * c->props.limits.timestampPeriod / 1e6;
  const char *mark = "";
  // Batches of 10, 30, 60, 55 and 40 ms log the first three as new maxima and 55 for passing the
  // limit; 40 is skipped.
  if (ms > ut.max_ms) {
    ut.max_ms = ms;
    mark = " (longest so far)";
  } else if (ms <= kSlowMs) {
    return;
  }
  char who[LINE_CALLERS + 1];
  callers_text(ut.callers[s], who, sizeof who);
  rt_log("vk: upload batch %llu: %.1f ms GPU%s: %.1f MiB staging, %.1f M ASTC texels, %u recordings:%s",
         (unsigned long long)b->seq, ms, mark, b->stg_bytes / (double)UP_MIB, b->texels / 1e6, b->calls, who);
}

void up_time_shutdown(VkCtx *c) {
  if (ut.pool) vkDestroyQueryPool(c->device, ut.pool, nullptr);
  ut.pool = VK_NULL_HANDLE;
  memset(ut.busy, 0, sizeof ut.busy);
}

void upload_test_time_reread(void) {
  plat_rmutex_lock(&cmd_lock);
  ut.on = -1;
  ut.max_ms = -1;
  plat_rmutex_unlock(&cmd_lock);
}
