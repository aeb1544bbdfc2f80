// Collecting uniform ranges from command-record streams, and sorting and merging them.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "tests/support/child.h"
#include "tests/vk/mem/usnap/usnap_world.h"

namespace {

std::vector<std::pair<u64, u64>> collect(u64 stream) {
  RngVec v{};
  usnap_collect(&v, stream, 0);
  std::vector<std::pair<u64, u64>> out;
  for (u32 i = 0; i < v.n; i++) out.emplace_back(v.r[i].lo, v.r[i].hi);
  free(v.r);
  return out;
}

using Ranges = std::vector<std::pair<u64, u64>>;

// Binds are rounded down to 256 and cut at 64 KiB; empty binds add nothing.
TEST(UsnapCollect, BindsRoundDownAndStopAt64KiB) {
  Stream s;
  s.ubo(0x10010, 0x20).ubo(0x20000, 100000).ubo(0, 64).ubo(0x30000, 0).op(OP_BIND_UBO + 1, 32).end();
  EXPECT_EQ(collect(s.addr()), (Ranges{{0x10000, 0x10030}, {0x20000, 0x30000}}));
}

// JUMP continues at its target; CALL walks the called stream first, then goes on after itself.
TEST(UsnapCollect, JumpAndCallAreFollowed) {
  Stream sub, tail, top;
  sub.ubo(0x2000, 0x100).end();
  tail.ubo(0x3000, 0x100).end();
  top.ubo(0x1000, 0x100).call(sub.addr()).ubo(0x4000, 0x100).jump(tail.addr()).ubo(0x9000, 0x100).end();
  EXPECT_EQ(collect(top.addr()), (Ranges{{0x1000, 0x1100}, {0x2000, 0x2100}, {0x4000, 0x4100}, {0x3000, 0x3100}}));
}

// Calls nest up to depth 15; a call from depth 15 is not walked.
TEST(UsnapCollect, CallsNestUpToDepth15) {
  std::vector<Stream> s(18);
  for (int d = 17; d >= 0; d--) {
    s[d].ubo(0x100000 * (u64)(d + 1), 0x100);
    if (d < 17) s[d].call(s[d + 1].addr());
    s[d].end();
  }
  const Ranges got = collect(s[0].addr());
  ASSERT_EQ(got.size(), 16u);
  EXPECT_EQ(got.back().first, 0x100000u * 16);
}

// A corrupt record anywhere, also in a called stream, ends the process naming the record.
TEST(UsnapCollect, CorruptRecordInACalledStreamIsFatal) {
  struct Case {
    u32 op, size;
  };
  const Case cases[] = {{OP_BIND_UBO, 4}, {OP_BIND_UBO, 20}, {OP_COUNT_, 8}};
  for (const Case &c : cases) {
    Stream child, top;
    child.ubo(0x1000, 16).op(c.op, 24).end();
    // The header's size field is rewritten after the record so the stream itself stays laid out.
    op_hdr *bad = (op_hdr *)(uintptr_t)(child.addr() + 8 + sizeof(p_bind_buf));
    bad->size = c.size;
    top.ubo(0x2000, 16).call(child.addr()).end();
    const ChildResult r = run_in_child([&] { (void)collect(top.addr()); });
    EXPECT_NE(r.exit_code, 0);
    char want[160];
    snprintf(want, sizeof want, "vk_usnap: corrupt command record at %p: op %u size %u", (void *)bad, c.op, c.size);
    EXPECT_NE(r.output.find(want), std::string::npos) << r.output;
  }
}

// The radix sort (span below 2^41) and the comparison sort (wider spans) order by lo.
TEST(UsnapCollect, SortOrdersByStartForNarrowAndWideSpans) {
  std::mt19937_64 rng(7);
  const u64 spans[] = {1ull << 20, (1ull << 41) - 256, 1ull << 46};
  for (u64 span : spans) {
    std::vector<Rng> r(3000);
    for (Rng &x : r) {
      x.lo = 0x7000000000ull + (rng() % span & ~255ull);
      x.hi = x.lo + 256 + rng() % 4096;
    }
    std::vector<Rng> want = r;
    std::sort(want.begin(), want.end(), [](const Rng &a, const Rng &b) { return a.lo < b.lo; });
    usnap_sort(r.data(), (u32)r.size());
    for (size_t i = 0; i < r.size(); i++) ASSERT_EQ(r[i].lo, want[i].lo) << "span " << span << " at " << i;
  }
}

// Touching and overlapping ranges merge; a gap keeps them apart.
TEST(UsnapCollect, TouchingRangesMerge) {
  Rng r[] = {{0x1000, 0x1100}, {0x1100, 0x1200}, {0x1150, 0x1180}, {0x1300, 0x1400}, {0x1380, 0x1500}};
  const u32 n = usnap_merge(r, 5);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(r[0].lo, 0x1000u);
  EXPECT_EQ(r[0].hi, 0x1200u);
  EXPECT_EQ(r[1].lo, 0x1300u);
  EXPECT_EQ(r[1].hi, 0x1500u);
}

}  // namespace
