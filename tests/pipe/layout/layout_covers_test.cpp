// The layout coverage check against what a module declares at each binding: the kind of
// descriptor, the array length and the stage, not only the number.
#include <cstdlib>
#include <cstring>

#include "gfx/vk/pipe/layout/vk_layout.h"
#include "gfx/vk/pipe/layout/vk_layout_int.h"
#include "tests/pipe/store/store_world.h"

namespace {

constexpr VkShaderStageFlags kFs = VK_SHADER_STAGE_FRAGMENT_BIT;
constexpr VkShaderStageFlags kVs = VK_SHADER_STAGE_VERTEX_BIT;

// The bindings covers.frag's reflection would give in a single set (fragment offset 0): the
// support bank, then one of each kind.
std::vector<VkDescriptorSetLayoutBinding> covers_bindings() {
  // Each entry's index equals its binding number, and the edits in kCases rely on that: b[3] is
  // binding 3, the only array.
  return {
      {0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, kVs | kFs, nullptr},
      {1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, kFs, nullptr},
      {2, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, kFs, nullptr},
      {3, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 4, kFs, nullptr},
      {4, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, kFs, nullptr},
      {5, VK_DESCRIPTOR_TYPE_SAMPLER, 1, kFs, nullptr},
      {6, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, kFs, nullptr},
      {7, VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, 1, kFs, nullptr},
      {8, VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, 1, kFs, nullptr},
  };
}

// A layout of the given bindings (set 0, and set 1 for a pair); free() it.
Layout *layout_of(const std::vector<VkDescriptorSetLayoutBinding> &set0,
                  const std::vector<VkDescriptorSetLayoutBinding> &set1 = {}, bool pair = false) {
  // The bindings of both sets follow the struct in one block, so a single free() releases the
  // whole layout.
  size_t n = set0.size() + set1.size();
  Layout *L = static_cast<Layout *>(calloc(1, sizeof(Layout) + n * sizeof(VkDescriptorSetLayoutBinding)));
  L->n = (u32)n;
  // With one binding in set 0 and nine in set 1, n is 10 and n0 is 1, and the entries of set 1
  // start at b[1].
  L->n0 = (u32)set0.size();
  // A made-up handle that is only there to be non-null, so the layout counts as a pair. It must
  // not reach a Vulkan call.
  if (pair) L->set1 = reinterpret_cast<VkDescriptorSetLayout>(uintptr_t{1});
  std::copy(set0.begin(), set0.end(), L->b);
  std::copy(set1.begin(), set1.end(), L->b + set0.size());
  return L;
}

// One change to the layout side of the comparison. The shader module stays the same in each case,
// so the edit alone decides the result and the message.
struct CoverCase {
  const char *name;
  void (*edit)(std::vector<VkDescriptorSetLayoutBinding> &b);
  const char *why;  // null: covered
};

// The cases without a message must be accepted, the others refused with exactly the given text.
// The order of the words matters: first what the shader declares, then what the layout offers.
const CoverCase kCases[] = {
    {"as_reflected", [](std::vector<VkDescriptorSetLayoutBinding> &) {}, nullptr},
    // What Vulkan lets feed a resource besides its own kind.
    {"dynamic_buffers",
     [](std::vector<VkDescriptorSetLayoutBinding> &b) {
       b[1].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC;
       b[2].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC;
     },
     nullptr},
    {"separate_image_and_sampler_fed_combined",
     [](std::vector<VkDescriptorSetLayoutBinding> &b) {
       // A combined descriptor holds both an image and a sampler, so it can serve a shader that
       // declares just one of them. The reverse, a combined declaration on a plain sampled image,
       // is refused further down.
       b[4].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
       b[5].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
     },
     nullptr},
    {"longer_array_in_the_layout", [](std::vector<VkDescriptorSetLayoutBinding> &b) { b[3].descriptorCount = 8; },
     nullptr},
    // What it does not.
    {"combined_where_the_reflection_says_separate",
     [](std::vector<VkDescriptorSetLayoutBinding> &b) { b[3].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE; },
     "the fragment shader uses binding 3 as a combined image sampler; its layout has a sampled image"},
    {"uniform_buffer_read_as_storage",
     [](std::vector<VkDescriptorSetLayoutBinding> &b) { b[1].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER; },
     "the fragment shader uses binding 1 as a uniform buffer; its layout has a storage buffer"},
    {"storage_buffer_as_uniform",
     [](std::vector<VkDescriptorSetLayoutBinding> &b) { b[2].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER; },
     "the fragment shader uses binding 2 as a storage buffer; its layout has a uniform buffer"},
    {"storage_image_as_texture",
     [](std::vector<VkDescriptorSetLayoutBinding> &b) {
       b[6].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
     },
     "the fragment shader uses binding 6 as a storage image; its layout has a combined image sampler"},
    {"sampler_as_sampled_image",
     [](std::vector<VkDescriptorSetLayoutBinding> &b) { b[5].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE; },
     "the fragment shader uses binding 5 as a sampler; its layout has a sampled image"},
    {"texel_buffers_swapped",
     [](std::vector<VkDescriptorSetLayoutBinding> &b) {
       b[7].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER;
     },
     "the fragment shader uses binding 7 as a uniform texel buffer; its layout has a storage texel buffer"},
    {"texel_buffer_as_image",
     [](std::vector<VkDescriptorSetLayoutBinding> &b) { b[8].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE; },
     "the fragment shader uses binding 8 as a storage texel buffer; its layout has a storage image"},
    {"shorter_array", [](std::vector<VkDescriptorSetLayoutBinding> &b) { b[3].descriptorCount = 2; },
     "the fragment shader uses 4 descriptors at binding 3; its layout has 2"},
    {"binding_of_another_stage", [](std::vector<VkDescriptorSetLayoutBinding> &b) { b[6].stageFlags = kVs; },
     "the fragment shader uses binding 6, which its layout gives to other stages"},
    {"binding_missing", [](std::vector<VkDescriptorSetLayoutBinding> &b) { b.pop_back(); },
     "the fragment shader uses binding 8, which its reflection and layout lack"},
};

// googletest finds this by overload and prints the case's name instead of the raw bytes of the
// struct.
void PrintTo(const CoverCase &c, std::ostream *os) { *os << c.name; }

class LayoutCoversKinds : public ::testing::TestWithParam<CoverCase> {};

// Edits the matching bindings, builds two layouts from the result and expects the same verdict and
// the same text from both. The message must therefore not depend on which set the bindings are in.
TEST_P(LayoutCoversKinds, TheModulesDeclarationDecides) {
  const CoverCase &c = GetParam();
  std::vector<u32> fs = words_of(module_bytes("covers.frag"));
  // An empty module would declare no bindings and could pass the accepting cases without checking
  // anything.
  ASSERT_FALSE(fs.empty());
  std::vector<VkDescriptorSetLayoutBinding> b = covers_bindings();
  c.edit(b);
  // Single set, and the same bindings as the fragment set of a pair.
  Layout *single = layout_of(b);
  // The vertex set of the pair holds one buffer for the vertex stage only. If the check looked for
  // fragment bindings in this set, it would fail even in the unedited case.
  std::vector<VkDescriptorSetLayoutBinding> set0 = {{0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, kVs, nullptr}};
  Layout *pair = layout_of(set0, b, true);
  for (Layout *L : {single, pair}) {
    // Cleared for each layout, so a message from the first cannot satisfy the comparison for the
    // second.
    char why[128] = "";
    // No vertex module is given, so only the fragment side is checked. The sizes are counts of
    // 32-bit words, not bytes.
    int ok = layout_covers_modules(nullptr, 0, fs.data(), fs.size(), L, 0, why, sizeof why);
    EXPECT_EQ(ok, c.why ? 0 : 1) << why;
    if (c.why) EXPECT_STREQ(why, c.why);
  }
  free(single);
  free(pair);
}

// The generator turns the case names into test names, so they must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Layout, LayoutCoversKinds, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CoverCase> &i) { return std::string(i.param.name); });

// The fragment offset moves every binding but the support bank; the kinds are checked at the
// moved numbers, and the vertex module against its own stage.
TEST(LayoutCoversKindsAt, OffsetsAndTheVertexStage) {
  // A fragment module stands in for the vertex one. The stage therefore has to come from the
  // argument position, as the last message shows by naming the vertex shader.
  std::vector<u32> vs = words_of(module_bytes("tex.frag"));  // a uniform buffer at 1, a texture at 2
  std::vector<u32> fs = words_of(module_bytes("covers.frag"));
  ASSERT_FALSE(vs.empty());
  ASSERT_FALSE(fs.empty());
  std::vector<VkDescriptorSetLayoutBinding> b = {
      {0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, kVs | kFs, nullptr},
      {1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, kVs, nullptr},
      {2, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, kVs, nullptr},
  };
  // Starts at 1 because binding 0 is shared by both stages and is already in the list. Bindings 1
  // to 8 become 3 to 10, right behind the two of the vertex stage, which makes eleven in all.
  for (size_t i = 1; i < covers_bindings().size(); ++i) {
    VkDescriptorSetLayoutBinding moved = covers_bindings()[i];
    moved.binding += 2;
    b.push_back(moved);
  }
  Layout *L = layout_of(b);
  char why[128] = "";
  // An offset of 2 sends the fragment module's binding 1 to 3 and its binding 8 to 10, which is
  // where the loop put them.
  EXPECT_EQ(layout_covers_modules(vs.data(), vs.size(), fs.data(), fs.size(), L, 2, why, sizeof why), 1) << why;
  // Without the offset the fragment bindings land on the vertex stage's.
  EXPECT_EQ(layout_covers_modules(vs.data(), vs.size(), fs.data(), fs.size(), L, 0, why, sizeof why), 0);
  // Binding 1 exists and is a uniform buffer as the shader wants, so only the stage flags can give
  // the mismatch away.
  EXPECT_STREQ(why, "the fragment shader uses binding 1, which its layout gives to other stages");
  // Index 2 is the vertex stage's texture. With the offset back at 2 no fragment binding lands
  // there, so the refusal can only come from the vertex module.
  L->b[2].stageFlags = kFs;
  EXPECT_EQ(layout_covers_modules(vs.data(), vs.size(), fs.data(), fs.size(), L, 2, why, sizeof why), 0);
  EXPECT_STREQ(why, "the vertex shader uses binding 2, which its layout gives to other stages");
  free(L);
}

}  // namespace
