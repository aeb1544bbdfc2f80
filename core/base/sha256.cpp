// SHA-256: streaming state, padding and the choice of compression function.
#include "core/base/sha256.h"

#include <atomic>
#include <cstring>

namespace {

// Hashes a byte stream with SHA-256 by feeding 64-byte blocks to one of two compression functions.
// sha256_init loads these starting values, sha256_update compresses full blocks and keeps the
// remainder in buf, and sha256_final pads the message and writes the digest. Between calls used
// stays below 64. A finished state must be initialised again before it hashes another message.
const u32 kIv[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// -1 unknown, 0 portable, 1 extensions. Racing first callers decide the same.
std::atomic<int> ni_choice{-1};

void blocks(u32 h[8], const u8 *p, size_t n) {
  if (n == 0) return;
  if (sha256_path()) {
    sha256_blocks_ni(h, p, n);
  } else {
    sha256_blocks_portable(h, p, n);
  }
}

}  // namespace

int sha256_path(void) {
  int c = ni_choice.load(std::memory_order_relaxed);
  if (c < 0) {
    c = sha256_have_ni();
    ni_choice.store(c, std::memory_order_relaxed);
  }
  return c;
}

int sha256_have_ni(void) {
  __builtin_cpu_init();
  return __builtin_cpu_supports("sha") && __builtin_cpu_supports("sse4.1") ? 1 : 0;
}

void sha256_init(Sha256 *s) {
  memcpy(s->h, kIv, sizeof kIv);
  s->bytes = 0;
  s->used = 0;
}

void sha256_update(Sha256 *s, const void *data, size_t n) {
  const u8 *p = static_cast<const u8 *>(data);
  s->bytes += n;
  if (s->used) {
    // With 60 bytes held and 100 arriving, 4 complete the held block, 64 are compressed in place
    // and 32 are kept.
    size_t take = 64 - s->used;
    if (take > n) take = n;
    memcpy(s->buf + s->used, p, take);
    s->used += (u32)take;
    p += take;
    n -= take;
    if (s->used < 64) return;
    blocks(s->h, s->buf, 1);
    s->used = 0;
  }
  // Whole blocks straight from the caller's buffer.
  size_t whole = n / 64;
  blocks(s->h, p, whole);
  p += whole * 64;
  n -= whole * 64;
  memcpy(s->buf, p, n);
  s->used = (u32)n;
}

void sha256_final(Sha256 *s, u8 out[32]) {
  u64 bits = s->bytes * 8;
  u8 pad[128] = {0x80};
  // The 0x80 byte and zeros must leave 8 bytes for the length: 55 held bytes need 1 byte of
  // padding, but 56 need 64, which spills into a second block.
  size_t padn = (s->used < 56 ? 56 : 120) - s->used;
  for (int i = 0; i < 8; ++i) pad[padn + i] = (u8)(bits >> (56 - 8 * i));
  // The padding goes through sha256_update, which counts it as message bytes, so the count is put
  // back afterwards.
  u64 keep = s->bytes;
  sha256_update(s, pad, padn + 8);
  s->bytes = keep;
  for (int i = 0; i < 8; ++i) {
    out[4 * i] = (u8)(s->h[i] >> 24);
    out[4 * i + 1] = (u8)(s->h[i] >> 16);
    out[4 * i + 2] = (u8)(s->h[i] >> 8);
    out[4 * i + 3] = (u8)s->h[i];
  }
}

void sha256(const void *p, size_t n, u8 out[32]) {
  Sha256 s;
  sha256_init(&s);
  sha256_update(&s, p, n);
  sha256_final(&s, out);
}

void rt_sha256(const void *p, size_t n, u8 out[32]) { sha256(p, n, out); }

void sha256_hex(const u8 digest[32], char out[65]) {
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
  out[64] = 0;
}
