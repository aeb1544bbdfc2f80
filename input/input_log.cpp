/*
 * Formats each line once, cut to 1023 characters. The sink runs under the channel's lock, so
 * input_log_sink waits for a running call.
 */
#include "input/input_log.h"

#include <cstdio>

#include "core/base/host.h"

void input_log_sink(InputLogChannel *c, InputLogSink sink, void *ctx) {
  plat_mutex_lock(&c->lock);
  c->sink = sink;
  c->ctx = ctx;
  plat_mutex_unlock(&c->lock);
}

void input_vlog(InputLogChannel *c, const char *fmt, va_list ap) {
  char line[1024];
  vsnprintf(line, sizeof line, fmt, ap);
  rt_log("%s", line);
  plat_mutex_lock(&c->lock);
  if (c->sink) c->sink(line, c->ctx);
  plat_mutex_unlock(&c->lock);
}
