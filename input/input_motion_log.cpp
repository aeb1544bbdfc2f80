// Log lines of the motion code, also handed to a test's sink.
#include <cstdarg>

#include "input/input_motion_int.h"

namespace {

InputLogChannel channel;

}  // namespace

void motion_test_log(MotionLogSink s, void *ctx) { input_log_sink(&channel, s, ctx); }

void motion_log(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  input_vlog(&channel, fmt, ap);
  va_end(ap);
}
