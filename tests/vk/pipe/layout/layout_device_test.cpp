// Layouts made on the software driver with the validation layer watching.
#include <gtest/gtest.h>

#include "gfx/vk/device/vk_caps.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/pipe/layout/vk_layout.h"
#include "tests/vk/pipe/layout/layout_shader.h"

namespace {

// Makes real layouts from Bindings builders, through layout_get for one set and layout_pair for
// two, and checks what is shared, pushed or written through a template. The fixture starts the
// device before the layout settings and destroys the layouts before the device that holds them. A
// test also fails if the validation error count has moved by its end. Tests write the global
// layout_cfg after SetUp and compare the global layout_stats as differences.
class LayoutDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vk_init(), 1);
    layout_cfg_init();
    errors_ = vk_validation_errors_total();
  }
  void TearDown() override {
    EXPECT_EQ(vk_validation_errors_total(), errors_);
    layouts_destroy();
    vk_shutdown();
  }
  i64 errors_ = 0;
};

// A vertex shader with a uniform buffer and a texture, a fragment shader with two uniform
// buffers and a texture: 4 uniform-buffer descriptors with the support bank.
struct Pipeline {
  // Builders keep pointers into these shaders, so a Pipeline must outlive the Bindings made from
  // it.
  FakeShader vs{0}, fs{4};
  Pipeline() {
    vs.add(GFX_RES_UBO, 1).add(GFX_RES_TEX, 2);
    fs.add(GFX_RES_UBO, 1).add(GFX_RES_UBO, 2).add(GFX_RES_TEX, 3);
  }
  // Puts both stages into one set: the vertex span is 3, so the fragment's 1, 2 and 3 become 3, 4
  // and 5. A failed ASSERT leaves only this helper, not the test that called it.
  void single(Bindings *B) {
    *B = Bindings{};
    ASSERT_EQ(add_stage(B, &vs.s, 0), 1);
    ASSERT_EQ(add_stage(B, &fs.s, binding_span(&vs.s) - 1), 1);
  }
};

TEST_F(LayoutDevice, EqualBindingsShareOneLayout) {
  ASSERT_GE(layout_cfg.push_limit, 32u);
  // With the draw cache on, no set would be pushed.
  layout_cfg.draw_cache = 0;
  Pipeline p;
  Bindings B;
  p.single(&B);
  u64 made = layout_stats.layouts, pushed = layout_stats.push_layouts;
  Layout *L = layout_get(&B);
  ASSERT_NE(L, nullptr);
  EXPECT_EQ(L->n, 6u);
  EXPECT_EQ(L->push, 1);
  EXPECT_EQ(L->set1, VK_NULL_HANDLE);
  EXPECT_NE(L->layout, VK_NULL_HANDLE);
  EXPECT_EQ(L->tpl[0] != VK_NULL_HANDLE, layout_cfg.templates && layout_cfg.push_templates);
  Bindings again;
  p.single(&again);
  EXPECT_EQ(layout_get(&again), L);
  EXPECT_EQ(layout_stats.layouts - made, 1u);
  EXPECT_EQ(layout_stats.push_layouts - pushed, 1u);
  // The same bindings with push constants are another layout.
  Bindings pc;
  p.single(&pc);
  pc.pc_stages = VK_SHADER_STAGE_COMPUTE_BIT;
  Layout *M = layout_get(&pc);
  ASSERT_NE(M, nullptr);
  EXPECT_NE(M, L);
  EXPECT_EQ(M->pc_stages, (VkShaderStageFlags)VK_SHADER_STAGE_COMPUTE_BIT);
}

// A compute shader's set, written through a template of the compute bind point.
TEST_F(LayoutDevice, ComputeLayoutWithEveryDescriptorType) {
  layout_cfg.draw_cache = 0;
  FakeShader cs(5);
  // Flag 2 makes the second uniform buffer a storage buffer. Eight resources and the bank make 9
  // records, and binding 4 stays unused, so the numbers rise without matching their index.
  cs.add(GFX_RES_UBO, 1).add(GFX_RES_UBO, 2, 1, 0, 2).add(GFX_RES_SSBO, 3, 2);
  cs.add(GFX_RES_TEX, 5, 1, 1).add(GFX_RES_TEX, 6, 1, 2).add(GFX_RES_TEX, 7, 1, 1, 0, 1);
  cs.add(GFX_RES_IMG, 8, 1, 1).add(GFX_RES_IMG, 9, 1, 2);
  Bindings B{};
  ASSERT_EQ(add_stage(&B, &cs.s, 0), 1);
  Layout *L = layout_get(&B);
  ASSERT_NE(L, nullptr);
  EXPECT_EQ(L->n, 9u);
  EXPECT_EQ(L->push, 1);
  EXPECT_EQ(L->tpl[0] != VK_NULL_HANDLE, layout_cfg.templates && layout_cfg.push_templates);
  for (u32 i = 1; i < L->n; i++) EXPECT_LT(L->b[i - 1].binding, L->b[i].binding);
  // More descriptors than a pushed set may hold: an ordinary set.
  FakeShader big(5);
  // One binding with a count above the limit is enough: descriptors are counted, not bindings.
  big.add(GFX_RES_TEX, 1, (u16)(layout_cfg.push_limit + 1), 1);
  Bindings C{};
  ASSERT_EQ(add_stage(&C, &big.s, 0), 1);
  Layout *M = layout_get(&C);
  ASSERT_NE(M, nullptr);
  EXPECT_EQ(M->push, 0);
  // An ordinary set's template depends on templates alone; push_templates matters to pushed sets.
  EXPECT_EQ(M->tpl[0] != VK_NULL_HANDLE, layout_cfg.templates != 0);
}

