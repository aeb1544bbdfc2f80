// The submission diff: packet and segment hashes, what is kept for comparison, and the line.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gfx/vk/rec/rec_diff_int.h"
#include "gfx/vk/rec/vk_rec.h"

namespace {

// Packets of one submission in a plain array standing for the ring.
struct Sub {
  std::vector<u64> ring = std::vector<u64>(8192, 0);
  u64 put = 0;
  bool ring_known = true;  // hand the array's bounds as the ring's

  u64 *packet(u64 words) {
    u64 *p = &ring[put + 1];
    put += words + 1;
    return p;
  }
  void send(u32 op, const u64 *p, u32 words, std::vector<u32> loose = {}) {
    const u64 *lo = ring_known ? ring.data() : nullptr, *hi = ring_known ? ring.data() + ring.size() : nullptr;
    int draw = (op >= R_Dispatch && op <= R_DrawIndirectCount) || op == R_DrawMesh;
    rec_diff_packet(op, p, words, draw, lo, hi, loose.data(), (int)loose.size());
  }
  // Descriptor sets with one dynamic offset (word 7, loose), then a draw.
  void sets_draw(u64 set, u32 dyn, u32 count) {
    u64 *p = packet(8);
    p[2] = 1ull << 32;
    p[3] = 1;
    p[4] = (u64)(uintptr_t)(p + 6);
    p[5] = (u64)(uintptr_t)(p + 7);
    p[6] = set;
    p[7] = dyn;
    send(R_BindDescriptorSets, p, 8, {7});
    u64 *d = packet(2);
    d[0] = count | 1ull << 32;
    send(R_Draw, d, 2);
  }
  void draw(u32 count) {
    u64 *d = packet(2);
    d[0] = count;
    send(R_Draw, d, 2);
  }
  void cull(u32 mode) {
    u64 *d = packet(1);
    d[0] = mode;
    send(R_SetCullMode, d, 1);
  }
};

std::string run(const std::function<void(Sub &)> &fill, Sub *sub = nullptr) {
  Sub local;
  Sub &s = sub ? *sub : local;
  testing::internal::CaptureStderr();
  rec_diff_begin();
  fill(s);
  rec_diff_end();
  return testing::internal::GetCapturedStderr();
}

class RecDiff : public ::testing::Test {
 protected:
  void SetUp() override { rec_diff_forget(); }
  void TearDown() override { rec_diff_forget(); }
};

TEST_F(RecDiff, ShortSubmissionsAreNeitherComparedNorKept) {
  auto draws = [](int n, u32 base) { return [=](Sub &s) { for (int i = 0; i < n; i++) s.draw(base + i); }; };
  EXPECT_EQ(run(draws(63, 0)), "");
  EXPECT_EQ(rec_diff_kept(), 0);
  EXPECT_EQ(run(draws(64, 0)), "");  // the first long one: nothing to compare with yet
  EXPECT_EQ(rec_diff_kept(), 1);
  EXPECT_EQ(run(draws(63, 1000)), "");
  EXPECT_EQ(rec_diff_kept(), 1);
  std::string line = run(draws(64, 0));
  EXPECT_NE(line.find("[host] vk_rec_diff: submission of 64 packets, 64 segments vs one of 64/64: segments equal "
                      "100.0% (loose 100.0%), packets 100.0% (loose 100.0%); unmatched by command:\n"),
            std::string::npos)
      << line;
  EXPECT_EQ(rec_diff_kept(), 2);
}

// Only the dynamic offsets differ: no segment is strictly equal, every one is loosely.
TEST_F(RecDiff, DynamicOffsetsAreLoose) {
  run([](Sub &s) { for (u32 i = 0; i < 32; i++) s.sets_draw(0x900 + i, 256 * i, 3); });
  std::string line = run([](Sub &s) { for (u32 i = 0; i < 32; i++) s.sets_draw(0x900 + i, 256 * i + 64, 3); });
  EXPECT_NE(line.find("submission of 64 packets, 32 segments vs one of 64/32: segments equal 0.0% (loose 100.0%), "
                      "packets 50.0% (loose 100.0%); unmatched by command:"),
            std::string::npos)
      << line;
}

// A pointer to an array copied behind the record hashes by its offset, so the same commands at
// another place in the ring are equal; a pointer that is not into the ring counts as it is.
TEST_F(RecDiff, PointerIntoThePacketHashesByOffset) {
  auto fill = [](Sub &s) { for (u32 i = 0; i < 32; i++) s.sets_draw(0x900 + i, 0, 3); };
  run(fill);
  Sub moved;
  moved.put = 101;
  std::string line = run(fill, &moved);
  EXPECT_NE(line.find("segments equal 100.0% (loose 100.0%), packets 100.0% (loose 100.0%)"), std::string::npos)
      << line;
  Sub outside;
  outside.put = 101;
  outside.ring_known = false;
  line = run(fill, &outside);
  EXPECT_NE(line.find("segments equal 0.0% (loose 0.0%), packets 50.0% (loose 50.0%)"), std::string::npos) << line;
}

// The most similar kept submission by strict segments is the one compared with; packets after
// the last draw belong to no segment.
TEST_F(RecDiff, ComparesWithTheMostSimilarKeptSubmission) {
  run([](Sub &s) { for (u32 i = 0; i < 70; i++) s.draw(i); });           // 70 segments
  run([](Sub &s) { for (u32 i = 0; i < 80; i++) s.draw(5000 + i); });    // 80 segments
  std::string line = run([](Sub &s) {
    for (u32 i = 0; i < 64; i++) s.draw(5000 + i);
    s.cull(1);
    s.cull(2);
  });
  EXPECT_NE(line.find("submission of 66 packets, 64 segments vs one of 80/80: segments equal 100.0% (loose 100.0%), "
                      "packets 97.0% (loose 97.0%)"),
            std::string::npos)
      << line;
}

TEST_F(RecDiff, KeepsTwelveRoundRobin) {
  for (int k = 0; k < 14; k++) run([k](Sub &s) { for (u32 i = 0; i < 64; i++) s.draw(100000 * k + i); });
  EXPECT_EQ(rec_diff_kept(), 12);
  // The first two were replaced by the 13th and 14th: nothing of the first is left to match.
  std::string line = run([](Sub &s) { for (u32 i = 0; i < 64; i++) s.draw(i); });
  EXPECT_NE(line.find("segments equal 0.0%"), std::string::npos) << line;
  // (that one replaced the third in turn)
  line = run([](Sub &s) { for (u32 i = 0; i < 64; i++) s.draw(100000 * 3 + i); });
  EXPECT_NE(line.find("segments equal 100.0%"), std::string::npos) << line;
}

struct MatchRow {
  const char *name;
  std::vector<u64> a, b;
  int count;
  std::vector<u8> mark;
};

class RecDiffMatch : public ::testing::TestWithParam<MatchRow> {};

TEST_P(RecDiffMatch, CountsAndMarksTheMultisetIntersection) {
  const MatchRow &row = GetParam();
  std::vector<u8> mark(row.a.size(), 7);
  EXPECT_EQ(rec_diff_match(row.a.data(), (int)row.a.size(), row.b.data(), (int)row.b.size(), mark.data()), row.count);
  EXPECT_EQ(mark, row.mark);
  EXPECT_EQ(rec_diff_match(row.a.data(), (int)row.a.size(), row.b.data(), (int)row.b.size(), nullptr), row.count);
  // The intersection is symmetric.
  EXPECT_EQ(rec_diff_match(row.b.data(), (int)row.b.size(), row.a.data(), (int)row.a.size(), nullptr), row.count);
}

const u64 kTop = 1ull << 63;

INSTANTIATE_TEST_SUITE_P(
    Match, RecDiffMatch,
    ::testing::Values(MatchRow{"BothEmpty", {}, {}, 0, {}},
                      MatchRow{"OtherEmpty", {1, 2}, {}, 0, {0, 0}},
                      MatchRow{"SameValuesOtherOrder", {3, 1, 2}, {2, 3, 1}, 3, {1, 1, 1}},
                      MatchRow{"Disjoint", {1, 2}, {3, 4}, 0, {0, 0}},
                      MatchRow{"RepeatsUsedOnce", {5, 5, 5}, {5, 5}, 2, {1, 1, 0}},
                      MatchRow{"RepeatsOnBothSides", {1, 1, 2}, {1, 2, 2}, 2, {1, 0, 1}},
                      MatchRow{"InterleavedRuns", {9, 4, 9, 7, 4}, {4, 7, 7, 9, 0}, 3, {1, 1, 0, 1, 0}},
                      MatchRow{"UnsignedOrder", {~0ull, 0, kTop, 1}, {kTop, ~0ull, 1}, 3, {1, 0, 1, 1}}),
    [](const ::testing::TestParamInfo<MatchRow> &i) { return std::string(i.param.name); });

}  // namespace
