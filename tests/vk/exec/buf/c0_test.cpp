// The support bank's layout per stage, and the compute resource table's placement and limits.
#include <ostream>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gfx/vk/exec/buf/buf_int.h"

namespace {

// Checks where vk_c0_fill puts each value in a 2048-byte support bank, first per stage without a
// table, then for compute with a five-byte table that moves the entries. tables() has to run
// before a fill, because it loads the shared binding and handle arrays that serve as both input
// and expected values. The stage cases mark the bytes they account for in Seen, and
// expect_rest_zero then requires zero everywhere else. The table cases instead check chosen
// positions, including the ones just past a limit.
struct Bank {
  u8 b[2048];
  u64 u64_at(u32 at) const {
    u64 v;
    memcpy(&v, b + at, 8);
    return v;
  }
  u32 u32_at(u32 at) const {
    u32 v;
    memcpy(&v, b + at, 4);
    return v;
  }
  float f32_at(u32 at) const {
    float v;
    memcpy(&v, b + at, 4);
    return v;
  }
};

p_bind_buf ssbo[16], ubo[18];
u64 tex[128], img[32];

// Address and size both depend on the index, so an entry taken from the wrong slot fails the
// comparison: ssbo[2] is 0x3000000 with size 0x102, ubo[2] is 0x5002000 with size 0x42.
void tables() {
  for (int i = 0; i < 16; i++) ssbo[i] = p_bind_buf{0, i, 0x1000000ull * (i + 1), 0x100u + (u64)i};
  for (int i = 0; i < 18; i++) ubo[i] = p_bind_buf{5, i, 0x5000000ull + 0x1000ull * i, 0x40u + (u64)i};
  for (int i = 0; i < 128; i++) tex[i] = 0x7700000000ull + (u64)i;
  for (int i = 0; i < 32; i++) img[i] = 0x9900000000ull + (u64)i;
}

// Marks every byte the checks account for; the rest must be zero.
struct Seen {
  bool s[2048] = {};
  // There is no bounds check: at + n must not exceed 2048.
  void mark(u32 at, u32 n) {
    for (u32 i = 0; i < n; i++) s[at + i] = true;
  }
};

// ASSERT_EQ returns from this helper only, so the first stray byte is reported and the calling
// test carries on.
void expect_rest_zero(const Bank &k, const Seen &seen) {
  for (u32 i = 0; i < 2048; i++)
    if (!seen.s[i]) ASSERT_EQ(k.b[i], 0) << "byte " << i;
}

// With n 0 and no extras, as for stages 2, 3 and 4, nothing is marked and the whole bank must come
// out zero.
struct StageCase {
  int stage;
  int first;  // byte of the first storage-buffer entry, -1 none
  int n;      // entries
  bool extras;  // max point size and base instance
};
void PrintTo(const StageCase &c, std::ostream *os) { *os << "stage " << c.stage; }
class C0Stage : public ::testing::TestWithParam<StageCase> {};

TEST_P(C0Stage, StorageEntriesAndExtrasSitAtTheStagesBytes) {
  const StageCase &c = GetParam();
  tables();
  Bank k;
  // The non-zero pattern makes a gap that the fill fails to clear visible.
  memset(k.b, 0xcd, sizeof k.b);
  const u32 dim[3] = {7, 8, 9};
  vk_c0_fill(k.b, c.stage, ssbo, ubo, dim, 1234, nullptr, tex, img);
  Seen seen;
  for (int i = 0; i < c.n; i++) {
    const u32 at = (u32)c.first + 16 * (u32)i;
    EXPECT_EQ(k.u64_at(at), ssbo[i].addr) << i;
    EXPECT_EQ(k.u32_at(at + 8), (u32)ssbo[i].size) << i;
    seen.mark(at, 16);
  }
  // Stages without the extras leave these eight bytes unmarked, so there they must be zero.
  if (c.extras) {
    EXPECT_EQ(k.f32_at(1552), 2047.0f);
    EXPECT_EQ(k.u32_at(1604), 1234u);
    seen.mark(1552, 4);
    seen.mark(1604, 4);
  }
  if (c.stage == 5) {
    for (int i = 0; i < 3; i++) EXPECT_EQ(k.u32_at(4 + 4 * i), dim[i]);
    seen.mark(4, 12);
    // The sixteen uniform entries run from 528 to 784, exactly where this stage's storage entries
    // begin.
    for (u32 i = 0; i < 16; i++) {
      EXPECT_EQ(k.u64_at(528 + 16 * i), ubo[i].addr) << i;
      EXPECT_EQ(k.u32_at(528 + 16 * i + 8), (u32)ubo[i].size) << i;
      seen.mark(528 + 16 * i, 16);
    }
  }
  expect_rest_zero(k, seen);
  if (c.stage == 7) EXPECT_EQ(c.first + 16 * c.n, 2048) << "the mesh stage's last entry ends the bank";
}

INSTANTIATE_TEST_SUITE_P(Stages, C0Stage,
                         ::testing::Values(StageCase{0, 272, 16, true}, StageCase{1, 1296, 16, true},
                                           StageCase{5, 784, 16, false}, StageCase{6, 1648, 16, true},
                                           StageCase{7, 1904, 9, true}, StageCase{2, -1, 0, false},
                                           StageCase{3, -1, 0, false}, StageCase{4, -1, 0, false}));

TEST(C0Table, BaseZeroWithTwoUniformBuffersPutsTheFirstStorageBufferAt48) {
  tables();
  Bank k;
  const u8 table[5] = {2, 1, 1, 1, 0};
  const u32 dim[3] = {1, 1, 1};
  // The table gives the counts of uniform buffers, storage buffers, textures and images, then a
  // base; entries start at base * 4 + 16. Here that is 16, and two 16-byte uniform entries lead to
  // 48.
  vk_c0_fill(k.b, 5, ssbo, ubo, dim, 99, table, tex, img);
  EXPECT_EQ(k.u64_at(16), ubo[0].addr);
  EXPECT_EQ(k.u32_at(24), (u32)ubo[0].size);
  EXPECT_EQ(k.u64_at(32), ubo[1].addr);
  EXPECT_EQ(k.u64_at(48), ssbo[0].addr);
  EXPECT_EQ(k.u64_at(64), tex[0]);
  EXPECT_EQ(k.u64_at(72), img[0]);
  EXPECT_EQ(k.u64_at(80), 0u);
  EXPECT_EQ(k.u64_at(528), 0u) << "with a table, nothing is written at the untabled place";
  EXPECT_EQ(k.u32_at(1604), 0u) << "no base instance for compute";
}

TEST(C0Table, HandlesStopAt2040AndPositionsAdvanceForEveryCountedEntry) {
  tables();
  Bank k;
  // From 255 * 4 + 16 = 1036: 16 uniform buffers to 1292, 16 storage buffers to 1548, then
  // texture handles every 8 bytes: the last that starts at or before 2040 is number 61 (2036).
  const u8 table[5] = {16, 16, 128, 32, 255};
  vk_c0_fill(k.b, 5, ssbo, ubo, nullptr, 0, table, tex, img);
  EXPECT_EQ(k.u64_at(1036), ubo[0].addr);
  EXPECT_EQ(k.u64_at(1036 + 15 * 16), ubo[15].addr);
  EXPECT_EQ(k.u64_at(1292), ssbo[0].addr);
  EXPECT_EQ(k.u64_at(1548), tex[0]);
  EXPECT_EQ(k.u64_at(2028), tex[60]);
  u64 last;
  memcpy(&last, k.b + 2036, 8);
  EXPECT_EQ(last, tex[61]);
  // Handle 62 would start at 2044 and cross the end, so these four bytes stay zero.
  for (u32 i = 2044; i < 2048; i++) EXPECT_EQ(k.b[i], 0) << i;

  // Fewer handles: the images follow the texture handles, counted or not.
  const u8 few[5] = {16, 16, 2, 32, 255};
  vk_c0_fill(k.b, 5, ssbo, ubo, nullptr, 0, few, tex, img);
  EXPECT_EQ(k.u64_at(1548), tex[0]);
  EXPECT_EQ(k.u64_at(1556), tex[1]);
  // The previous fill left tex[2] here, so img[0] shows that the new layout replaced it.
  EXPECT_EQ(k.u64_at(1564), img[0]);
  EXPECT_EQ(k.u64_at(1564 + 8 * 31), img[31]);

  // Counts above the limits are cut to 16 buffers, 128 and 32 handles.
  const u8 many[5] = {200, 0, 0, 0, 0};
  vk_c0_fill(k.b, 5, ssbo, ubo, nullptr, 0, many, tex, img);
  EXPECT_EQ(k.u64_at(16 + 15 * 16), ubo[15].addr);
  // ubo[16] has a non-zero address, so a seventeenth entry would show here.
  EXPECT_EQ(k.u64_at(16 + 16 * 16), 0u);
}

}  // namespace
