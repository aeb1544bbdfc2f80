// The line splitter of the command channel: writes may split a line anywhere, and a client may
// end without a last line feed.
#include <cstring>

#include "core/base/ctl/ctl_int.h"

namespace {
// A line and its feed fit in 511 bytes, so 511 bytes without a feed are never a command.
constexpr size_t MAX_LINE = 511;
}  // namespace

void ctl_lines_reset(CtlLines *l) {
  l->n = 0;
  l->skipping = false;
}

void ctl_lines_feed(CtlLines *l, const char *data, size_t n, CtlLineFn fn, void *ctx) {
  while (n) {
    const char *lf = (const char *)memchr(data, '\n', n);
    const size_t take = lf ? (size_t)(lf - data) : n;
    if (!l->skipping) {
      if (l->n + take >= MAX_LINE) {
        // Too long to be a command: none of it runs, not even its tail once the feed comes.
        l->n = 0;
        l->skipping = true;
      } else {
        memcpy(l->buf + l->n, data, take);
        l->n += take;
      }
    }
    if (!lf) return;
    if (!l->skipping) {
      l->buf[l->n] = 0;
      l->n = 0;
      fn(l->buf, ctx);
    }
    l->skipping = false;
    data += take + 1;
    n -= take + 1;
  }
}

void ctl_lines_end(CtlLines *l, CtlLineFn fn, void *ctx) {
  if (!l->skipping && l->n) {
    l->buf[l->n] = 0;
    l->n = 0;
    fn(l->buf, ctx);
  }
  ctl_lines_reset(l);
}
