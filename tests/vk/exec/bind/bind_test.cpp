// Descriptor binding on the software driver with validation on: pipelines of every binding kind
// bound through pushes (update templates or write structures), through written sets (with dynamic
// uniform offsets where the layout makes them dynamic) and as a stage-independent pair; texel
// buffers on the zero view; the limits in child runs.
#include <gtest/gtest.h>
#include <vk_mem_alloc.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/base/host.h"
#include "gfx/qgx/tex/qgx_tex.h"
#include "gfx/vk/device/vk_caps.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/exec/bind/bind_int.h"
#include "gfx/vk/exec/bind/vk_bind_timing.h"
#include "gfx/vk/pipe/layout/vk_layout.h"
#include "gfx/vk/pipe/reg/vk_pipeline.h"
#include "tests/support/fatal_case.h"
#include "tests/vk/exec/bind/bind_rig.h"
#include "tests/vk/exec/desc/desc_world.h"
#include "tests/vk/pipe/layout/layout_shader.h"

namespace {

int texel(VkDescriptorType t) {
  return t == VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER || t == VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER;
}

class BindWorld : public DescWorld {
 protected:
  void SetUp() override {
    DescWorld::SetUp();
    settings({{"KZV_BIND_SKIP", "0"}});  // every draw goes down the push and set paths
    ASSERT_EQ(rig_.open(ex), "");
    errors_ = vk_validation_errors_total();
  }
  void TearDown() override {
    if (c) EXPECT_EQ(vk_validation_errors_total(), errors_);
    rig_.close();
    DescWorld::TearDown();
  }
  void new_cb() { ASSERT_EQ(rig_.new_cb(), ""); }
  // The rig's program (a vertex and a fragment stage of every kind) in the configured mode: its
  // bindings in B_, its layout in L_.
  VkPipeInfo program(void) {
    B_ = Bindings{};
    EXPECT_EQ(add_stage(&B_, &sh_.vs.s, 0), 1);
    EXPECT_EQ(add_stage(&B_, &sh_.fs.s, binding_span(&sh_.vs.s) - 1), 1);
    L_ = layout_get(&B_);
    EXPECT_NE(L_, nullptr);
    return L_ ? bind_rig_info(L_, B_, VK_PIPELINE_BIND_POINT_GRAPHICS) : VkPipeInfo{};
  }
  // Every descriptor of info as the last build left it: none null, texel buffers on the zero view.
  void check_built(const VkPipeInfo &info) {
    const DrawBRA &B = *dtl_bra;
    u32 at = 0;
    for (u32 i = 0; i < info.n_bindings; i++) {
      const VkPipeBinding &b = info.bindings[i];
      for (u32 j = 0; j < b.count; j++) {
        const VkDescSlot &d = B.d[at + j];
        EXPECT_NE(d.w[0] | d.w[1], 0u) << "binding " << b.binding;
        if (texel(b.type)) {
          EXPECT_EQ(d.texel, vk_exec_zero_view()) << "binding " << b.binding;
          if (!info.tpl[b.set]) EXPECT_EQ(B.bv[at + j], vk_exec_zero_view()) << "binding " << b.binding;
        } else if (b.kind == GFX_RES_TEX || b.kind == GFX_RES_IMG) {
          EXPECT_NE(d.image.imageView, VK_NULL_HANDLE) << "binding " << b.binding;
          EXPECT_EQ(d.w[2] >> 32, 0u) << "binding " << b.binding;
          EXPECT_EQ(d.image.sampler == VK_NULL_HANDLE,
                    b.type == VK_DESCRIPTOR_TYPE_STORAGE_IMAGE || b.type == VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE)
              << "binding " << b.binding;
        } else {
          EXPECT_EQ(d.buffer.buffer, rig_.buf) << "binding " << b.binding;
        }
      }
      at += b.count;
    }
  }

