// SHA-256 (FIPS 180-4): a portable compression and the SHA extension instructions, one chosen
// per process.
#include <cpuid.h>
#include <immintrin.h>

#include <algorithm>

#include "sdk/fs/zjformat/zj_int.h"

namespace zj::detail {

// Hashes a byte stream with SHA-256. update hands whole 64-byte blocks to one of two compression
// functions and keeps a tail of at most 63 bytes in block_ for the next call; finish pads through
// update itself and writes the state words out big-endian. Both compression functions take and
// leave the state in plain a to h order, so either can serve a stream. finish changes the state,
// so an object yields one digest.
const uint32_t sha256_k[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

namespace {
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline uint32_t be32(const uint8_t *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
}  // namespace

void sha256_blocks_portable(uint32_t state[8], const uint8_t *p, size_t count) {
  for (; count; count--, p += 64) {
    uint32_t w[64];
    for (int i = 0; i < 16; i++) w[i] = be32(p + 4 * i);
    // Expands the 16 message words to 64; each new word depends on those 2, 7, 15 and 16 places
    // back, so the order is fixed.
    for (int i = 16; i < 64; i++) {
      uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; i++) {
      uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) +
                    sha256_k[i] + w[i];
      uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

__attribute__((target("sha,sse4.1,ssse3"))) void sha256_blocks_hardware(uint32_t state[8],
                                                                        const uint8_t *p,
                                                                        size_t count) {
  // Reverses the bytes within each 32-bit lane, because message words are big-endian.
  const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  // The instructions keep the state as ABEF and CDGH.
  __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i *)&state[0]), 0xB1);
  __m128i s1 = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i *)&state[4]), 0x1B);
  __m128i s0 = _mm_alignr_epi8(tmp, s1, 8);
  s1 = _mm_blend_epi16(s1, tmp, 0xF0);
  for (; count; count--, p += 64) {
    const __m128i save0 = s0, save1 = s1;
    __m128i m[4];
    for (int g = 0; g < 4; g++)
      m[g] = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(p + 16 * g)), swap);
    for (int g = 0; g < 16; g++) {
      // m is a ring of four vectors: m[g % 4] holds the four words for rounds 4g to 4g + 3.
      __m128i cur = m[g % 4];
      __m128i msg = _mm_add_epi32(cur, _mm_loadu_si128((const __m128i *)&sha256_k[4 * g]));
      // Does two rounds with the low two words of msg. The result is the new ABEF while the old
      // ABEF becomes CDGH, so s0 and s1 swap roles instead of being moved.
      s1 = _mm_sha256rnds2_epu32(s1, s0, msg);
      // Group g completes the words of group g + 1: g = 3 makes words 16 to 19 and g = 14 makes 60
      // to 63, the last ones needed.
      if (g >= 3 && g <= 14) {
        // t supplies the words 7 places back. It must be taken before the msg1 step below
        // overwrites m[(g + 3) % 4].
        __m128i t = _mm_alignr_epi8(cur, m[(g + 3) % 4], 4);
        m[(g + 1) % 4] = _mm_sha256msg2_epu32(_mm_add_epi32(m[(g + 1) % 4], t), cur);
      }
      msg = _mm_shuffle_epi32(msg, 0x0E);
      s0 = _mm_sha256rnds2_epu32(s0, s1, msg);
      // Starts the words that group g + 2 will complete, so 1 to 12 here pairs with 3 to 14 above.
      if (g >= 1 && g <= 12) m[(g + 3) % 4] = _mm_sha256msg1_epu32(m[(g + 3) % 4], cur);
    }
    s0 = _mm_add_epi32(s0, save0);
    s1 = _mm_add_epi32(s1, save1);
  }
  tmp = _mm_shuffle_epi32(s0, 0x1B);
  s1 = _mm_shuffle_epi32(s1, 0xB1);
  s0 = _mm_blend_epi16(tmp, s1, 0xF0);
  s1 = _mm_alignr_epi8(s1, tmp, 8);
  _mm_storeu_si128((__m128i *)&state[0], s0);
  _mm_storeu_si128((__m128i *)&state[4], s1);
}

bool sha256_hardware_available() {
  unsigned a, b, c, d;
  // __cpuid_count does not check the highest supported leaf, so leaf 7 is ruled out here first.
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  // SSSE3 is ECX bit 9 and SSE4.1 bit 19; the compression function uses both besides the SHA
  // instructions, which are leaf 7 EBX bit 29.
  if (!((c >> 9) & 1) || !((c >> 19) & 1)) return false;
  __cpuid_count(7, 0, a, b, c, d);
  return (b >> 29) & 1;
}

Sha256BlocksFn sha256_blocks_function() {
  static const Sha256BlocksFn fn =
      sha256_hardware_available() ? sha256_blocks_hardware : sha256_blocks_portable;
  return fn;
}

}  // namespace zj::detail

namespace zj {

Sha256::Sha256()
    : state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab,
             0x5be0cd19} {}

void Sha256::update(const void *bytes, size_t n) {
  const uint8_t *p = static_cast<const uint8_t *>(bytes);
  detail::Sha256BlocksFn blocks = detail::sha256_blocks_function();
  length_ += n;
  if (buffered_) {
    size_t take = std::min(n, sizeof block_ - buffered_);
    std::memcpy(block_ + buffered_, p, take);
    buffered_ += take;
    p += take;
    n -= take;
    // Still short of a block: the input is used up and waits in block_.
    if (buffered_ < sizeof block_) return;
    blocks(state_, block_, 1);
    buffered_ = 0;
  }
  // Whole blocks are compressed straight from the input, without a copy through block_.
  if (n >= 64) {
    blocks(state_, p, n / 64);
    p += n / 64 * 64;
    n %= 64;
  }
  if (n) {
    std::memcpy(block_, p, n);
    buffered_ = n;
  }
}

std::array<uint8_t, 32> Sha256::finish() {
  // Taken before the padding goes in, since update adds the padding to length_ too.
  uint64_t bits = length_ * 8;
  uint8_t pad[72] = {0x80};
  // Pads to 56 bytes modulo 64, leaving eight for the bit count. With 55 bytes buffered padlen is
  // 1 and 9 bytes fill the block; with 56 it is 64, and the 72 bytes, all of pad, complete a
  // second block.
  size_t padlen = (buffered_ < 56 ? 56 : 120) - buffered_;
  for (int i = 0; i < 8; i++) pad[padlen + i] = uint8_t(bits >> (56 - 8 * i));
  update(pad, padlen + 8);
  std::array<uint8_t, 32> out;
  for (int i = 0; i < 8; i++) {
    out[4 * i] = uint8_t(state_[i] >> 24);
    out[4 * i + 1] = uint8_t(state_[i] >> 16);
    out[4 * i + 2] = uint8_t(state_[i] >> 8);
    out[4 * i + 3] = uint8_t(state_[i]);
  }
  return out;
}

std::array<uint8_t, 32> Sha256::digest(const void *bytes, size_t length) {
  Sha256 h;
  h.update(bytes, length);
  return h.finish();
}

}  // namespace zj
