// One-time warnings of the draw path, one flag per kind for the whole process.
#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "core/base/host.h"
#include "gfx/vk/exec/prep/prep_int.h"

namespace {
std::atomic<int> warned[W_N_];
}  // namespace

void warn_once(int key, const char *fmt, ...) {
  if (key < 0 || key >= W_N_) return;
  va_list ap;
  va_start(ap, fmt);
  exec_vlog_once(&warned[key], fmt, ap);
  va_end(ap);
}

void prep_warn_test_reset(void) {
  for (auto &w : warned) w.store(0);
}
