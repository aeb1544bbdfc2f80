// Binding numbers, descriptor types, sorting and coverage, without a device.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "gfx/vk/pipe/layout/vk_layout.h"
#include "gfx/vk/pipe/layout/vk_layout_int.h"
#include "gfx/vk/pipe/state/vk_pipe_state.h"
#include "tests/vk/pipe/layout/layout_shader.h"

// Exercises the layout code on reflections made in memory. A FakeShader goes through add_stage,
// which appends its resources to a Bindings builder, and bindings_sort then orders the records and
// folds them into a hash; a fragment stage sharing the set is added after the vertex stage, with
// an offset from binding_span. The coverage tests compare SPIR-V words with a Layout filled in by
// hand. The vs_outs tests share one process-wide table, so each resets it before and after.
TEST(LayoutBind, SpanIsOnePastTheHighestBinding) {
  struct Case {
    std::vector<std::pair<u16, u16>> res;  // binding, count
    int span;
  } cases[] = {
      {{}, 1},
      {{{3, 1}}, 4},
      {{{1, 1}, {2, 4}}, 6},
      {{{5, 0}}, 6},  // a count of 0 occupies one binding
      {{{7, 1}, {2, 2}}, 8},
  };
  for (const Case &c : cases) {
    FakeShader f(0);
    // The highest end wins, not the last one added: {7, 1} then {2, 2} ends at max(8, 4) = 8, and
    // no resources still give 1 for binding 0.
    for (auto [b, n] : c.res) f.add(GFX_RES_TEX, b, n);
    EXPECT_EQ(binding_span(&f.s), c.span) << c.res.size();
  }
}

TEST(LayoutBind, DescriptorTypeOfEachResource) {
  // Type 2 selects the texel-buffer form of a texture or image, and separate drops the sampler
  // from a type 1 texture. Of the uniform buffer's flags, 2 makes it a storage buffer while 1
  // leaves it uniform.
  struct Case {
    int kind;
    u16 type;
    u8 flags, separate;
    VkDescriptorType want;
  } cases[] = {
      {GFX_RES_UBO, 0, 0, 0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER},
      {GFX_RES_UBO, 0, 2, 0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER},
      {GFX_RES_UBO, 0, 1, 0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER},
      {GFX_RES_SSBO, 0, 0, 0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER},
      {GFX_RES_TEX, 2, 0, 0, VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER},
      {GFX_RES_TEX, 1, 0, 1, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE},
      {GFX_RES_TEX, 1, 0, 0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER},
      {GFX_RES_IMG, 2, 0, 0, VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER},
      {GFX_RES_IMG, 1, 0, 0, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE},
  };
  for (const Case &c : cases) {
    FakeShader f(4);
    f.add(c.kind, 2, 3, c.type, c.flags, c.separate);
    Bindings B{};
    ASSERT_EQ(add_stage(&B, &f.s, 0), 1);
    // Record 0 is the support bank that add_stage puts in by itself, so the one resource is record
    // 1.
    ASSERT_EQ(B.n, 2u);
    EXPECT_EQ(B.b[1].descriptorType, c.want) << c.kind << " " << c.type;
    EXPECT_EQ(B.pb[1].type, c.want);
    EXPECT_EQ(B.pb[1].kind, c.kind);
    EXPECT_EQ(B.b[1].descriptorCount, 3u);
    // The record points into the shader's own table, so the shader must outlive the builder.
    EXPECT_EQ(B.pb[1].res, &f.res[c.kind][0]);
  }
}

// Vertex bindings 1 to 3 give span 4, so the fragment's binding 1 lands on 4; the support bank
// is seen by both stages and keeps the stage code of the first.
TEST(LayoutBind, FragmentFollowsTheVertexBindings) {
  FakeShader vs(0), fs(4);
  vs.add(GFX_RES_UBO, 1).add(GFX_RES_TEX, 2).add(GFX_RES_TEX, 3);
  fs.add(GFX_RES_TEX, 1).add(GFX_RES_UBO, 2);
  Bindings B{};
  ASSERT_EQ(add_stage(&B, &vs.s, 0), 1);
  ASSERT_EQ(binding_span(&vs.s), 4);
  // Stage bindings start at 1, so the offset is the span less one: 4 - 1 = 3 moves binding 1 to 4,
  // right behind the vertex shader's 3.
  ASSERT_EQ(add_stage(&B, &fs.s, binding_span(&vs.s) - 1), 1);
  ASSERT_EQ(B.n, 6u);
  EXPECT_EQ(B.b[0].binding, 0u);
  EXPECT_EQ(B.b[0].stageFlags, (VkShaderStageFlags)(VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT));
  EXPECT_EQ(B.pb[0].stages, B.b[0].stageFlags);
  EXPECT_EQ(B.pb[0].kind, LAYOUT_KIND_BANK);
  EXPECT_EQ(B.pb[0].stage, 0);
  // Kinds in order: the fragment's uniform buffer (2 + 3) before its texture (1 + 3).
  EXPECT_EQ(B.b[4].binding, 5u);
  EXPECT_EQ(B.b[5].binding, 4u);
  EXPECT_EQ(B.b[5].stageFlags, (VkShaderStageFlags)VK_SHADER_STAGE_FRAGMENT_BIT);
  EXPECT_EQ(B.pb[5].stage, 4);
  u64 h = 0xCBF29CE484222325ull;
  EXPECT_EQ(bindings_sort(&B, &h), 6);
  // Bindings 0 to 5 have no gap, so each number equals its index once b and pb are sorted
  // together.
  for (u32 i = 0; i < B.n; i++) {
    EXPECT_EQ(B.b[i].binding, i);
    EXPECT_EQ(B.pb[i].binding, i);
  }
}

