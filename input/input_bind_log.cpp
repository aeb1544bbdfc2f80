// Log lines of the bindings. Binding values are typed by the user, so what they quote is made
// printable first: a stray line end or control byte must not break or forge a log line.
#include <cstdarg>

#include "input/input_bind_int.h"

namespace {

InputLogChannel channel;

}  // namespace

void input_bind_test_log(InputBindLogSink s, void *ctx) { input_log_sink(&channel, s, ctx); }

void input_bind_log(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  input_vlog(&channel, fmt, ap);
  va_end(ap);
}

const char *input_bind_shown(const char *text, char *out, size_t n) {
  static const char hex[] = "0123456789abcdef";
  size_t o = 0;
  if (!text) text = "(null)";
  for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
    bool plain = *p >= 0x20 && *p < 0x7f;
    size_t need = plain ? 1 : 4;
    if (o + need + 4 > n) {  // room for "..." and the terminator
      if (o + 4 <= n) {
        out[o++] = '.', out[o++] = '.', out[o++] = '.';
      }
      break;
    }
    if (plain) {
      out[o++] = (char)*p;
    } else {
      out[o++] = '\\', out[o++] = 'x', out[o++] = hex[*p >> 4], out[o++] = hex[*p & 15];
    }
  }
  if (n) out[o < n ? o : n - 1] = 0;
  return out;
}
