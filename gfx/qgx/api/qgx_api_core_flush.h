// The flush counters shared by the pool and buffer flush entries.
#pragma once

#include <atomic>

#include "gfx/qgx/api/qgx_obj.h"

extern std::atomic<u64> flush_stat[2][3][2];

// With the perf trace item: one call and `bytes` bytes of `kind` (QGX_FLUSH_POOL or _BUFFER) in
// the class of the pool (other for a null or CPU_NO_ACCESS pool).
void qgx_flush_count(int kind, const pool_t *pool, u64 bytes);
