// The one hashing step of draw reuse keys and its byte-range form.
#pragma once

#include <cstring>

#include "platform/plat_types.h"

static inline u64 ru_mix(u64 h, u64 w) {
  u64 t = h ^ w;
  return (t * 0xbf58476d1ce4e5b9ull) ^ (t >> 31);
}

// Bytes as little-endian 8-byte words; a last partial word padded with zeros.
static inline u64 ru_hbytes(u64 h, const void *p, size_t n) {
  const u8 *b = static_cast<const u8 *>(p);
  while (n >= 8) {
    u64 w;
    std::memcpy(&w, b, 8);
    h = ru_mix(h, w);
    b += 8;
    n -= 8;
  }
  if (n) {
    u64 w = 0;
    std::memcpy(&w, b, n);
    h = ru_mix(h, w);
  }
  return h;
}
