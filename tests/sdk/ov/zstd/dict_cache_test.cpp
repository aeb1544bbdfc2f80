// The cache of host dictionaries: one per content and place, found again while the bytes are the
// same, never a stale one after the game rewrites a dictionary in place, at most 32, and safe under
// concurrent decodes.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/sdk/ov/zstd/zstd_files.h"
#include "tests/sdk/ov/zstd/zstd_host.h"
#include "tests/support/child.h"

namespace {

using zt::Bytes;

class ZstdDictCache : public ::testing::Test {
 protected:
  void SetUp() override {
    zt::use_stand_in();
    zstd_dict_reset();
    zt::LowMem::get().reset();
    ASSERT_NE(zt::LowMem::get().alloc(16), nullptr) << "no memory below the guest end at 1 GiB";
  }
  void TearDown() override { zstd_dict_reset(); }
};

// A raw-content dictionary of n bytes whose every 64-byte stretch is different.
Bytes raw_dict(u64 n, u32 seed) {
  Bytes d(n);
  u32 x = seed * 2654435761u + 1;
  for (u64 i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    d[i] = (u8)(x >> 23);
  }
  return d;
}

// A content made of copies of the dictionary's bytes [at, at + len), compressed against it.
Bytes compress_with(const Bytes &dict, u64 at, u64 len, Bytes *content) {
  content->clear();
  for (int i = 0; i < 40; ++i) content->insert(content->end(), dict.begin() + at, dict.begin() + at + len);
  Bytes out(ZSTD_compressBound(content->size()));
  ZSTD_CCtx *c = ZSTD_createCCtx();
  const size_t n = ZSTD_compress_usingDict(c, out.data(), out.size(), content->data(), content->size(), dict.data(),
                                           dict.size(), 3);
  ZSTD_freeCCtx(c);
  out.resize(ZSTD_isError(n) ? 0 : n);
  return out;
}

TEST_F(ZstdDictCache, TheSameBytesAtTheSamePlaceAreOneEntry) {
  zt::LowMem &m = zt::LowMem::get();
  const Bytes d = raw_dict(4096, 1);
  u8 *at = m.copy(d);
  const ZSTD_DDict *first = zstd_dict_for(0, zt::addr(at), d.size());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(zstd_dict_for(0, zt::addr(at), d.size()), first);
  // The same bytes elsewhere, or named by a prepared dictionary, are entries of their own.
  u8 *copy = m.copy(d);
  EXPECT_NE(zstd_dict_for(0, zt::addr(copy), d.size()), first);
  EXPECT_NE(zstd_dict_for(0x1000, zt::addr(at), d.size()), first);
  EXPECT_EQ(zstd_dict_count(), 3);
}

// The game reuses a dictionary's memory for another dictionary of the same size. Whatever bytes
// change, the host must prepare the new content, or frames made with it decode to wrong bytes.
TEST_F(ZstdDictCache, AnInPlaceRewriteIsNeverServedFromTheOldEntry) {
  const u64 n = 4096;
  const u64 changed_at[] = {0, 100, 1000, 2050, 3000, 4090};
  for (u64 off : changed_at) {
    SCOPED_TRACE("bytes changed at " + std::to_string(off));
    zstd_dict_reset();
    zt::LowMem &m = zt::LowMem::get();
    m.reset();
    const Bytes old_dict = raw_dict(n, 1);
    u8 *at = m.copy(old_dict);
    const ZSTD_DDict *old_entry = zstd_dict_for(0, zt::addr(at), n);
    ASSERT_NE(old_entry, nullptr);
    // Rewrite six bytes in place; a frame made with the new bytes copies the stretch around them.
    Bytes new_dict = old_dict;
    for (u64 i = off; i < off + 6 && i < n; ++i) new_dict[i] ^= 0xA5;
    memcpy(at, new_dict.data(), n);
    Bytes content;
    const u64 from = off < 125 ? 0 : off - 125 + 256 > n ? n - 256 : off - 125;
    const Bytes frame = compress_with(new_dict, from, 256, &content);
    ASSERT_FALSE(frame.empty());
    EXPECT_NE(zstd_dict_for(0, zt::addr(at), n), old_entry);
    u8 *src = m.copy(frame);
    u8 *dst = m.alloc(content.size());
    const u64 r = zt::multiframe(zt::addr(dst), content.size(), zt::addr(src), frame.size(), zt::addr(at), n);
    ASSERT_EQ(r, content.size());
    EXPECT_EQ(memcmp(dst, content.data(), r), 0) << "decoded with the old dictionary";
  }
}

// Whatever byte of a dictionary changes, and however long it is, the fingerprint changes.
TEST(ZstdFingerprint, EveryByteCounts) {
  for (u64 n : {1, 7, 8, 9, 63, 64, 65, 200, 4096}) {
    Bytes d = raw_dict(n, 3);
    const u64 base = zstd_fingerprint(d.data(), n);
    int same = 0;
    for (u64 at = 0; at < n; ++at) {
      d[at] ^= 1;
      same += zstd_fingerprint(d.data(), n) == base;
      d[at] ^= 1;
    }
    EXPECT_EQ(same, 0) << n << " bytes";
  }
}

TEST_F(ZstdDictCache, RefusesWhatIsNotADictionaryInTheGuestRange) {
  u8 *at = zt::LowMem::get().alloc(64);
  const struct {
    const char *what;
    u64 content, size;
  } cases[] = {
      {"no content", 0, 4096},
      {"no bytes", zt::addr(at), 0},
      {"more than 64 MiB", zt::addr(at), (64ull << 20) + 1},
      {"ending past the guest range", ZSTD_GUEST_END - 100, 101},
      {"wrapping around", ~0ull - 10, 100},
  };
  for (const auto &k : cases) EXPECT_EQ(zstd_dict_for(0, k.content, k.size), nullptr) << k.what;
  EXPECT_EQ(zstd_dict_count(), 0);
}

// The 33rd distinct dictionary is not cached: its frames decode in the game, once with a line.
TEST_F(ZstdDictCache, The33rdDictionaryDecodesInTheGame) {
  ChildResult r = run_in_child([] {
    zt::use_stand_in();
    zt::LowMem &m = zt::LowMem::get();
    std::vector<u8 *> dicts;
    for (u32 i = 0; i < 33; ++i) {
      const Bytes d = raw_dict(1024, i + 7);
      dicts.push_back(m.copy(d));
      const bool cached = zstd_dict_for(0, zt::addr(dicts.back()), d.size()) != nullptr;
      if (cached != (i < 32)) printf("dictionary %u cached %d\n", i, cached ? 1 : 0);
    }
    // A frame of the 33rd goes to the game, twice; one of the first still decodes on the host.
    const Bytes last = raw_dict(1024, 32 + 7), first = raw_dict(1024, 7);
    Bytes content;
    const Bytes frame_last = compress_with(last, 100, 64, &content);
    u8 *src = m.copy(frame_last);
    u8 *dst = m.alloc(content.size());
    for (int i = 0; i < 2; ++i) zt::multiframe(zt::addr(dst), content.size(), zt::addr(src), frame_last.size(),
                                               zt::addr(dicts[32]), 1024);
    const Bytes frame_first = compress_with(first, 100, 64, &content);
    u8 *src1 = m.copy(frame_first);
    const u64 got = zt::multiframe(zt::addr(dst), content.size(), zt::addr(src1), frame_first.size(),
                                   zt::addr(dicts[0]), 1024);
    printf("count %d game %d host %d\n", zstd_dict_count(), zt::guest_side().calls[0].load(),
           got == content.size() && Bytes(dst, dst + got) == content ? 1 : 0);
    fflush(stdout);
  });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("count 32 game 2 host 1"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("cached"), std::string::npos) << r.output;
  const std::string line = "zstd: more than 32 dictionaries: further ones decode in the guest";
  ASSERT_NE(r.output.find(line), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find(line), r.output.rfind(line)) << r.output;
  EXPECT_NE(r.output.find("zstd: host dictionary 31 for raw dict"), std::string::npos) << r.output;
}

// Threads decode frames of several dictionaries at once, each dictionary's first use racing
// between them; every output is right and each dictionary is prepared once.
TEST_F(ZstdDictCache, ConcurrentDecodesShareTheCache) {
  constexpr int kDicts = 6, kThreads = 8, kRounds = 40;
  zt::LowMem &m = zt::LowMem::get();
  struct Item {
    u8 *dict, *src;
    u64 frame_size;
    Bytes content;
  };
  std::vector<Item> items(kDicts);
  for (int i = 0; i < kDicts; ++i) {
    const Bytes d = raw_dict(8192, 100 + i);
    items[i].dict = m.copy(d);
    const Bytes frame = compress_with(d, 64 * i, 512, &items[i].content);
    items[i].src = m.copy(frame);
    items[i].frame_size = frame.size();
  }
  std::vector<u8 *> out(kThreads);
  for (int t = 0; t < kThreads; ++t) out[t] = m.alloc(items[0].content.size());
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < kRounds; ++k) {
        const Item &it = items[(t + k) % kDicts];
        const u64 r = zt::multiframe(zt::addr(out[t]), it.content.size(), zt::addr(it.src), it.frame_size,
                                     zt::addr(it.dict), 8192);
        if (r != it.content.size() || memcmp(out[t], it.content.data(), r) != 0) wrong.fetch_add(1);
      }
    });
  }
  for (std::thread &th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(zstd_dict_count(), kDicts);
  EXPECT_EQ(zt::guest_side().calls[0], 0);
}

}  // namespace