TEST_F(LayoutDevice, DuplicateBindingMakesNoLayout) {
  FakeShader fs(4);
  fs.add(GFX_RES_TEX, 3).add(GFX_RES_IMG, 3);
  Bindings B{};
  ASSERT_EQ(add_stage(&B, &fs.s, 0), 1);
  u64 made = layout_stats.layouts;
  EXPECT_EQ(layout_get(&B), nullptr);
  EXPECT_EQ(layout_stats.layouts, made);
}

TEST_F(LayoutDevice, DrawCacheMakesUniformBuffersDynamic) {
  struct Case {
    u32 dyn_limit;
    int dynamic;
  } cases[] = {{8, 1}, {4, 1}, {3, 0}};
  for (const Case &c : cases) {
    // The bindings are the same in each case, so a layout made under the last limit must not be
    // found again.
    layouts_destroy();
    layout_cfg.draw_cache = 1;
    layout_cfg.dyn_limit = c.dyn_limit;
    Pipeline p;
    Bindings B;
    p.single(&B);
    u64 over = layout_stats.dyn_over;
    Layout *L = layout_get(&B);
    ASSERT_NE(L, nullptr) << c.dyn_limit;
    EXPECT_EQ(L->push, 0);
    int dyn = 0, plain = 0;
    for (u32 i = 0; i < B.n; i++) {
      // layout_get rewrites the types in the caller's builder, in b and pb alike.
      dyn += B.b[i].descriptorType == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC;
      plain += B.b[i].descriptorType == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
      EXPECT_EQ(B.pb[i].type, B.b[i].descriptorType);
    }
    // The bank, one vertex and two fragment buffers are 4. A limit of 4 still fits; at 3 none turn
    // dynamic, rather than three of them, and dyn_over goes up by one.
    EXPECT_EQ(dyn, c.dynamic ? 4 : 0) << c.dyn_limit;
    EXPECT_EQ(plain, c.dynamic ? 0 : 4) << c.dyn_limit;
    EXPECT_EQ(layout_stats.dyn_over - over, c.dynamic ? 0u : 1u);
    EXPECT_EQ(L->tpl[0] != VK_NULL_HANDLE, layout_cfg.templates != 0);
  }
}

TEST_F(LayoutDevice, PairsPushTheChosenSet) {
  if (!vk_caps.gpl) GTEST_SKIP() << "no graphics pipeline libraries on this device";
  // A Vulkan pipeline layout may hold one pushed set at most, so push_fs picks which; with the
  // draw cache neither is pushed.
  struct Case {
    int draw_cache, push_fs, push0, push1;
  } cases[] = {{0, 0, 1, 0}, {0, 1, 0, 1}, {1, 0, 0, 0}, {1, 1, 0, 0}};
  for (const Case &c : cases) {
    layouts_destroy();  // the settings are fixed for a process: each case starts afresh
    layout_cfg.draw_cache = c.draw_cache;
    layout_cfg.push_fs = c.push_fs;
    layout_cfg.dyn_limit = 64;
    Pipeline p;
    Bindings Bv{}, Bf{};
    ASSERT_EQ(add_stage(&Bv, &p.vs.s, 0), 1);
    // The fragment stage has a set to itself, so its numbers start again with no offset.
    ASSERT_EQ(add_stage(&Bf, &p.fs.s, 0), 1);
    Layout *L = layout_pair(&Bv, &Bf);
    ASSERT_NE(L, nullptr);
    EXPECT_EQ(L->push, c.push0) << c.draw_cache << c.push_fs;
    EXPECT_EQ(L->push1, c.push1) << c.draw_cache << c.push_fs;
    EXPECT_NE(L->set1, VK_NULL_HANDLE);
    ASSERT_EQ(L->n0, 3u);
    // layout_pair appends the fragment's 4 records to the vertex builder's 3.
    ASSERT_EQ(Bv.n, 7u);
    for (u32 i = 0; i < Bv.n; i++) EXPECT_EQ(Bv.pb[i].set, i < 3 ? 0 : 1);
    EXPECT_EQ(L->b[3].binding, 0u);  // set 1 has its own support bank
    // The same bindings as a single set are never the pair.
    Bindings S{};
    ASSERT_EQ(add_stage(&S, &p.vs.s, 0), 1);
    Layout *single = layout_get(&S);
    ASSERT_NE(single, nullptr);
    EXPECT_NE(single, L);
  }
}

}  // namespace
