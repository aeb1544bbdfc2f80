/*
 * Formats a cause, cut to fit cap, and returns 0.
 */
#include <cstdarg>
#include <cstdio>

#include "core/base/host.h"

int rt_cause(char *cause, size_t cap, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(cause, cap, fmt, ap);
  va_end(ap);
  return 0;
}
