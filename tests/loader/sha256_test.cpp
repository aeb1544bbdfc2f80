/*
 * Checks SHA-256 by two routes: the streaming and one-call functions, and digest_with, which does
 * the padding itself so that a single compression function can be tested alone. The portable one
 * is held against fixed digests; the one for the processor's SHA instructions runs only where
 * sha256_have_ni reports them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/base/sha256.h"

namespace {

std::string hex_of(const u8 d[32]) {
  char h[65];
  sha256_hex(d, h);
  return h;
}

struct Vector {
  const char *msg;
  const char *digest;
};

const Vector kVectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
};

// The digest of msg with the compression function given, through the streaming padding.
std::string digest_with(void (*blocks)(u32 *, const u8 *, size_t), const std::string &msg) {
  u32 h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
              0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::string m = msg;
  u64 bits = (u64)msg.size() * 8;
  // Padding is 0x80, zeros up to 56 bytes modulo 64 and the bit length in 8 big-endian bytes. abc
  // gives 3 + 1 + 52 + 8 = 64 bytes, one block; a 56-byte message spills into a second block.
  m.push_back((char)0x80);
  while (m.size() % 64 != 56) m.push_back(0);
  for (int i = 7; i >= 0; --i) m.push_back((char)(bits >> (8 * i)));
  blocks(h, (const u8 *)m.data(), m.size() / 64);
  u8 d[32];
  for (int i = 0; i < 8; ++i) {
    d[4 * i] = (u8)(h[i] >> 24);
    d[4 * i + 1] = (u8)(h[i] >> 16);
    d[4 * i + 2] = (u8)(h[i] >> 8);
    d[4 * i + 3] = (u8)h[i];
  }
  return hex_of(d);
}

TEST(Sha256, PublishedVectors) {
  for (const Vector &v : kVectors) {
    u8 d[32];
    sha256(v.msg, strlen(v.msg), d);
    EXPECT_EQ(hex_of(d), v.digest) << "message '" << v.msg << "'";
    EXPECT_EQ(digest_with(sha256_blocks_portable, v.msg), v.digest);
    if (sha256_have_ni()) EXPECT_EQ(digest_with(sha256_blocks_ni, v.msg), v.digest);
  }
}

TEST(Sha256, BothPathsAgreeOnLongInputs) {
  if (!sha256_have_ni()) GTEST_SKIP() << "no SHA extensions on this processor";
  // 6221 bytes: 97 full blocks and a rest of 13, so both functions get 98 blocks in one call.
  std::string m(64 * 97 + 13, 0);
  for (size_t i = 0; i < m.size(); ++i) m[i] = (char)(i * 131 + (i >> 7));
  EXPECT_EQ(digest_with(sha256_blocks_portable, m), digest_with(sha256_blocks_ni, m));
}

TEST(Sha256, SplitUpdatesMatchOneCall) {
  u8 data[200];
  for (int i = 0; i < 200; ++i) data[i] = (u8)(i * 7 + 3);
  u8 whole[32];
  sha256(data, sizeof data, whole);
  // Runs to 200 inclusive, so either part may be empty and cuts fall before, on and behind the
  // block edges.
  for (size_t cut = 0; cut <= sizeof data; ++cut) {
    Sha256 s;
    sha256_init(&s);
    sha256_update(&s, data, cut);
    sha256_update(&s, data + cut, sizeof data - cut);
    u8 d[32];
    sha256_final(&s, d);
    ASSERT_EQ(memcmp(d, whole, 32), 0) << "split at " << cut;
  }
}

TEST(Sha256, MillionAs) {
  std::string m(1000000, 'a');
  u8 d[32];
  sha256(m.data(), m.size(), d);
  EXPECT_EQ(hex_of(d), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
