// Workgroup memory against the device limit, and subgroup capabilities.
#include <gtest/gtest.h>

#include "gfx/vk/pipe/spirv/spirv_patch.h"
#include "tests/pipe/spirv/spirv_test_util.h"

namespace {

// Length of the u32 workgroup array of the test modules: the only array of integers.
u32 big_length(const Words &w) {
  // Follows ids: an array type (28) names its element type in word 2 and its length constant in
  // word 3. The element must be an integer type (21), and the constant (43) holds the length in
  // word 3. Without such an array the result is 0.
  for (const Words &a : spv_find(w, 28))
    for (const Words &t : spv_find(w, 21))
      if (t[1] == a[2])
        for (const Words &c : spv_find(w, 43))
          if (c[2] == a[3]) return c[3];
  return 0;
}

// Finds the constants holding 0x7FFE5A3B in orig and returns what the same ids hold in w. This
// relies on the rewrite keeping existing ids.
std::vector<u32> marker_values(const Words &w, const Words &orig) {
  std::vector<u32> out;
  auto a = spv_find(orig, 43), b = spv_find(w, 43);
  for (const Words &c : a)
    if (c[3] == 0x7FFE5A3B)
      for (const Words &d : b)
        if (d[2] == c[2]) out.push_back(d[3]);
  return out;
}

// The array is 10240 words, 40960 bytes, beside 4096 bytes of other shared memory. A limit of
// 32768 leaves 28672 bytes, or 7168 words. A limit of 45055 leaves 40959, rounded down to 10239
// words, so the total becomes 45052. A limit of 4096 leaves nothing for the array, which then
// keeps its length.
TEST(SpirvShared, CutsTheLargestArrayAndFillsTheMarkers) {
  struct Case {
    u32 limit;
    bool cut;
    u32 from, to, len, wrap;
  } cases[] = {
      {32768, true, 45056, 32768, 7168, 7168},    // 40 KiB + 4 KiB into 32 KiB
      {45055, true, 45056, 45052, 10239, 10239},  // one word short
      {65536, false, 45056, 45056, 10240, 16384}, // fits: the markers wrap at the array's power of two
      {4096, false, 45056, 45056, 10240, 16384},  // cannot fit even without the array
  };
  Words m = spv_load("shared_wrap_comp-vulkan1.0");
  ASSERT_FALSE(m.empty());
  ASSERT_EQ(big_length(m), 10240u);
  for (const Case &c : cases) {
    size_t n = 0;
    u32 from = 0, to = 0;
    Words r = spv_take(spirv_clamp_shared(m.data(), m.size(), c.limit, &n, &from, &to), n);
    // A module comes back even when nothing is cut, because the markers still have to be filled.
    ASSERT_FALSE(r.empty()) << c.limit;
    EXPECT_EQ(spv_check(r), "") << c.limit;
    EXPECT_EQ(from, c.from);
    EXPECT_EQ(to, c.to);
    // A cut adds one four-word constant under a new id for the shorter length, so the id bound
    // rises by one too.
    EXPECT_EQ(r.size(), m.size() + (c.cut ? 4 : 0));
    EXPECT_EQ(r[3], m[3] + (c.cut ? 1 : 0));
    EXPECT_EQ(big_length(r), c.len) << c.limit;
    auto marks = marker_values(r, m);
    ASSERT_FALSE(marks.empty());
    for (u32 v : marks) EXPECT_EQ(v, c.wrap) << c.limit;
  }
}

TEST(SpirvShared, WithoutMarkersNothingIsCut) {
  Words m = spv_load("shared_plain_comp-vulkan1.0");
  ASSERT_FALSE(m.empty());
  for (u32 limit : {32768u, 65536u, 4096u}) {
    size_t n = 0;
    u32 from = 1, to = 1;
    EXPECT_EQ(spirv_clamp_shared(m.data(), m.size(), limit, &n, &from, &to), nullptr) << limit;
  }
}

TEST(SpirvShared, RefusesZeroLimitAndShortModules) {
  Words m = spv_load("shared_wrap_comp-vulkan1.0");
  ASSERT_FALSE(m.empty());
  size_t n = 0;
  u32 from = 0, to = 0;
  EXPECT_EQ(spirv_clamp_shared(m.data(), m.size(), 0, &n, &from, &to), nullptr);
  // Four words are less than the five-word header.
  EXPECT_EQ(spirv_clamp_shared(m.data(), 4, 32768, &n, &from, &to), nullptr);
}

TEST(SpirvShared, SubgroupCapabilities) {
  Words sub = spv_load("subgroup_comp-vulkan1.1"), plain = spv_load("shared_wrap_comp-vulkan1.0");
  ASSERT_FALSE(sub.empty());
  ASSERT_FALSE(plain.empty());
  EXPECT_EQ(uses_subgroup_ops(sub.data(), sub.size()), 1);
  EXPECT_EQ(uses_subgroup_ops(plain.data(), plain.size()), 0);
  // Only the leading capabilities count.
  Words late = {0x07230203, 0x10000, 0, 10, 0, (2u << 16) | 17, 1, (3u << 16) | 14, 0, 1, (2u << 16) | 17, 61};
  EXPECT_EQ(uses_subgroup_ops(late.data(), late.size()), 0);
  // Capability 4431, SubgroupVoteKHR, directly follows the first capability and is therefore
  // found.
  Words early = {0x07230203, 0x10000, 0, 10, 0, (2u << 16) | 17, 1, (2u << 16) | 17, 4431};
  EXPECT_EQ(uses_subgroup_ops(early.data(), early.size()), 1);
}

}  // namespace
