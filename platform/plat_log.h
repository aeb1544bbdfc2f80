// Log lines and fatal ends of the platform layer, and standard error.
//
// The platform sits below the runtime and does not know the runtime's log (its early buffer,
// its file, its rotation). It writes through a sink instead: the runtime's log installs one
// before anything can log, so platform lines land wherever the runtime's own lines go, with the
// same "[host] " prefix. Without a sink (a program that links the platform alone) lines go to
// standard error in the same shape, and a fatal end writes "FATAL: " and the message there and
// exits with code 70.
#pragma once

#include <cstdarg>

#include "platform/plat_types.h"

// Where platform lines go. Both functions receive a printf format and its arguments.
struct PlatLogSink {
  // One line: the sink adds the prefix and the line end.
  void (*line)(const char *fmt, va_list ap);
  // A fatal end; must not return (if it does, plat_fatal exits with code 70 itself).
  void (*fatal)(const char *fmt, va_list ap);
};

// Installs the sink (NULL: back to standard error). The sink record must outlive the process.
void plat_log_sink(const PlatLogSink *sink);

// One log line of the platform layer ("vm: ...", "plat: ...").
void plat_log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Ends the process through the sink's fatal end (exit code 70).
[[noreturn]] void plat_fatal(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Writes all n bytes to standard error, resuming after interruptions and partial writes; 1 when
// every byte was written, 0 when standard error refused (closed, full disk, ...).
// Async-signal-safe: it only calls write(2), with no lock, allocation or stdio buffer, so fault
// handling may report through it. It may change errno, which a signal handler restores.
int plat_stderr_write(const void *data, size_t n);
