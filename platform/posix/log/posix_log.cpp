// The platform's log seam: lines go to the sink the runtime's log installed, or to standard
// error when there is none.
#include <atomic>
#include <cstdio>

#include "platform/plat_log.h"
#include "platform/plat_proc.h"

namespace {

std::atomic<const PlatLogSink *> g_sink{nullptr};

// The same shape as the runtime's lines, cut at the same length.
void stderr_line(const char *prefix, const char *fmt, va_list ap) {
  char buf[2048];
  int p = snprintf(buf, sizeof buf, "%s", prefix);
  int n = vsnprintf(buf + p, sizeof buf - (size_t)p - 1, fmt, ap);
  size_t len = n < 0 ? 0 : (size_t)n > sizeof buf - (size_t)p - 2 ? sizeof buf - (size_t)p - 2 : (size_t)n;
  buf[p + len] = '\n';
  plat_stderr_write(buf, (size_t)p + len + 1);
}

}  // namespace

void plat_log_sink(const PlatLogSink *sink) { g_sink.store(sink, std::memory_order_release); }

void plat_log(const char *fmt, ...) {
  const PlatLogSink *s = g_sink.load(std::memory_order_acquire);
  va_list ap;
  va_start(ap, fmt);
  if (s && s->line) {
    s->line(fmt, ap);
  } else {
    stderr_line("[host] ", fmt, ap);
  }
  va_end(ap);
}

void plat_fatal(const char *fmt, ...) {
  const PlatLogSink *s = g_sink.load(std::memory_order_acquire);
  va_list ap;
  va_start(ap, fmt);
  if (s && s->fatal) {
    s->fatal(fmt, ap);
  } else {
    stderr_line("FATAL: ", fmt, ap);
  }
  va_end(ap);
  plat_exit(70);
}
