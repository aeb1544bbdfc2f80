// The game's multi-frame decodes through the patch page: the zstd tool's frames give the tool's
// contents on the host path, through the hand-back to the game's own decoder, and in check mode.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sdk/ov/ov_zstd_int.h"
#include "tests/ovguest/zstd/zstd_world.h"
#include "tests/sdk/ov/zstd/zstd_files.h"

namespace {

using zt::Bytes;

struct Frame {
  const char *frame, *content;
  int dict;  // 0 none, 1 raw dictionary, 2 the game's prepared dictionary
};
const Frame kFrames[] = {
    {"text.zst", "text.bin", 0},          {"big.zst", "big.bin", 0},           {"two.zst", "two.bin", 0},
    {"nosize.zst", "nosize.bin", 0},      {"text_dict.zst", "text_dict.bin", 1}, {"text_dict.zst", "text_dict.bin", 2},
    {"record_dict.zst", "record.bin", 2},
};

u8 *guest_copy(const Bytes &b) {
  u8 *p = zstd_guest_alloc(b.size());
  memcpy(p, b.data(), b.size());
  return p;
}

// Decodes every frame through the game's call site and prints what differed.
void decode_all(Cpu *c) {
  const Bytes dict = zt::data_file("dict");
  u8 *dict_at = guest_copy(dict);
  ZstdGameDict *prepared = reinterpret_cast<ZstdGameDict *>(zstd_guest_alloc(sizeof(ZstdGameDict)));
  *prepared = ZstdGameDict{0x5A5A, zt::addr(dict_at), dict.size()};
  for (const Frame &k : kFrames) {
    const Bytes frame = zt::data_file(k.frame), want = zt::data_file(k.content);
    u8 *src = guest_copy(frame);
    u8 *dst = zstd_guest_alloc(want.size());
    const u64 r = zstd_call_multi(c, zt::addr(dst), want.size(), zt::addr(src), frame.size(),
                                  k.dict == 1 ? zt::addr(dict_at) : 0, k.dict == 1 ? dict.size() : 0,
                                  k.dict == 2 ? zt::addr(prepared) : 0);
    if (r != want.size() || memcmp(dst, want.data(), want.size()) != 0) {
      printf("WRONG %s dict %d: %llu\n", k.frame, k.dict, (unsigned long long)r);
    }
  }
  ZstdStats s;
  zstd_stats(&s);
  printf("host %llu game %llu away %llu\n", (unsigned long long)s.calls, (unsigned long long)zstd_game_calls(0),
         (unsigned long long)s.away);
  fflush(stdout);
}

TEST(ZstdGuestMulti, ToolFramesDecodeOnTheHost) {
  ChildResult r = zstd_title_run({}, decode_all);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("WRONG"), std::string::npos) << r.output;
  // Every frame on the host; the two of 64 KiB or more decoded without the guest's core.
  EXPECT_NE(r.output.find("host 7 game 0 away 2"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("zstd: 1 calls on the host"), std::string::npos) << r.output;
}

TEST(ZstdGuestMulti, CheckModeGivesTheGameItsOwnDecodesAndFindsNoDifference) {
  ChildResult r = zstd_title_run({"KZV_ZSTD_CHECK=1"}, decode_all);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("WRONG"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("host 7 game 7"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("zstd check:"), std::string::npos) << r.output;
}

// In-place decompression and a corrupt frame are the game decoder's: it decodes the one and
// reports the other's error itself.
TEST(ZstdGuestMulti, HandBacksReachTheGameDecoder) {
  ChildResult r = zstd_title_run({}, [](Cpu *c) {
    const Bytes frame = zt::data_file("big.zst"), want = zt::data_file("big.bin");
    // The frame at the end of the destination buffer, as in-place decompression lays it out.
    const u64 cap = want.size() + ZSTD_decompressionMargin(frame.data(), frame.size());
    u8 *buf = zstd_guest_alloc(cap);
    memcpy(buf + cap - frame.size(), frame.data(), frame.size());
    u64 got = zstd_call_multi(c, zt::addr(buf), cap, zt::addr(buf) + cap - frame.size(), frame.size(), 0, 0, 0);
    printf("in place %d\n", got == want.size() && memcmp(buf, want.data(), want.size()) == 0 ? 1 : 0);
    Bytes bad = frame;
    bad[bad.size() / 2] ^= 0x40;
    u8 *src = guest_copy(bad);
    got = zstd_call_multi(c, zt::addr(buf), cap, zt::addr(src), bad.size(), 0, 0, 0);
    printf("corrupt error %d\n", ZSTD_isError(got) ? 1 : 0);
    ZstdStats s;
    zstd_stats(&s);
    printf("game %llu inplace %llu fallbacks %llu host %llu\n", (unsigned long long)zstd_game_calls(0),
           (unsigned long long)s.inplace, (unsigned long long)s.fallbacks, (unsigned long long)s.calls);
    fflush(stdout);
  });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("in place 1"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("corrupt error 1"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("game 2 inplace 1 fallbacks 1 host 0"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("go to the guest decoder: "), std::string::npos) << r.output;
}

}  // namespace
