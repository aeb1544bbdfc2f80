// SHA-256 (FIPS 180-4), with a faster path on processors that have the SHA extensions.
#pragma once

#include "platform/plat_types.h"

struct Sha256 {
  u32 h[8];    // chaining value
  u64 bytes;   // bytes hashed so far
  u8 buf[64];  // partial block
  u32 used;    // bytes in buf
};

void sha256_init(Sha256 *s);
void sha256_update(Sha256 *s, const void *p, size_t n);
void sha256_final(Sha256 *s, u8 out[32]);
// One call for a whole buffer.
void sha256(const void *p, size_t n, u8 out[32]);
// The same, offered to other components.
void rt_sha256(const void *p, size_t n, u8 out[32]);
// 64 lower-case hexadecimal digits and a terminator.
void sha256_hex(const u8 digest[32], char out[65]);

// The compression functions, exposed for tests and benchmarks: each processes n whole 64-byte
// blocks into h. sha256_blocks_ni may only run where sha256_have_ni() is 1.
void sha256_blocks_portable(u32 h[8], const u8 *p, size_t n);
void sha256_blocks_ni(u32 h[8], const u8 *p, size_t n);
int sha256_have_ni(void);
// Which path the one-call and streaming functions use: 0 portable, 1 extensions; decided once.
int sha256_path(void);
