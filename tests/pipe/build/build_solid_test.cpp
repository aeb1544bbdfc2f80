// The solid fragment shader: a valid module, and KZV_FS_SOLID choosing which shaders it replaces.
#include <cstdio>
#include <cstdlib>

#include "gfx/vk/pipe/state/vk_pipe_state_int.h"
#include "tests/pipe/build/build_world.h"
#include "tests/pipe/spirv/spirv_test_util.h"

namespace {

TEST(SolidShader, IsAValidFragmentModuleWritingOutputsZeroAndOne) {
  // The array is copied into a word vector because the SPIR-V helpers below work on one.
  const Words w(solid_spv, solid_spv + SOLID_SPV_WORDS);
  EXPECT_EQ(spv_check(w), "");
  // Opcode 15 is OpEntryPoint. Its word 1 is the execution model, word 2 the function's id, and
  // the name starts at word 3 as packed, null-terminated bytes.
  const std::vector<Words> entry = spv_find(w, 15);
  ASSERT_EQ(entry.size(), 1u);
  EXPECT_EQ(entry[0][1], 4u);  // Fragment
  EXPECT_STREQ(reinterpret_cast<const char *>(&entry[0][3]), "main");
  // Opcode 16 is OpExecutionMode, with the mode in word 2.
  const std::vector<Words> modes = spv_find(w, 16);
  ASSERT_EQ(modes.size(), 1u);
  EXPECT_EQ(modes[0][2], 7u);  // OriginUpperLeft
  // Zero is not a valid SPIR-V id, so it can stand for "no output at this location".
  EXPECT_NE(spv_output_at(w, 0), 0u);
  EXPECT_NE(spv_output_at(w, 1), 0u);
}

TEST(SolidShader, HashIsFnv1aOverTheWordBytes) {
  // With no input the hash is the FNV-1a 64-bit offset basis.
  EXPECT_EQ(spirv_fnv1a(nullptr, 0), 0xcbf29ce484222325ull);
  // The lowest byte, 0x61 or "a", comes first in memory on a little-endian machine. The length
  // passed below counts words, so 1 means four bytes.
  const u32 abcd = 0x64636261;  // the bytes "abcd"
  EXPECT_EQ(spirv_fnv1a(&abcd, 1), 0xfc179f83ee0724ddull);
}

struct SolidCase {
  const char *name;
  const char *value;  // %s stands for the shader's hash, %o for another
  bool replaced;
};

class SolidDraw : public PipeBuildTest, public ::testing::WithParamInterface<SolidCase> {};

// Red is the lowest byte of a pixel: red FF, green 00, blue FF, alpha FF.
constexpr u32 kMagenta = 0xFFFF00FFu;

// The shader writes white to target 0 and (0.5, 0.25, 1, 1) to target 1 unless replaced.
TEST_P(SolidDraw, ReplacedShadersDrawMagentaOnBothTargets) {
  const SolidCase &sc = GetParam();
  VkPipeState s;
  vk_pipe_state_defaults(&s);
  s.vs = keep(bw_shader("screen_vert-vulkan1.0", R"({"stage":"vs"})", 1));
  s.fs = keep(bw_shader("dual_source_frag-vulkan1.0", R"({"stage":"ps"})", 2));
  size_t n = 0;
  const u32 *w = gfx_shader_spirv(s.fs, &n);
  // Sixteen hex digits and the terminator.
  char own[17], other[17];
  snprintf(own, sizeof own, "%016llx", (unsigned long long)spirv_fnv1a(w, n));
  // Flipping the lowest bit gives a hash that differs only in its last digit, so a comparison that
  // stops early would be caught.
  snprintf(other, sizeof other, "%016llx", (unsigned long long)(spirv_fnv1a(w, n) ^ 1));
  std::string value = sc.value;
  // Both loops end because the hex digits put in contain no percent sign. "x,%o,%s,y" becomes x,
  // the other hash, the shader's own hash and y.
  for (size_t at; (at = value.find("%s")) != std::string::npos;) value.replace(at, 2, own);
  for (size_t at; (at = value.find("%o")) != std::string::npos;) value.replace(at, 2, other);
  // Must come before the build: SetUp has cleared the variable, and TearDown clears it again.
  setenv("KZV_FS_SOLID", value.c_str(), 1);

  const std::vector<VkFormat> targets = {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM};
  GKey k = bw_key(s, targets);
  VkPipeline p = create_graphics(&s, &k, layout_of(s), 0);
  ASSERT_NE(p, VK_NULL_HANDLE);
  Pixels px = render(p, targets, [](VkCommandBuffer cb) { vkCmdDraw(cb, 3, 1, 0, 0); });
  vkDestroyPipeline(c_->device, p, nullptr);
  ASSERT_EQ(px.size(), 2u);
  // The pixel at column 4 of row 4 on each target.
  const u32 t0 = px[0][BW_SIZE * 4 + 4], t1 = px[1][BW_SIZE * 4 + 4];
  if (sc.replaced) {
    EXPECT_EQ(t0, kMagenta);
    EXPECT_EQ(t1, kMagenta);
  } else {
    EXPECT_EQ(t0, 0xFFFFFFFFu);
    // 0.5 * 255 is 127.5, which may be stored as 127 or 128, hence the tolerance. Blue and alpha
    // are both 1, which makes the upper half 0xFFFF; green is not checked.
    EXPECT_NEAR((int)(t1 & 0xFF), 128, 1);
    EXPECT_EQ(t1 >> 16, 0xFFFFu);
  }
}

// Entries that are no hash, such as x and y, do not spoil a list, and "all" counts only in lower
// case.
INSTANTIATE_TEST_SUITE_P(Values, SolidDraw,
                         ::testing::Values(SolidCase{"all", "all", true}, SolidCase{"own_hash", "%s", true},
                                           SolidCase{"hash_in_a_list", "x,%o,%s,y", true},
                                           SolidCase{"other_hash", "%o", false}, SolidCase{"empty", "", false},
                                           SolidCase{"all_upper_case", "ALL", false}),
                         [](const auto &i) { return std::string(i.param.name); });

}  // namespace