  BindRig rig_;
  BindShaders sh_;
  Bindings B_{};
  Layout *L_ = nullptr;
  i64 errors_ = 0;
};

TEST_F(BindWorld, EveryKindBindsThroughEveryPath) {
  for (const BindMode &m : kBindModes) {
    SCOPED_TRACE(m.name);
    bind_rig_configure(m);
    new_cb();
    const VkPipeInfo info = program();
    ASSERT_NE(L_, nullptr);
    ASSERT_EQ(L_->push, m.push_limit != 0);
    ASSERT_EQ(L_->tpl[0] != VK_NULL_HANDLE, m.templates != 0);
    const Bindings &B = B_;
    const DrawBS before = BS;
    const i32 rec = ex->recorded;
    bind_resources(ex, &info);
    check_built(info);
    EXPECT_EQ(vk_validation_errors_total(), errors_);
    // The same draw again: nothing new is pushed or written.
    bind_resources(ex, &info);
    EXPECT_EQ(ex->recorded - rec, 2);
    if (m.push_limit) {
      EXPECT_EQ(BS.push - before.push, 1u);
      EXPECT_EQ(BS.push_skip - before.push_skip, 1u);
    } else {
      EXPECT_EQ(BS.set_new - before.set_new, 1u);
      EXPECT_EQ(BS.set_reuse - before.set_reuse, 1u);
      EXPECT_NE(rig_.db->ds_bound[0], VK_NULL_HANDLE);
    }
    if (m.draw_cache) {
      // The uniform offsets travel as dynamic offsets: 256 for the fragment stage's second block.
      int dyn = 0;
      for (u32 i = 0; i < B.n; i++) dyn += B.pb[i].type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC;
      EXPECT_EQ(dyn, 3);
      // Support, the vertex block at slot 3, the fragment blocks at slots 3 and 4: their offsets
      // leave the descriptors, which are written with offset 0.
      const DrawBRA &R = *dtl_bra;
      EXPECT_EQ(std::vector<u32>(R.dyn, R.dyn + 4), (std::vector<u32>{0, 768, 768, 1024}));
      for (int i : {0, 1, 3, 4}) EXPECT_EQ(R.d[i].buffer.offset, 0u) << i;  // 2: the vertex texture
    }
    // A texture changed behind the same slot: the next draw builds again.
    ex->tex[1][0] = ex->tex[1][3];
    bind_resources(ex, &info);
    check_built(info);
    ex->tex[1][0] = ex->tex[0][0];
    EXPECT_EQ(vk_validation_errors_total(), errors_);
  }
}

// With the "draw" trace item on, a build's time goes to its phases: the signature, the support
// bank, uniform blocks, storage buffers, textures, the null check and the sets; off, nowhere.
TEST_F(BindWorld, BindingPhasesAreTimedWhileTheDrawTraceIsOn) {
  bind_rig_configure(kBindModes[0]);
  new_cb();
  const VkPipeInfo info = program();
  ASSERT_NE(L_, nullptr);
  const u32 trace = rt_trace;
  for (int on : {0, 1}) {
    SCOPED_TRACE(on ? "trace on" : "trace off");
    memset(br_tsc, 0, sizeof br_tsc);
    rt_trace = on ? trace | RT_TRACE_DRAW : trace & ~(u32)RT_TRACE_DRAW;
    bind_resources(ex, &info);
    for (int i = 0; i < BR_N_; i++) EXPECT_EQ(br_tsc[i] > 0, on == 1) << "phase " << i;
  }
  rt_trace = trace;
}

TEST_F(BindWorld, ComputeWritesANewSetForEveryDispatch) {
  for (const BindMode &m : kBindModes) {
    SCOPED_TRACE(m.name);
    bind_rig_configure(m);
    new_cb();
    BindShaders sh;
    Bindings B{};
    ASSERT_EQ(add_stage(&B, &sh.cs.s, 0), 1);
    Layout *L = layout_get(&B);
    ASSERT_NE(L, nullptr);
    const VkPipeInfo info = bind_rig_info(L, B, VK_PIPELINE_BIND_POINT_COMPUTE);
    const DrawBS before = BS;
    bind_resources(ex, &info);
    check_built(info);
    bind_resources(ex, &info);
    if (m.push_limit) EXPECT_EQ(BS.push - before.push, 2u) << "compute pushes are never skipped";
    EXPECT_EQ(BS.set_new - before.set_new, 0u) << "graphics counters only";
    EXPECT_EQ(rig_.db->ds_bound[0], VK_NULL_HANDLE) << "the graphics state is left alone";
    EXPECT_EQ(vk_validation_errors_total(), errors_);
  }
}

TEST_F(BindWorld, APairBindsBothSetsAndANewLayoutForgetsWhatWasBound) {
  if (!vk_caps.gpl) GTEST_SKIP() << "no graphics pipeline libraries on this device";
  for (const BindMode &m : kBindModes) {
    SCOPED_TRACE(m.name);
    bind_rig_configure(m);
    new_cb();
    BindShaders sh;
    Bindings Bv{}, Bf{};
    ASSERT_EQ(add_stage(&Bv, &sh.vs.s, 0), 1);
    ASSERT_EQ(add_stage(&Bf, &sh.fs.s, 0), 1);
    Layout *L = layout_pair(&Bv, &Bf);
    ASSERT_NE(L, nullptr);
    const VkPipeInfo info = bind_rig_info(L, Bv, VK_PIPELINE_BIND_POINT_GRAPHICS);
    ASSERT_EQ(info.n_sets, 2u);
    bind_resources(ex, &info);
    check_built(info);
    EXPECT_EQ(vk_validation_errors_total(), errors_);
    // Another pair: what was bound for the first layout is forgotten.
    Bindings Vv{}, Vf{};
    FakeShader empty{4};
    ASSERT_EQ(add_stage(&Vv, &sh.vs.s, 0), 1);
    ASSERT_EQ(add_stage(&Vf, &empty.s, 0), 1);
    Layout *V = layout_pair(&Vv, &Vf);
    ASSERT_NE(V, nullptr);
    const VkPipeInfo vinfo = bind_rig_info(V, Vv, VK_PIPELINE_BIND_POINT_GRAPHICS);
    bind_resources(ex, &vinfo);
    check_built(vinfo);
    EXPECT_EQ(rig_.db->ds_layout, V->layout);
    EXPECT_EQ(vk_validation_errors_total(), errors_);
  }
}

// Texel-buffer bindings show the zero buffer's view whatever handle their slot holds.
TEST_F(BindWorld, TexelBuffersKeepTheZeroView) {
  bind_rig_configure(kBindModes[1]);  // write structures: the view goes through bv as well
  new_cb();
  FakeShader fs{4};
  fs.add(GFX_RES_TEX, 1, 3, 2).add(GFX_RES_IMG, 4, 2, 2);
  fs.res[GFX_RES_TEX][0].slot = 0;
  fs.res[GFX_RES_IMG][0].slot = 0;
  Bindings B{};
  ASSERT_EQ(add_stage(&B, &fs.s, 0), 1);
  Layout *L = layout_get(&B);
  ASSERT_NE(L, nullptr);
  const VkPipeInfo info = bind_rig_info(L, B, VK_PIPELINE_BIND_POINT_GRAPHICS);
  ASSERT_NE(ex->tex[1][0], 0u);
  bind_resources(ex, &info);
  int texels = 0;
  for (u32 i = 0, at = 0; i < info.n_bindings; at += info.bindings[i].count, i++) {
    if (!texel(info.bindings[i].type)) continue;
    for (u32 j = 0; j < info.bindings[i].count; j++, texels++) {
      EXPECT_EQ(dtl_bra->d[at + j].texel, vk_exec_zero_view());
      EXPECT_EQ(dtl_bra->d[at + j].w[1], 0u);
      EXPECT_EQ(dtl_bra->bv[at + j], vk_exec_zero_view());
    }
  }
  EXPECT_EQ(texels, 5);
  EXPECT_EQ(vk_validation_errors_total(), errors_);
}

// The limits, before anything is resolved past them.
VkDescriptorBufferInfo no_device_buffer(VkExec *) { return {(VkBuffer)0x10, 0, 16}; }
const BindSeams k_no_device = {nullptr, no_device_buffer, nullptr, nullptr, nullptr};

// n bindings of count descriptors (the first of first), the last of kind last_kind.
void bind_n(u32 n, u32 count, u8 last_kind, u32 first, const BindSeams *seam = &k_no_device) {
  static VkPipeBinding b[200];
  for (u32 i = 0; i < n && i < 200; i++)
    b[i] = VkPipeBinding{(u16)i, 4, LAYOUT_KIND_BANK, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, (u16)count,
                         VK_SHADER_STAGE_FRAGMENT_BIT, nullptr, 0};
  b[0].count = (u16)first;
  b[n - 1].kind = last_kind;
  BindSeams s = *seam;
  s.ubo = [](VkExec *, int, int, int) -> VkDescriptorBufferInfo { abort(); };
  bind_test_seams(&s);
  static VkExec ex;
  VkPipeInfo info{};
  info.n_bindings = n;
  info.bindings = b;
  info.n_sets = 1;
  bind_resources(&ex, &info);
}

class BindFatal : public FatalCases {};
TEST_P(BindFatal, EndsWithItsMessage) { expect_fatal(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Limits, BindFatal,
    ::testing::Values(
        FatalCase{"Bindings129", [] { bind_n(129, 1, LAYOUT_KIND_BANK, 1); },
                  "vk: 129 descriptor bindings exceed the replay's 128"},
        FatalCase{"Bindings200", [] { bind_n(200, 1, LAYOUT_KIND_BANK, 1); },
                  "vk: 200 descriptor bindings exceed the replay's 128"},
        FatalCase{"Descriptors1025", [] { bind_n(128, 8, LAYOUT_KIND_BANK, 9); },
                  "vk: 1025 descriptors exceed the replay's 1024"},
        FatalCase{"OneBindingOf1025", [] { bind_n(1, 1025, LAYOUT_KIND_BANK, 1025); },
                  "vk: 1025 descriptors exceed the replay's 1024"},
        FatalCase{"OneBindingOf65535", [] { bind_n(1, 65535, LAYOUT_KIND_BANK, 65535); },
                  "vk: 65535 descriptors exceed the replay's 1024"},
        // 897 + 127 bindings of count 0, each one descriptor: 1024, then the last kind.
        FatalCase{"CountZeroCountsAsOne", [] { bind_n(128, 0, 5, 897); }, "vk: binding 127 has an unknown kind 5"},
        FatalCase{"CountZeroPastTheLimit", [] { bind_n(128, 0, 5, 898); },
                  "vk: 1025 descriptors exceed the replay's 1024"},
        FatalCase{"UnknownKind", [] { bind_n(3, 2, 9, 2); }, "vk: binding 2 has an unknown kind 9"},
        // What resolution never leaves: a buffer descriptor without its buffer.
        FatalCase{"NullBuffer",
                  [] {
                    static const BindSeams null_support = {
                        nullptr, [](VkExec *) -> VkDescriptorBufferInfo { return {VK_NULL_HANDLE, 64, 16}; },
                        nullptr, nullptr, nullptr};
                    bind_n(2, 1, LAYOUT_KIND_BANK, 1, &null_support);
                  },
                  "vk: null descriptor: binding 0[0] set 0 kind 4 type 6 stage 4 slot -1 (0 0x40 0x10)"}),
    fatal_case_name);

}  // namespace
