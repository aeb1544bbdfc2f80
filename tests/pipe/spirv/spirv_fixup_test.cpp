// Interlock declarations nothing uses and cull distances beyond the device limit.
#include <gtest/gtest.h>

#include <cstring>

#include "gfx/vk/pipe/spirv/spirv_int.h"
#include "gfx/vk/pipe/spirv/spirv_patch.h"
#include "tests/pipe/spirv/spirv_test_util.h"

namespace {

// The module with the interlock capability and its extension declared after its first
// capability, as a translator that always declares them would leave it.
Words with_interlock_declared(const Words &m) {
  const char ext[] = "SPV_EXT_fragment_shader_interlock";
  Words text((sizeof(ext) + 3) / 4, 0);
  memcpy(text.data(), ext, sizeof(ext));
  Words w(m.begin(), m.begin() + 5);
  size_t first = 5 + (m[5] >> 16);
  w.insert(w.end(), m.begin() + 5, m.begin() + first);
  w.push_back((2u << 16) | 17);
  w.push_back(5363);  // FragmentShaderPixelInterlockEXT
  w.push_back(((u32)(1 + text.size()) << 16) | 10);
  w.insert(w.end(), text.begin(), text.end());
  w.insert(w.end(), m.begin() + first, m.end());
  return w;
}

TEST(SpirvFixup, StripsInterlockThatNothingUses) {
  Words m = spv_load("early_return_frag-vulkan1.0");
  ASSERT_FALSE(m.empty());
  Words declared = with_interlock_declared(m);
  size_t n = 0;
  Words r = spv_take(spirv_fixup_with(declared.data(), declared.size(), 8, &n), n);
  EXPECT_EQ(r, m);
}

TEST(SpirvFixup, KeepsInterlockInUse) {
  Words m = spv_load("interlock_frag-vulkan1.0");
  ASSERT_FALSE(m.empty());
  ASSERT_FALSE(spv_find(m, 5364).empty());
  size_t n = 0;
  EXPECT_EQ(spirv_fixup_with(m.data(), m.size(), 8, &n), nullptr);
}

// Clip[8] with an unused Cull[1]: the cull member goes only when clip fits and clip + cull does not.
TEST(SpirvFixup, CullMemberAgainstTheLimit) {
  struct Case {
    const char *module;
    u32 limit;
    bool dropped;
  } cases[] = {
      {"cull_unused_vert-vulkan1.0", 8, true},   // 8 + 1 > 8, 8 fits
      {"cull_unused_vert-vulkan1.0", 9, false},  // both fit
      {"cull_unused_vert-vulkan1.0", 7, false},  // clip alone is past the limit
      {"cull_used_vert-vulkan1.0", 8, false},    // the shader writes it
  };
  for (const Case &c : cases) {
    Words m = spv_load(c.module);
    ASSERT_FALSE(m.empty());
    size_t n = 0;
    Words r = spv_take(spirv_fixup_with(m.data(), m.size(), c.limit, &n), n);
    EXPECT_EQ(!r.empty(), c.dropped) << c.module << " limit " << c.limit;
    if (r.empty()) continue;
    EXPECT_EQ(spv_check(r), "");
    Words before = spv_find(m, 30).at(0), after = spv_find(r, 30).at(0);
    EXPECT_EQ(after.size(), before.size() - 1);
    int cull = 0;
    for (const Words &d : spv_find(r, 72)) cull += d.size() >= 5 && d[3] == 11 && d[4] == 4;
    EXPECT_EQ(cull, 0);
  }
}

TEST(SpirvFixup, WithoutADeviceTheLimitIsEight) {
  Words m = spv_load("cull_unused_vert-vulkan1.0");
  ASSERT_FALSE(m.empty());
  size_t n = 0, n8 = 0;
  Words r = spv_take(spirv_fixup(m.data(), m.size(), &n), n);
  Words r8 = spv_take(spirv_fixup_with(m.data(), m.size(), 8, &n8), n8);
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r, r8);
}

TEST(SpirvFixup, PlainModulesAreLeftAlone) {
  for (const char *name : {"plain_vert-vulkan1.0", "two_colours_frag-vulkan1.3", "shared_wrap_comp-vulkan1.0"}) {
    Words m = spv_load(name);
    ASSERT_FALSE(m.empty());
    size_t n = 0;
    EXPECT_EQ(spirv_fixup(m.data(), m.size(), &n), nullptr) << name;
  }
}

}  // namespace
