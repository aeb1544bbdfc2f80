// Hooks for the log's own tests: start over in the early phase, and move the file's byte
// count close to its cap without writing 64 MiB first.
#pragma once

#include "platform/plat_types.h"

void log_test_reset(void);
void log_test_set_file_bytes(u64 n);
