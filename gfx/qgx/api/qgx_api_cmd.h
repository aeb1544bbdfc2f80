// Recording copies: the block layout that names a finished recording.
#pragma once

#include "gfx/qgx/api/qgx_obj.h"

// Every recording copy, submit-time clone and queue-order stream is one heap block: this prefix,
// then the stream. The command handle is the address of the stream's first record, so the
// prefix's last field is the 64-bit word just below the handle.
struct copy_prefix {
  u64 magic;     // QGX_COPY_MAGIC in a live recording copy; 0 in a clone, a queue-order stream
                 // and a released copy
  u64 bytes;     // length of the stream behind the prefix, BEGIN to END inclusive
  u64 made_at;   // submit count when the copy was made
  u64 used_at;   // submit count of the latest submit or inline use referencing it; 0 until then
  u64 deferred;  // 0 not examined yet; 1 nothing to re-read at submit; 2 holds such records
};
static_assert(sizeof(copy_prefix) == 40 && offsetof(copy_prefix, deferred) == 32);

// "CMDCOPY" and a zero byte read as one little-endian u64.
constexpr u64 QGX_COPY_MAGIC = 0x0059504F43444D43ull;

// The prefix in front of a command handle.
inline copy_prefix *qgx_copy_prefix(u64 handle) { return (copy_prefix *)(uintptr_t)handle - 1; }
