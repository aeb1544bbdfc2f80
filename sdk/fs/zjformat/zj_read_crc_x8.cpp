// Eight slice checksums at once: eight independent crc32 dependency chains interleaved, so that
// the processor overlaps them instead of waiting on one chain's latency.
#include <cpuid.h>
#include <nmmintrin.h>

#include "sdk/fs/zjformat/zj_read_int.h"

namespace zj::detail {

__attribute__((target("sse4.2"))) void crc32c_hardware_x8(const uint8_t *data, size_t n,
                                                            uint32_t out[8]) {
  if (n == 0) {
    for (int j = 0; j < 8; j++) out[j] = 0;
    return;
  }
  uint64_t c[8];
  for (int j = 0; j < 8; j++) c[j] = 0xFFFFFFFFu;
  size_t at = 0;
  // 16 bytes per lane per step.
  for (; at + 16 <= n; at += 16) {
    for (int j = 0; j < 8; j++) {
      uint64_t a, b;
      std::memcpy(&a, data + size_t(j) * n + at, 8);
      std::memcpy(&b, data + size_t(j) * n + at + 8, 8);
      c[j] = _mm_crc32_u64(c[j], a);
      c[j] = _mm_crc32_u64(c[j], b);
    }
  }
  for (; at < n; at += 8) {  // n is a multiple of 8
    for (int j = 0; j < 8; j++) {
      uint64_t a;
      std::memcpy(&a, data + size_t(j) * n + at, 8);
      c[j] = _mm_crc32_u64(c[j], a);
    }
  }
  for (int j = 0; j < 8; j++) out[j] = uint32_t(c[j]) ^ 0xFFFFFFFFu;
}

void crc32c_x8_portable(const uint8_t *data, size_t n, uint32_t out[8]) {
  for (int j = 0; j < 8; j++) out[j] = n ? crc32c(data + size_t(j) * n, n) : 0;
}

bool crc32c_x8_available() {
  static const bool available = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(1, &a, &b, &c, &d) && (c & bit_SSE4_2) != 0;
  }();
  return available;
}

}  // namespace zj::detail
