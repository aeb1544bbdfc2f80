// Inside the runtime self test.
#pragma once

#include <cstdarg>

#include "platform/plat_types.h"

// Prints "  FAIL: " and the message and counts one failure.
void selftest_fail(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The guest memory calls behind the heap, physical-memory, stack-move and query supervisor
// calls, in one sequence that leaves the heap empty and the alias region unmapped.
void selftest_memory_calls(void);
