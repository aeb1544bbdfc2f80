// Log lines of the motion code, also handed to a test's sink.
#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "core/base/host.h"
#include "input/input_motion_int.h"

namespace {

std::atomic<MotionLogSink> sink{nullptr};
std::atomic<void *> sink_ctx{nullptr};

}  // namespace

void motion_test_log(MotionLogSink s, void *ctx) {
  sink_ctx.store(ctx);
  sink.store(s);
}

void motion_log(const char *fmt, ...) {
  char line[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  rt_log("%s", line);
  if (MotionLogSink s = sink.load()) s(line, sink_ctx.load());
}
