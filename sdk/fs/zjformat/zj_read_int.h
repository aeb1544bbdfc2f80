// Internals of the block reads: scratch growth and the eight-lane slice checksum.
#pragma once

#include <memory>
#include <new>

#include "sdk/fs/zjformat/zj_int.h"

namespace zj::detail {

// Makes a read call's scratch buffer hold at least n bytes; it never shrinks. False when memory
// ran out (the buffer is then unchanged).
template <class Buffer>
bool grow(Buffer *b, size_t n) {
  if (b->capacity >= n) return true;
  std::unique_ptr<uint8_t[]> fresh(new (std::nothrow) uint8_t[n]);
  if (!fresh) return false;
  b->bytes = std::move(fresh);
  b->capacity = n;
  return true;
}

// Whether crc32c_hardware_x8 may run here (SSE4.2), decided once per process.
bool crc32c_x8_available();
// The same eight values as crc32c_hardware_x8, one lane after the other, on any processor.
void crc32c_x8_portable(const uint8_t *data, size_t n, uint32_t out[8]);

}  // namespace zj::detail
