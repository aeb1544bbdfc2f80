// Messages that a game can cause at every frame are logged a few times, then no more.
#include <cstdarg>
#include <cstdio>

#include "core/base/host.h"
#include "gfx/vk/tex/reg/tex_reg_int.h"

void log_limited(std::atomic<int> *n, const char *fmt, ...) {
  if (n->fetch_add(1, std::memory_order_relaxed) + 1 > 16) return;
  char text[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  rt_log("vk: %s", text);
}
