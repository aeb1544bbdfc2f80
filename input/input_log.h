// Log lines of input's areas: each goes through rt_log, and to a test's sink while the area has
// one, so tests can check exact lines without reading the process log.
#pragma once

#include <cstdarg>

#include "platform/plat_thread.h"

typedef void (*InputLogSink)(const char *line, void *ctx);

// One area's sink. Lines are rare (start, devices coming and going, faults): a lock is cheap.
struct InputLogChannel {
  PlatMutex lock;
  InputLogSink sink GUARDED_BY(lock) = nullptr;
  void *ctx GUARDED_BY(lock) = nullptr;
};

void input_log_sink(InputLogChannel *c, InputLogSink sink, void *ctx);
void input_vlog(InputLogChannel *c, const char *fmt, va_list ap);