TEST(LayoutBind, StageFlagsAndCodes) {
  // In the last row flag and code part ways: a compute shader marked cs_of_mesh keeps the mesh
  // code but binds as compute, and it alone asks for push constants.
  struct Case {
    int stage, mesh, cs_of_mesh;
    VkShaderStageFlags flag;
    u8 code;
    VkShaderStageFlags pc;
  } cases[] = {
      {0, 0, 0, VK_SHADER_STAGE_VERTEX_BIT, 0, 0},
      {4, 0, 0, VK_SHADER_STAGE_FRAGMENT_BIT, 4, 0},
      {5, 0, 0, VK_SHADER_STAGE_COMPUTE_BIT, 5, 0},
      {0, 1, 0, VK_SHADER_STAGE_TASK_BIT_EXT, LAYOUT_STAGE_TASK, 0},
      {0, 2, 0, VK_SHADER_STAGE_MESH_BIT_EXT, LAYOUT_STAGE_MESH, 0},
      {5, 2, 1, VK_SHADER_STAGE_COMPUTE_BIT, LAYOUT_STAGE_MESH, VK_SHADER_STAGE_COMPUTE_BIT},
  };
  for (const Case &c : cases) {
    FakeShader f(c.stage, c.mesh);
    f.s.cs_of_mesh = c.cs_of_mesh;
    f.add(GFX_RES_SSBO, 1);
    Bindings B{};
    ASSERT_EQ(add_stage(&B, &f.s, 0), 1);
    EXPECT_EQ(B.b[1].stageFlags, c.flag) << c.stage << "/" << c.mesh;
    EXPECT_EQ(B.pb[1].stage, c.code);
    EXPECT_EQ(B.pb[0].stage, c.code);
    EXPECT_EQ(B.pc_stages, c.pc);
  }
}

TEST(LayoutBind, RefusesBindingZeroAndTheHundredTwentyNinthBinding) {
  FakeShader zero(0);
  // Binding 0 belongs to the support bank, so a resource there is refused.
  zero.add(GFX_RES_UBO, 0);
  Bindings B{};
  EXPECT_EQ(add_stage(&B, &zero.s, 0), 0);

  FakeShader full(0);
  for (u16 i = 1; i <= 127; i++) full.add(GFX_RES_TEX, i);
  Bindings C{};
  ASSERT_EQ(add_stage(&C, &full.s, 0), 1);
  EXPECT_EQ(C.n, 128u);
  FakeShader one_more(4);
  one_more.add(GFX_RES_TEX, 1);
  // Binding 1 + 200 = 201 is free and the bank is already present, so only the lack of a 129th
  // record can refuse it.
  EXPECT_EQ(add_stage(&C, &one_more.s, 200), 0);
}

TEST(LayoutBind, SortFindsDuplicatesAndHashesTheRecords) {
  FakeShader dup(4);
  dup.add(GFX_RES_TEX, 3).add(GFX_RES_IMG, 3);
  Bindings B{};
  // Adding takes both: the clash between a texture and an image on binding 3 is found when sorting
  // brings equal numbers together, and -1 reports it.
  ASSERT_EQ(add_stage(&B, &dup.s, 0), 1);
  u64 h = 0xCBF29CE484222325ull;
  EXPECT_EQ(bindings_sort(&B, &h), -1);

  // The hash covers binding, type, count and stage flags of each record in binding order.
  FakeShader a(0), b(0), c(4);
  a.add(GFX_RES_TEX, 2).add(GFX_RES_UBO, 1);
  b.add(GFX_RES_UBO, 1).add(GFX_RES_TEX, 2);
  c.add(GFX_RES_UBO, 1).add(GFX_RES_TEX, 2);
  Bindings A{}, Bb{}, Cc{};
  ASSERT_EQ(add_stage(&A, &a.s, 0), 1);
  ASSERT_EQ(add_stage(&Bb, &b.s, 0), 1);
  ASSERT_EQ(add_stage(&Cc, &c.s, 0), 1);
  // bindings_sort folds into the value it is handed, so hashes compare only from an equal start. a
  // and b describe the same records; c differs in its stage flags alone.
  u64 ha = 0xCBF29CE484222325ull, hb = ha, hc = ha;
  EXPECT_EQ(bindings_sort(&A, &ha), 3);
  EXPECT_EQ(bindings_sort(&Bb, &hb), 3);
  EXPECT_EQ(bindings_sort(&Cc, &hc), 3);
  EXPECT_EQ(ha, hb);
  EXPECT_NE(ha, hc);
  EXPECT_EQ(A.pb[2].res, &a.res[GFX_RES_TEX][0]);  // the records moved with their bindings

  // An empty builder has total 0 and leaves the hash as it was.
  Bindings E{};
  u64 he = 42;
  EXPECT_EQ(bindings_sort(&E, &he), 0);
  EXPECT_EQ(he, 42u);
}

