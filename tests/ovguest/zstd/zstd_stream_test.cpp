// The game's stream decodes through the patch page: a small frame of several blocks split at
// every offset gives the tool's content, whether a chunk lands on the host or in the game's own
// decoder, with and without a dictionary, in check mode, and with host and game streams mixed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sdk/ov/ov_zstd_int.h"
#include "tests/ovguest/zstd/zstd_world.h"
#include "tests/sdk/ov/zstd/zstd_files.h"

namespace {

using zt::Bytes;

constexpr i32 kStaging = 4096;  // the frames' blocks are below 1400 bytes

// A game stream object with its context, staging buffer and output window in guest memory.
struct Obj {
  ZstdStreamObj *o;
  u8 *ctx, *staging, *out;
  u64 out_cap;
  u64 addr() const { return zt::addr(o); }
  u64 mirror() const { return *reinterpret_cast<const u64 *>(ctx + ZSTD_NEXT_MIRROR); }
  // Back to the start of a frame, the output window empty.
  void restart() {
    memset(o, 0, sizeof *o);
    memset(out, 0, out_cap);
    o->state = ZSTD_ST_START;
    o->out = zt::addr(out);
    o->space = (i32)out_cap;
    o->ctx = zt::addr(ctx);
    o->staging = zt::addr(staging);
    o->staging_cap = kStaging;
  }
};

Obj new_obj(u64 out_cap) {
  Obj s{reinterpret_cast<ZstdStreamObj *>(zstd_guest_alloc(sizeof(ZstdStreamObj))),
        zstd_guest_alloc(ZSTD_NEXT_MIRROR + 8), zstd_guest_alloc(kStaging), zstd_guest_alloc(out_cap), out_cap};
  s.restart();
  return s;
}

u8 *guest_copy(const Bytes &b) {
  u8 *p = zstd_guest_alloc(b.size());
  memcpy(p, b.data(), b.size());
  return p;
}

// Splits the frame at every offset into two calls; prints the offsets that went wrong and where
// the frames were decoded.
void every_split(Cpu *c, const char *frame_name, bool with_dict) {
  const Bytes frame = zt::data_file(frame_name), want = zt::data_file("text.bin");
  u8 *src = guest_copy(frame);
  u64 ddict = 0;
  if (with_dict) {
    const Bytes dict = zt::data_file("dict");
    ZstdGameDict *d = reinterpret_cast<ZstdGameDict *>(zstd_guest_alloc(sizeof(ZstdGameDict)));
    *d = ZstdGameDict{0x5A5A, zt::addr(guest_copy(dict)), dict.size()};
    ddict = zt::addr(d);
  }
  Obj s = new_obj(want.size());
  int wrong = 0;
  for (u64 k = 1; k < frame.size(); ++k) {
    s.restart();
    const i32 first = zstd_call_stream(c, s.addr(), zt::addr(src), k, ddict);
    const i32 last = zstd_call_stream(c, s.addr(), zt::addr(src) + k, frame.size() - k, ddict);
    const bool ok = first >= 0 && last == 0 && s.o->state == ZSTD_ST_DONE && s.mirror() == 0 &&
                    memcmp(s.out, want.data(), want.size()) == 0;
    if (!ok && wrong++ < 5) printf("WRONG split %llu: %d %d state %d\n", (unsigned long long)k, first, last, s.o->state);
  }
  ZstdStats st;
  zstd_stats(&st);
  printf("splits %llu wrong %d host frames %llu game calls %llu\n", (unsigned long long)frame.size() - 1, wrong,
         (unsigned long long)st.s_frames, (unsigned long long)zstd_game_calls(1));
  fflush(stdout);
}

struct SplitCase {
  const char *frame;
  bool dict, check;
};

class ZstdGuestSplits : public ::testing::TestWithParam<SplitCase> {};

TEST_P(ZstdGuestSplits, EveryOffsetGivesTheContent) {
  const SplitCase k = GetParam();
  std::vector<std::string> env;
  if (k.check) env.push_back("KZV_ZSTD_CHECK=1");
  ChildResult r = zstd_title_run(env, [&](Cpu *c) { every_split(c, k.frame, k.dict); });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const size_t at = r.output.find("splits ");
  ASSERT_NE(at, std::string::npos) << r.output;
  unsigned long long splits = 0, frames = 0, game = 0;
  int wrong = -1;
  sscanf(r.output.c_str() + at, "splits %llu wrong %d host frames %llu game calls %llu", &splits, &wrong, &frames,
         &game);
  EXPECT_EQ(wrong, 0) << r.output;
  ASSERT_GT(splits, 1000u);
  if (k.check) {
    // Check mode leaves every stream to the game's decoder.
    EXPECT_EQ(frames, 0u);
    EXPECT_EQ(game, 2 * splits);
  } else {
    // Only first chunks shorter than the frame header go to the game, with the rest of their frame.
    EXPECT_GE(frames, splits - ZSTD_FRAMEHEADERSIZE_MAX);
    EXPECT_EQ(game, 2 * (splits - frames));
    EXPECT_GT(game, 0u);
    EXPECT_NE(r.output.find("zstd stream: 1 frames, 2 chunks on the host"), std::string::npos) << r.output;
  }
}

INSTANTIATE_TEST_SUITE_P(Frames, ZstdGuestSplits,
                         ::testing::Values(SplitCase{"text.zst", false, false}, SplitCase{"text_dict.zst", true, false},
                                           SplitCase{"text.zst", false, true}),
                         [](const auto &info) {
                           return std::string(info.param.dict ? "Dict" : "Plain") + (info.param.check ? "Check" : "");
                         });

// More streams than the host keeps: the game decodes the rest, chunk by chunk in turn with the
// host's, and every output is the content.
TEST(ZstdGuestStreams, HostAndGameStreamsMix) {
  ChildResult r = zstd_title_run({}, [](Cpu *c) {
    const Bytes frame = zt::data_file("text.zst"), want = zt::data_file("text.bin");
    u8 *src = guest_copy(frame);
    std::vector<Obj> objs;
    for (int i = 0; i < ZSTD_STREAMS + 2; ++i) objs.push_back(new_obj(want.size()));
    const u64 chunk = 700;
    for (u64 at = 0; at < frame.size(); at += chunk) {
      const u64 n = std::min<u64>(chunk, frame.size() - at);
      for (Obj &s : objs) zstd_call_stream(c, s.addr(), zt::addr(src) + at, n, 0);
    }
    int wrong = 0;
    for (Obj &s : objs) {
      wrong += s.o->state != ZSTD_ST_DONE || s.mirror() != 0 || memcmp(s.out, want.data(), want.size()) != 0;
    }
    ZstdStats st;
    zstd_stats(&st);
    printf("wrong %d host frames %llu game calls %llu\n", wrong, (unsigned long long)st.s_frames,
           (unsigned long long)zstd_game_calls(1));
    fflush(stdout);
  });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const unsigned long long calls = (zt::data_file("text.zst").size() + 699) / 700;
  EXPECT_NE(r.output.find("wrong 0 host frames 64 game calls " + std::to_string(2 * calls)), std::string::npos)
      << r.output;
}

}  // namespace
