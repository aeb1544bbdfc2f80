// Binding offsets, descriptor sets and the dual-source colour output.
#include <gtest/gtest.h>

#include "gfx/vk/pipe/spirv/spirv_patch.h"
#include "tests/pipe/spirv/spirv_test_util.h"

namespace {

// Binding number per decorated id, in module order.
std::vector<std::pair<u32, u32>> decorations(const Words &w, u32 dec) {
  std::vector<std::pair<u32, u32>> out;
  // Opcode 71 is OpDecorate: word 1 is the target id, word 2 the decoration, word 3 its value. The
  // size check passes over decorations that carry no value.
  for (const Words &d : spv_find(w, 71))
    if (d.size() >= 4 && d[2] == dec) out.push_back({d[1], d[3]});
  return out;
}

TEST(SpirvBind, RebindMovesEveryBindingButZero) {
  Words m = spv_load("two_colours_frag-vulkan1.0");
  ASSERT_FALSE(m.empty());
  // Decoration 33 is Binding; 34, used further down, is DescriptorSet.
  auto before = decorations(m, 33);
  ASSERT_EQ(before.size(), 3u);
  for (u32 off : {0u, 3u, 17u}) {
    Words r = spv_take(spirv_rebind(m.data(), m.size(), off), m.size());
    ASSERT_EQ(r.size(), m.size());
    EXPECT_EQ(spv_check(r), "");
    auto after = decorations(r, 33);
    ASSERT_EQ(after.size(), before.size());
    for (size_t j = 0; j < before.size(); ++j) {
      EXPECT_EQ(after[j].first, before[j].first);
      // Binding 0 stays whatever the offset is; with offset 17 a binding 2 would become 19.
      EXPECT_EQ(after[j].second, before[j].second == 0 ? 0 : before[j].second + off) << "offset " << off;
    }
    if (off == 0) EXPECT_EQ(r, m);
  }
}

TEST(SpirvBind, SetNamesOneSetAndChangesNothingElse) {
  Words m = spv_load("two_colours_frag-vulkan1.0");
  ASSERT_FALSE(m.empty());
  Words r = spv_take(spirv_set(m.data(), m.size(), 1), m.size());
  ASSERT_EQ(r.size(), m.size());
  EXPECT_EQ(spv_check(r), "");
  auto sets = decorations(r, 34);
  ASSERT_EQ(sets.size(), 3u);
  for (auto &s : sets) EXPECT_EQ(s.second, 1u);
  size_t changed = 0;
  for (size_t j = 0; j < m.size(); ++j) changed += m[j] != r[j];
  // One word for each of the three set decorations. This also shows that none of them named set 1
  // before, as an unchanged word would not count.
  EXPECT_EQ(changed, 3u);
}

// The second colour must end up at location 0, index 1, where blending takes its second source
// from.
TEST(SpirvBind, DualSourceMovesOutputOneToIndexOne) {
  for (const char *name : {"two_colours_frag-vulkan1.0", "two_colours_frag-vulkan1.3"}) {
    Words m = spv_load(name);
    ASSERT_FALSE(m.empty()) << name;
    u32 second = spv_output_at(m, 1);
    ASSERT_NE(second, 0u);
    size_t n = 0;
    Words r = spv_take(spirv_dual_source(m.data(), m.size(), &n), n);
    // The location is changed in place; the four extra words are one new decoration, Index 1.
    ASSERT_EQ(r.size(), m.size() + 4) << name;
    EXPECT_EQ(spv_check(r), "") << name;
    EXPECT_EQ(spv_output_at(r, 1), 0u);
    int index1 = 0;
    for (const Words &d : spv_find(r, 71)) {
      if (d[1] != second) continue;
      // Decoration 30 is Location and 32 is Index. Only those on the former location 1 variable
      // are checked.
      if (d[2] == 30) EXPECT_EQ(d[3], 0u);
      if (d[2] == 32 && d[3] == 1) ++index1;
    }
    EXPECT_EQ(index1, 1);
  }
}

// Null is the answer for a shader with no second colour output, whatever else it has at location
// 1.
TEST(SpirvBind, DualSourceNeedsAnOutputAtLocationOne) {
  // input1: location 1 is an input variable only.
  for (const char *name : {"input1_frag-vulkan1.0", "plain_vert-vulkan1.0", "early_return_frag-vulkan1.0"}) {
    Words m = spv_load(name);
    ASSERT_FALSE(m.empty()) << name;
    size_t n = 123;
    EXPECT_EQ(spirv_dual_source(m.data(), m.size(), &n), nullptr) << name;
  }
}

}  // namespace