// A module of Binding decorations only: header then OpDecorate %id Binding n.
static std::vector<u32> module_with(std::vector<u32> bindings) {
  std::vector<u32> w = {0x07230203, 0x10000, 0, 100, 0};
  u32 id = 1;
  for (u32 b : bindings) {
    // An instruction's first word holds its length in words in the high half and the opcode in the
    // low half, so this one is 4 words long with the binding last.
    w.insert(w.end(), {(4u << 16) | 71, id++, 33, b});
  }
  return w;
}

// The bindings go into the trailing array, set 0 first, and n0 marks where set 1 begins. calloc
// leaves the other fields zero, and the caller frees the layout.
static Layout *fake_layout(std::vector<u32> set0, std::vector<u32> set1, int pair) {
  size_t n = set0.size() + set1.size();
  Layout *L = (Layout *)calloc(1, sizeof(Layout) + n * sizeof(VkDescriptorSetLayoutBinding));
  L->n = (u32)n;
  L->n0 = (u32)set0.size();
  // A non-null handle marks a pair; this one never reaches Vulkan.
  if (pair) L->set1 = (VkDescriptorSetLayout)(uintptr_t)1;
  u32 i = 0;
  for (u32 b : set0) L->b[i++].binding = b;
  for (u32 b : set1) L->b[i++].binding = b;
  return L;
}

TEST(LayoutCovers, SingleSetsAndPairs) {
  // In a single set the fragment's number is shifted before the search: 1 + 3 = 4 is found, 1 + 2
  // = 3 is not in {0, 1, 2}. In a pair it is looked up unshifted in set 1 alone, so offset 7 has
  // no effect and a 2 in set 0 does not help. The message names the number before the shift.
  struct Case {
    const char *name;
    std::vector<u32> set0, set1;
    int pair;
    std::vector<u32> vs, fs;
    int fs_off;
    const char *why;  // null when covered
  } cases[] = {
      {"offset applied", {0, 1, 2, 3, 4}, {}, 0, {1, 2, 3}, {1}, 3, nullptr},
      {"fragment bank without offset", {0, 1, 2}, {}, 0, {1, 2}, {0}, 2, nullptr},
      {"fragment missing", {0, 1, 2}, {}, 0, {1}, {1}, 2,
       "the fragment shader uses binding 1, which its reflection and layout lack"},
      {"vertex missing", {0, 1}, {}, 0, {1, 5}, {}, 0,
       "the vertex shader uses binding 5, which its reflection and layout lack"},
      {"pair: fragment in set 1", {0, 1, 2}, {0, 1}, 1, {2}, {1, 0}, 7, nullptr},
      {"pair: fragment not in set 0", {0, 1, 2}, {0}, 1, {2}, {2}, 0,
       "the fragment shader uses binding 2, which its reflection and layout lack"},
  };
  for (const Case &c : cases) {
    Layout *L = fake_layout(c.set0, c.set1, c.pair);
    std::vector<u32> vs = module_with(c.vs), fs = module_with(c.fs);
    char why[128] = "";
    int ok = layout_covers_modules(vs.data(), vs.size(), fs.data(), fs.size(), L, c.fs_off, why, sizeof why);
    EXPECT_EQ(ok, c.why ? 0 : 1) << c.name;
    if (c.why) EXPECT_STREQ(why, c.why) << c.name;
    free(L);
  }
}

