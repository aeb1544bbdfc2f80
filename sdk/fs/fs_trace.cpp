/*
 * Logs file system calls when their trace flag is set, timed in seconds from the first one traced.
 */
#include <atomic>

#include "core/base/host.h"
#include "platform/plat_clock.h"
#include "sdk/fs/fs.h"

void fs_trace(const char *what, const char *path) {
  if (!(rt_trace & RT_TRACE_FS)) return;
  static std::atomic<u64> first{0};
  u64 now = plat_now_ns(), zero = 0;
  first.compare_exchange_strong(zero, now);
  rt_log("fs %8.3f %s %s", (double)(now - first.load()) / 1e9, what, path ? path : "(null)");
}
