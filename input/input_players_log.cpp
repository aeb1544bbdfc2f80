// Log lines of the players: through rt_log, and to a test's sink while one is set.
#include <cstdarg>

#include "input/input_players_int.h"

namespace {

InputLogChannel channel;

}  // namespace

void input_players_test_log(InputPlayersLogSink s, void *ctx) { input_log_sink(&channel, s, ctx); }

void players_log(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  input_vlog(&channel, fmt, ap);
  va_end(ap);
}
