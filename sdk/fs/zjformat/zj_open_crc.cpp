// CRC-32C (Castagnoli): slicing-by-8 tables and the SSE4.2 instruction, one chosen per process.
#include <cpuid.h>
#include <nmmintrin.h>

#include "sdk/fs/zjformat/zj_int.h"

namespace zj::detail {

namespace {
// Advances a CRC-32C register over a run of bytes, by table lookups or by the SSE4.2 instruction.
// Both routes take the running register and return the new one without any initial or final
// inversion, so a caller adds those itself and may feed data in pieces. crc32c_function tests the
// processor on its first call and keeps the choice for the process.
Crc32cTables build_tables() {
  Crc32cTables t;
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0x82f63b78u : c >> 1;
    t.t[0][i] = c;
  }
  for (int k = 1; k < 8; k++)
    for (uint32_t i = 0; i < 256; i++) {
      uint32_t prev = t.t[k - 1][i];
      // Table k holds the effect of a byte followed by k zero bytes, so it is table k - 1 pushed
      // through one more zero byte.
      t.t[k][i] = (prev >> 8) ^ t.t[0][prev & 0xFF];
    }
  return t;
}
}  // namespace

const Crc32cTables &crc32c_tables() {
  static const Crc32cTables tables = build_tables();  // thread-safe one-time initialisation
  return tables;
}

uint32_t crc32c_table(uint32_t reg, const uint8_t *p, size_t n) {
  const Crc32cTables &tb = crc32c_tables();
  const auto &t = tb.t;
  while (n >= 8) {
    uint32_t lo = reg ^ le32(p);
    uint32_t hi = le32(p + 4);
    // The register was folded into the first four bytes. The first byte still has seven behind it,
    // hence t[7]; the last has none, hence t[0].
    reg = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
          t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    p += 8;
    n -= 8;
  }
  while (n--) reg = (reg >> 8) ^ t[0][(reg ^ *p++) & 0xFF];
  return reg;
}

__attribute__((target("sse4.2"))) uint32_t crc32c_hardware(uint32_t reg, const uint8_t *p,
                                                           size_t n) {
  uint64_t r = reg;
  // Single words until the rest is a multiple of 64 bytes (at most seven).
  while (n >= 8 && (n / 8) % 8 != 0) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    r = _mm_crc32_u64(r, w);
    p += 8;
    n -= 8;
  }
  while (n >= 64) {
    uint64_t w[8];
    std::memcpy(w, p, 64);
    for (int i = 0; i < 8; i++) r = _mm_crc32_u64(r, w[i]);
    p += 64;
    n -= 64;
  }
  uint32_t r32 = uint32_t(r);
  while (n--) r32 = _mm_crc32_u8(r32, *p++);
  return r32;
}

bool crc32c_hardware_available() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  // ECX bit 20 of CPUID leaf 1 reports SSE4.2.
  return (c >> 20) & 1;
}

Crc32cFn crc32c_function() {
  static const Crc32cFn fn = crc32c_hardware_available() ? crc32c_hardware : crc32c_table;
  return fn;
}

}  // namespace zj::detail
