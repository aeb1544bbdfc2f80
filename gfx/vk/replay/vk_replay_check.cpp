// The replay check: every asynchronous texel read is read again after a full drain of the replay
// ring and compared, to find reads that saw the replay's state too early. The game always keeps
// the first read.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/vk/replay/vk_backend_int.h"
#include "gfx/vk/sync/vk_sync.h"

namespace {
// Keeps a copy of the first result, drains the ring, reads again into that copy and compares byte
// by byte, so the caller's buffer is never written. The outcome goes into the counters in rs.c,
// under rl, and differing reads are logged up to a limit. g_check holds -1 until the setting is
// read, then 0 or 1.
std::atomic<int> g_check{-1};
std::atomic<int> g_logged{0};
constexpr int kCheckLines = 40;
}  // namespace

int replay_check_on(void) {
  int v = g_check.load(std::memory_order_acquire);
  if (v < 0) {
    const char *s = cfg_get("KZV_REPLAY_CHECK");
    v = s && strcmp(s, "0") != 0;
    int expected = -1;
    // Threads may race to read the setting: only the one that replaces -1 logs, and all of them
    // return the value stored.
    if (g_check.compare_exchange_strong(expected, v) && v)
      rt_log("vk: KZV_REPLAY_CHECK: every ReadTexels is read again after a full replay drain and compared");
    v = g_check.load(std::memory_order_acquire);
  }
  return v;
}

void replay_check(tex_t *tex, const view_t *view, const QGXcopyRegion *region, const void *dst, i64 row, i64 image,
                  u64 writer, int queue_busy) {
  const u64 span = vk_hooks.texture_texel_span(tex, view, region, row, image);
  if (!span) return;
  u8 *again = (u8 *)malloc(span);
  if (!again) rt_fatal("vk: out of memory (replay queue)");
  // The second read starts from the first one's bytes, so bytes that read_texels leaves alone,
  // such as gaps between rows, compare equal.
  memcpy(again, dst, span);
  replay_drain(DR_CHECK);
  const u64 writer_after = vk_hooks.texture_last_write(tex);
  vk_hooks.read_texels(tex, view, region, again, row, image);
  size_t at = 0;
  while (at < span && again[at] == ((const u8 *)dst)[at]) at++;
  free(again);
  const int differs = at < span;
  plat_mutex_lock(&rl);
  rs.c.ck_reads++;
  if (differs) {
    rs.c.ck_diff++;
    // The same writer before and after the drain means no recorded write explains the difference.
    // One read can raise all three difference counters.
    if (writer_after == writer) rs.c.ck_diff_unexplained++;
    if (!queue_busy) rs.c.ck_diff_idle++;
  }
  plat_mutex_unlock(&rl);
  // fetch_add returns the count before it, so 0 to 39 are logged and the 41st differing read is
  // only counted.
  if (!differs || g_logged.fetch_add(1) >= kCheckLines) return;
  const QGXcopyRegion r = region ? *region : QGXcopyRegion{};
  rt_log("vk: replay check: ReadTexels of %p (format %#x, %dx%dx%d at %d,%d,%d) differs at byte %zu of %zu; writer "
         "fence %llu at the read, %llu after the drain, done %llu; queue %s at the read",
         tex ? (const void *)(uintptr_t)tex->mem : nullptr, tex ? (unsigned)tex->d.format : 0u, r.width, r.height,
         r.depth, r.xoffset, r.yoffset, r.zoffset, at, (size_t)span, (unsigned long long)writer,
         (unsigned long long)writer_after, (unsigned long long)vk_sync_fence_done(), queue_busy ? "busy" : "idle");
}

void vk_replay_check_test_reset(void) {
  g_check.store(-1);
  g_logged.store(0);
}
