// Log lines of the players: through rt_log, and to a test's sink while one is set.
#include <cstdarg>
#include <cstdio>

#include "core/base/host.h"
#include "input/input_players_int.h"

namespace {

// Lines are rare (start, pads coming and going, layout changes): one lock is cheap enough.
PlatMutex sink_lock;
InputPlayersLogSink sink GUARDED_BY(sink_lock);
void *sink_ctx GUARDED_BY(sink_lock);

}  // namespace

void input_players_test_log(InputPlayersLogSink fn, void *ctx) {
  plat_mutex_lock(&sink_lock);
  sink = fn;
  sink_ctx = ctx;
  plat_mutex_unlock(&sink_lock);
}

void players_log(const char *fmt, ...) {
  char line[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  rt_log("%s", line);
  plat_mutex_lock(&sink_lock);
  if (sink) sink(line, sink_ctx);
  plat_mutex_unlock(&sink_lock);
}