// The state's shaders are read through their prepared modules.
TEST(LayoutCovers, ReadsTheStatesModules) {
  Layout *L = fake_layout({0, 1, 2, 3}, {}, 0);
  std::vector<u32> vw = module_with({1, 2}), fw = module_with({1});
  FakeShader vs(0), fs(4);
  vs.s.spirv = vw.data();
  vs.s.words = vw.size();
  fs.s.spirv = fw.data();
  fs.s.words = fw.size();
  VkPipeState st{};
  st.vs = &vs.s;
  st.fs = &fs.s;
  char why[128] = "";
  EXPECT_EQ(layout_covers(&st, L, 2, why, sizeof why), 1);
  EXPECT_EQ(layout_covers(&st, L, 3, why, sizeof why), 0);
  EXPECT_STREQ(why, "the fragment shader uses binding 1, which its reflection and layout lack");
  char small[12];
  EXPECT_EQ(layout_covers(&st, L, 3, small, sizeof small), 0);
  EXPECT_STREQ(small, "the fragmen");  // cut to the room given
  // Without a fragment shader the offset that failed above has nothing to shift, and the vertex
  // bindings are covered.
  st.fs = nullptr;
  EXPECT_EQ(layout_covers(&st, L, 3, why, sizeof why), 1);
  free(L);
}

TEST(LayoutCovers, DamagedModulesEndTheWalk) {
  Layout *L = fake_layout({0, 1}, {}, 0);
  // The first two rows name binding 9, which the layout lacks, so reading it would answer 0. A
  // length of 9 runs past the 4 words left, a length of 0 would never advance, and 3 words have no
  // room for the binding number.
  struct Case {
    const char *name;
    std::vector<u32> w;
  } cases[] = {
      {"word count past the end", {0x07230203, 0x10000, 0, 100, 0, (9u << 16) | 71, 1, 33, 9}},
      {"zero word count", {0x07230203, 0x10000, 0, 100, 0, 71, 1, 33, 9}},
      {"short decoration", {0x07230203, 0x10000, 0, 100, 0, (3u << 16) | 71, 1, 33}},
      {"header only", {0x07230203, 0x10000}},
  };
  for (const Case &c : cases) {
    char why[64] = "";
    EXPECT_EQ(layout_covers_modules(c.w.data(), c.w.size(), nullptr, 0, L, 0, why, sizeof why), 1) << c.name;
  }
  free(L);
}

TEST(LayoutVsOuts, UnionGrowsAndKeepsTheFirstType) {
  vs_outs_reset();
  FakeShader vs(0), fs1(4), fs2(4), fs3(4);
  fs1.input(0, 0, 2).input(3, 1, 1).input(5, 0, 4, 1);  // location 5 is packed
  fs2.input(0, 0, 4).input(3, 0, 4).input(7, 2, 3);     // 3 read as another type
  GfxShaderIo io[32];
  EXPECT_EQ(vs_outs(&vs.s, &fs1.s, io), (1u << 0) | (1u << 3));
  EXPECT_EQ(io[0].comps, 2);
  EXPECT_EQ(io[5].comps, 0);
  EXPECT_EQ(vs_outs(&vs.s, &fs2.s, io), (1u << 0) | (1u << 3) | (1u << 7));
  EXPECT_EQ(io[0].comps, 4);  // widened
  EXPECT_EQ(io[3].type, 1);   // a different type leaves it
  EXPECT_EQ(io[3].comps, 1);
  EXPECT_EQ(io[7].type, 2);
  EXPECT_EQ(io[7].comps, 3);
  // Another vertex shader has its own union; no fragment shader adds nothing.
  FakeShader other(0);
  EXPECT_EQ(vs_outs(&other.s, nullptr, io), 0u);
  EXPECT_EQ(vs_outs(&vs.s, nullptr, io), (1u << 0) | (1u << 3) | (1u << 7));
  vs_outs_reset();
}

TEST(LayoutVsOuts, AFullTableGivesThePairsOwnInputs) {
  vs_outs_reset();
  FakeShader fs(4), fs2(4);
  fs.input(1, 0, 4);
  fs2.input(2, 0, 2);
  GfxShaderIo io[32];
  // These are bare addresses cast to shaders, which works as long as vs_outs uses the vertex
  // shader as a key and does not read through it.
  static char shaders[VO_MAX_USED + 1][16];  // distinct addresses standing for vertex shaders
  for (int i = 0; i < VO_MAX_USED; i++) vs_outs((const GfxShader *)shaders[i], &fs.s, io);
  EXPECT_EQ(vs_outs_full(), 0u);
  const GfxShader *last = (const GfxShader *)shaders[VO_MAX_USED];
  EXPECT_EQ(vs_outs(last, &fs.s, io), 1u << 1);
  // A remembered first call would have given bits 1 and 2 together.
  EXPECT_EQ(vs_outs(last, &fs2.s, io), 1u << 2);  // nothing remembered
  EXPECT_EQ(io[1].comps, 0);
  EXPECT_EQ(io[2].comps, 2);
  EXPECT_EQ(vs_outs_full(), 2u);
  // Shaders already in the table still merge.
  EXPECT_EQ(vs_outs((const GfxShader *)shaders[0], &fs2.s, io), (1u << 1) | (1u << 2));
  vs_outs_reset();
}
