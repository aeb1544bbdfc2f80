// One-time warnings of the replay: keys 0..7, each logged the first time it is used.
#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "core/base/host.h"
#include "gfx/vk/exec/vk_exec.h"

namespace {
std::atomic<int> seen[8];
}

void exec_warn_once(int key, const char *fmt, ...) {
  if (key < 0 || key >= 8 || seen[key].exchange(1)) return;
  char text[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  rt_log("vk: %s (logged once)", text);
}
