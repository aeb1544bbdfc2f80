// Internals of the .zj package adapter, for its tests.
#pragma once

#include <cstddef>

#include "platform/plat_types.h"

struct ZjPack;

// The zstd decoder callback of the reader: one whole frame with its content size.
bool zstd_block(void *context, const u8 *source, size_t source_size, u8 *destination, size_t capacity,
                size_t *written, size_t *consumed);
// Decompression contexts alive now (one per thread that decoded a block and has not ended).
int zj_live_contexts(void);
// Test hook: closes a package. The front end keeps every package for the life of the process,
// so nothing else ever closes one.
void zj_test_close(ZjPack *pack);
