// The call accounting that every implemented entry point runs first.
#include "core/base/host.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/qgx/procs/qgx_procs.h"

namespace {
// Calls of this host thread not yet added to gfx_counters.qgx_calls.
thread_local u32 calls;
}  // namespace

void qgx_called(uint8_t *seen, const char *name) {
  if (++calls == 1024) {
    __atomic_fetch_add(&gfx_counters.qgx_calls, 1024, __ATOMIC_RELAXED);
    calls = 0;
  }
  if (__atomic_load_n(seen, __ATOMIC_RELAXED)) [[likely]]
    return;
  if (__atomic_exchange_n(seen, 1, __ATOMIC_ACQ_REL)) return;  // another thread was first
  u64 n = __atomic_add_fetch(&gfx_counters.qgx_distinct, 1, __ATOMIC_RELAXED);
  if (rt_trace & RT_TRACE_GFX) rt_log("qgx: first call %llu: %s", (unsigned long long)n, name);
}
