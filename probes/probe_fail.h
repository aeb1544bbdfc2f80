// The failure line that every self-test mode prints for a failed check.
#pragma once

#include <cstdarg>

// Prints "  FAIL: ", the message and a line end to standard output, and counts one failure.
void probe_vfail(int *failures, const char *fmt, va_list ap);
