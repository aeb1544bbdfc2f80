// One-time warnings of the replay: each flag logs its first warning as "vk: %s (logged once)".
#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "core/base/host.h"
#include "gfx/vk/exec/vk_exec.h"

namespace {
std::atomic<int> seen[8];
}

void exec_vlog_once(std::atomic<int> *flag, const char *fmt, va_list ap) {
  if (flag->load(std::memory_order_relaxed) || flag->exchange(1)) return;
  char text[256];
  vsnprintf(text, sizeof text, fmt, ap);
  rt_log("vk: %s (logged once)", text);
}

void exec_warn_once(int key, const char *fmt, ...) {
  if (key < 0 || key >= 8) return;
  va_list ap;
  va_start(ap, fmt);
  exec_vlog_once(&seen[key], fmt, ap);
  va_end(ap);
}
