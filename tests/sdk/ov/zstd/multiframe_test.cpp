// The host multi-frame decoder: the zstd tool's frames decode on the host to the tool's contents;
// whatever the host should not take reaches the game's decoder with the arguments unchanged; in
// check mode the game keeps its own decoder's answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sdk/ov/zstd/zstd_files.h"
#include "tests/sdk/ov/zstd/zstd_host.h"
#include "tests/support/child.h"

namespace {

using zt::Bytes;

class ZstdMultiframe : public ::testing::Test {
 protected:
  void SetUp() override {
    zt::use_stand_in();
    zstd_dict_reset();
    zt::LowMem::get().reset();
    // A probe: without low memory the host would refuse the buffers, and the tests would fail for
    // a reason unrelated to decoding.
    ASSERT_NE(zt::LowMem::get().alloc(16), nullptr) << "no memory below the guest end at 1 GiB";
  }
  // Cache entries are keyed by pool addresses, which a later test may fill with other bytes.
  void TearDown() override { zstd_dict_reset(); }
};

struct FrameCase {
  const char *frame, *content;
  int dict;  // 0 none, 1 raw dictionary, 2 the game's prepared dictionary
};

TEST_F(ZstdMultiframe, ToolFramesDecodeOnTheHost) {
  // Each dictionary frame is listed twice, so that the raw and the prepared form must both give
  // the same content.
  const FrameCase cases[] = {
      {"text.zst", "text.bin", 0},        {"big.zst", "big.bin", 0},
      {"two.zst", "two.bin", 0},          {"nosize.zst", "nosize.bin", 0},
      {"text_dict.zst", "text_dict.bin", 1}, {"text_dict.zst", "text_dict.bin", 2},
      {"record_dict.zst", "record.bin", 1},  {"record_dict.zst", "record.bin", 2},
  };
  zt::LowMem &m = zt::LowMem::get();
  const Bytes dict = zt::data_file("dict");
  ASSERT_FALSE(dict.empty());
  u8 *dict_at = m.copy(dict);
  ZstdGameDict *prepared = reinterpret_cast<ZstdGameDict *>(m.alloc(sizeof(ZstdGameDict)));
  *prepared = ZstdGameDict{0x5A5A, zt::addr(dict_at), dict.size()};
  for (const FrameCase &k : cases) {
    SCOPED_TRACE(std::string(k.frame) + " dict " + std::to_string(k.dict));
    const Bytes frame = zt::data_file(k.frame), want = zt::data_file(k.content);
    ASSERT_FALSE(frame.empty());
    u8 *src = m.copy(frame);
    // The spare 100 bytes tell the decoded size from the capacity: the call must return
    // want.size(), not cap.
    const u64 cap = want.size() + 100;
    u8 *dst = m.alloc(cap);
    ZstdStats before, after;
    // The counters run on from case to case, so only the difference across one call is checked.
    zstd_stats(&before);
    const u64 r = zt::multiframe(zt::addr(dst), cap, zt::addr(src), frame.size(), k.dict == 1 ? zt::addr(dict_at) : 0,
                                 k.dict == 1 ? dict.size() : 0, k.dict == 2 ? zt::addr(prepared) : 0);
    zstd_stats(&after);
    // This has to stop the test on a mismatch: an error code is a huge u64, and the next line
    // would use it as a length.
    ASSERT_EQ(r, want.size()) << (ZSTD_isError(r) ? ZSTD_getErrorName(r) : "");
    EXPECT_EQ(Bytes(dst, dst + r), want);
    EXPECT_EQ(zt::guest_side().calls[0], 0);
    EXPECT_EQ(after.calls - before.calls, 1u);
    EXPECT_EQ(after.in - before.in, frame.size());
    EXPECT_EQ(after.out - before.out, want.size());
  }
  // Both dictionary forms name the same bytes, yet each place is its own cache entry.
  EXPECT_EQ(zstd_dict_count(), 2);
}

// Registers of a hand-back are those of the call; the game's answer is the host's answer.
TEST_F(ZstdMultiframe, WhatTheHostDoesNotTakeGoesToTheGameUnchanged) {
  zt::LowMem &m = zt::LowMem::get();
  const Bytes frame = zt::data_file("text.zst"), want = zt::data_file("text.bin");
  Bytes corrupt = frame;
  // One damaged byte in the middle leaves the start of the frame as it was, so the fault lies
  // beyond the header.
  corrupt[corrupt.size() / 2] ^= 0x55;
  u8 *src = m.copy(frame), *bad = m.copy(corrupt);
  // Exactly the content size, so that the last case's cap - 1 is too small by a single byte.
  const u64 cap = want.size();
  u8 *dst = m.alloc(cap);
  // A prepared dictionary whose content lies above the guest range, and one in the last bytes.
  ZstdGameDict *outside = reinterpret_cast<ZstdGameDict *>(m.alloc(sizeof(ZstdGameDict)));
  *outside = ZstdGameDict{0, ZSTD_GUEST_END - 8, 4096};
  struct Case {
    const char *what;
    u64 dst, cap, src, size, dict, dict_size, ddict;
    // Names the counter this case must raise by one: overlapping buffers count as inplace, the
    // other refusals as fallbacks.
    u64 ZstdStats::*counter;
  } cases[] = {
      {"in place: source inside the destination", zt::addr(dst), cap, zt::addr(dst) + 64, frame.size(), 0, 0, 0,
       &ZstdStats::inplace},
      {"in place: destination inside the source", zt::addr(src) + 8, frame.size(), zt::addr(src), frame.size(), 0, 0, 0,
       &ZstdStats::inplace},
      {"corrupt frame", zt::addr(dst), cap, zt::addr(bad), corrupt.size(), 0, 0, 0, &ZstdStats::fallbacks},
      {"destination above the guest range", ZSTD_GUEST_END - 16, cap, zt::addr(src), frame.size(), 0, 0, 0,
       &ZstdStats::fallbacks},
      {"source above the guest range", zt::addr(dst), cap, ZSTD_GUEST_END - 16, frame.size(), 0, 0, 0,
       &ZstdStats::fallbacks},
      {"no source", zt::addr(dst), cap, 0, frame.size(), 0, 0, 0, &ZstdStats::fallbacks},
      {"no destination for a capacity", 0, cap, zt::addr(src), frame.size(), 0, 0, 0, &ZstdStats::fallbacks},
      {"prepared dictionary in the last guest bytes", zt::addr(dst), cap, zt::addr(src), frame.size(), 0, 0,
       ZSTD_DDICT_LAST + 1, &ZstdStats::fallbacks},
      {"prepared dictionary outside the guest range", zt::addr(dst), cap, zt::addr(src), frame.size(), 0, 0,
       zt::addr(outside), &ZstdStats::fallbacks},
      {"raw dictionary of 65 MiB", zt::addr(dst), cap, zt::addr(src), frame.size(), zt::addr(src), 65ull << 20, 0,
       &ZstdStats::fallbacks},
      {"destination too small", zt::addr(dst), cap - 1, zt::addr(src), frame.size(), 0, 0, 0, &ZstdStats::fallbacks},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    zt::guest_side().calls[0] = 0;
    zt::guest_side().answer = 0xABC;
    ZstdStats before, after;
    zstd_stats(&before);
    const u64 r = zt::multiframe(k.dst, k.cap, k.src, k.size, k.dict, k.dict_size, k.ddict, 0x777);
    zstd_stats(&after);
    EXPECT_EQ(r, 0xABCu);
    EXPECT_EQ(zt::guest_side().calls[0], 1);
    // The call's last argument, 0x777, travels in x0 and the others follow from x1, so this order
    // differs from the argument order above.
    const u64 want_regs[8] = {0x777, k.dst, k.cap, k.src, k.size, k.dict, k.dict_size, k.ddict};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(zt::guest_side().regs[0][i], want_regs[i]) << "x" << i;
    EXPECT_EQ(after.*k.counter - before.*k.counter, 1u);
    // A call handed to the game leaves calls alone, whereas a host decode raises it by one.
    EXPECT_EQ(after.calls, before.calls);
  }
}

// Check mode: both decoders run, the game gets its own decoder's bytes and answer, and a
// difference is reported with the frame's particulars.
TEST_F(ZstdMultiframe, CheckModeKeepsTheGameAnswerAndReportsADifference) {
  ChildResult r = run_in_child([] {
    zt::use_stand_in();
    zstd_set_check_mode(1);
    zt::guest_side().decode = true;
    zt::LowMem &m = zt::LowMem::get();
    const Bytes frame = zt::data_file("big.zst"), want = zt::data_file("big.bin");
    u8 *src = m.copy(frame);
    u8 *dst = m.alloc(want.size());
    u64 got = zt::multiframe(zt::addr(dst), want.size(), zt::addr(src), frame.size());
    printf("agree %d calls %d\n", got == want.size() && Bytes(dst, dst + want.size()) == want ? 1 : 0,
           zt::guest_side().calls[0].load());
    zt::guest_side().corrupt = true;
    got = zt::multiframe(zt::addr(dst), want.size(), zt::addr(src), frame.size());
    printf("kept %d first %02x\n", got == want.size() ? 1 : 0, dst[0] ^ want[0]);
    fflush(stdout);
  });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("agree 1 calls 1"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("kept 1 first ff"), std::string::npos) << r.output;
  const std::string size = std::to_string(zt::data_file("big.zst").size());
  EXPECT_NE(r.output.find("zstd check: MISMATCH " + size + " bytes from "), std::string::npos) << r.output;
  // The content length is fixed in this text, so big.bin must stay 655360 bytes long. Equal
  // lengths make the report speak of other contents, and the retry without a dictionary succeeds
  // because the frame itself is sound.
  EXPECT_NE(r.output.find("the host decoded 655360 bytes, the guest 655360 (other contents); a fresh context "
                          "without a dictionary: decodes"),
            std::string::npos)
      << r.output;
  // One mismatch: the first, agreeing call logged none.
  EXPECT_EQ(r.output.find("MISMATCH"), r.output.rfind("MISMATCH")) << r.output;
}

}  // namespace
