// The front end's small process-wide values: serials, the depth flag, flush counters.
#include "gfx/qgx/api/qgx_api_core.h"

#include <atomic>

#include "gfx/qgx/api/qgx_api_core_flush.h"
#include "core/base/host.h"
#include "gfx/qgx/host/gfx.h"

namespace {
// Holds process-wide atomics that any thread may touch without a lock. Relaxed ordering keeps each
// value exact but orders no other memory around it. Flush counts gather in flush_stat until a
// reader drains them.
std::atomic<u64> serial;
std::atomic<int> depth_minus_w;
}  // namespace

std::atomic<u64> flush_stat[2][3][2];

u64 qgx_new_serial(void) { return serial.fetch_add(1, std::memory_order_relaxed) + 1; }

int qgx_depth_minus_w(void) { return depth_minus_w.load(std::memory_order_relaxed); }
void qgx_depth_minus_w_set(int on) { depth_minus_w.store(on ? 1 : 0, std::memory_order_relaxed); }

void qgx_guest_written(u64 addr, u64 size) {
  if (size) gfx_backend()->guest_written(addr, size);
}

void qgx_flush_stats(u64 out[12]) {
  int i = 0;
  // Each exchange is atomic by itself, but the twelve are no snapshot: a flush counted meanwhile
  // may be split between this reading and the next.
  for (auto &kind : flush_stat)
    for (auto &cls : kind)
      for (auto &v : cls) out[i++] = v.exchange(0, std::memory_order_relaxed);
}

void qgx_flush_count(int kind, const pool_t *pool, u64 bytes) {
  if (!(rt_trace & RT_TRACE_PERF)) return;
  int cls = QGX_FLUSH_OTHER;
  // A pool with neither CPU flag stays in the other class; with both set, cached wins.
  if (pool && !(pool->flags & QGX_MEMORY_POOL_FLAGS_CPU_NO_ACCESS)) {
    if (pool->flags & QGX_MEMORY_POOL_FLAGS_CPU_CACHED)
      cls = QGX_FLUSH_CACHED;
    else if (pool->flags & QGX_MEMORY_POOL_FLAGS_CPU_UNCACHED)
      cls = QGX_FLUSH_UNCACHED;
  }
  flush_stat[kind][cls][QGX_FLUSH_CALLS].fetch_add(1, std::memory_order_relaxed);
  flush_stat[kind][cls][QGX_FLUSH_BYTES].fetch_add(bytes, std::memory_order_relaxed);
}
