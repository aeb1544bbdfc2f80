// The graphics key: which state enters it, and which fields a dynamic state or a missing device
// feature keeps at zero.
#include <cstring>

#include "tests/pipe/reg/reg_world.h"

namespace {

// Format codes as the pipe state holds them; the tests below check the Vulkan format that each one
// becomes in the key.
enum : i32 { RGBA8 = 37, RGBA16F = 41, STENCIL8 = 49, DEPTH16 = 50, DEPTH32F_S8 = 54 };
enum : u32 { VF_RGBA32F = 46, VF_R32UI = 11 };

// Nothing is masked, so format must stay below 256 and offset below 2^19 or they spill into the
// next field. vattr(11, 16, 2) gives 0xB + 0x1000 + 0x10000000 = 0x1000100B.
u32 vattr(u32 format, u32 offset, u32 stream) { return format | offset << 8 | stream << 27; }

class RegKey : public RegFlags {
 protected:
  void SetUp() override {
    RegFlags::SetUp();
    vk_pipe_state_defaults(&s);
    // The shaders are only prepared here. A test attaches them through s.vs and s.fs when it needs
    // them, so fields that depend on a shader can be checked with and without one.
    vs.input(0, 0, 4).input(1, 2, 1);
    fs.s.out_mask = 0xFF;
  }
  GKey fill(const VkPipeState &st) {
    // Left uninitialised: gkey_fill has to write the padding too, or the memcmp checks on these
    // keys would fail at random.
    GKey k;
    gkey_fill(&st, &k);
    return k;
  }
  // Two streams: RGBA32F at location 0 from stream 0, R32UI at location 1 from stream 2 (per
  // instance).
  void streams() {
    s.vs = &vs.s;
    s.vattr[0] = vattr(VF_RGBA32F, 0, 0);
    s.vattr[1] = vattr(VF_R32UI, 16, 2);
    s.vstream[0] = {32, 0};
    s.vstream[2] = {8, 1};
  }
  VkPipeState s;
  FakeShader vs{0}, fs{4};
};

TEST_F(RegKey, TargetsZeroAndFiveGiveSixTargets) {
  s.color_fmt[0] = RGBA8;
  s.color_fmt[5] = RGBA16F;
  st_put(s.color, color_st::blend_en, 0xFF);
  const GKey k = fill(s);
  // The count is the highest target with a format plus one, so the gap at 1 to 4 is included.
  EXPECT_EQ(k.n_color, 6);
  EXPECT_EQ(k.color[0], (u32)VK_FORMAT_R8G8B8A8_UNORM);
  EXPECT_EQ(k.color[5], (u32)VK_FORMAT_R16G16B16A16_SFLOAT);
  EXPECT_EQ(k.blend_en, 0x21);  // targets 1 to 4 have no format and never blend
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(k.color[i], 0u) << i;
    for (int v = 0; v < 6; ++v) EXPECT_EQ(k.blend[i][v], 0) << i;
  }
  // Six bytes per target: source factor, destination factor and operation, first for colour and
  // then for alpha.
  const u8 plain[6] = {VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD,
                       VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD};
  EXPECT_EQ(memcmp(k.blend[0], plain, 6), 0);
  EXPECT_EQ(memcmp(k.blend[5], plain, 6), 0);
  EXPECT_EQ(k.color[6], 0u);
  EXPECT_EQ(k.wmask, 0xFFFFFFu);  // no fragment shader: the console masks of six targets
}

TEST_F(RegKey, DepthAndStencilByAspect) {
  const struct {
    i32 console;
    VkFormat depth, stencil;
  } rows[] = {
      {DEPTH16, VK_FORMAT_D16_UNORM, VK_FORMAT_UNDEFINED},
      {STENCIL8, VK_FORMAT_UNDEFINED, VK_FORMAT_S8_UINT},
      {DEPTH32F_S8, VK_FORMAT_D32_SFLOAT_S8_UINT, VK_FORMAT_D32_SFLOAT_S8_UINT},
      {0, VK_FORMAT_UNDEFINED, VK_FORMAT_UNDEFINED},
  };
  for (const auto &r : rows) {
    // A combined format puts the same value in both fields; a format with one aspect leaves the
    // other field undefined.
    s.depth_fmt = r.console;
    const GKey k = fill(s);
    EXPECT_EQ(k.depth, (u32)r.depth) << r.console;
    EXPECT_EQ(k.stencil, (u32)r.stencil) << r.console;
  }
}

TEST_F(RegKey, SamplesZeroAndOneAreOneKey) {
  s.samples = 0;
  const GKey zero = fill(s);
  s.samples = 1;
  const GKey one = fill(s);
  s.samples = 4;
  const GKey four = fill(s);
  EXPECT_EQ(zero.samples, 1);
  EXPECT_EQ(memcmp(&zero, &one, sizeof zero), 0);
  EXPECT_NE(memcmp(&one, &four, sizeof one), 0);
}

TEST_F(RegKey, StridesStayOutOfTheKey) {
  streams();
  const GKey a = fill(s);
  EXPECT_EQ(a.attr_fmt[0], (u32)VK_FORMAT_R32G32B32A32_SFLOAT);
  EXPECT_EQ(a.attr_fmt[1], (u32)VK_FORMAT_R32_UINT);
  EXPECT_EQ(a.attr_off[1], 16u);
  EXPECT_EQ(a.attr_bind[1], 2);
  // For the divisors used here rate is the divisor plus one, which leaves 0 to mark a stream that
  // no attribute reads.
  EXPECT_EQ(a.rate[0], 1);
  EXPECT_EQ(a.rate[2], 2);
  EXPECT_EQ(a.rate[1], 0);
  s.vstream[0].stride = 48;
  s.vstream[2].stride = 4;
  const GKey b = fill(s);
  EXPECT_EQ(memcmp(&a, &b, sizeof a), 0);
  s.vstream[0].divisor = 1;  // the rate is part of the key
  const GKey c = fill(s);
  EXPECT_EQ(c.rate[0], 2);
}

TEST_F(RegKey, DynamicStatesAndMissingFeaturesLeaveFieldsZero) {
  streams();
  s.fs = &fs.s;
  s.color_fmt[0] = s.color_fmt[1] = RGBA8;
  st_put(s.color, color_st::blend_en, 3);
  // Operation 0 has to give a non-zero key field, or it would look the same as having no logic
  // operation.
  st_put(s.color, color_st::logic_op, 0);  // clear
  st_put(s.blend[0], blend_st::src_rgb, 16);  // SRC1_COLOR
  st_put(s.poly, poly_st::mode, 1);           // lines
  s.depth_clamp = 1;
  s.ms.a2c = 1;
  PipeGlobals &P = g_pipe;
  const struct {
    const char *what;
    int *flag;
    // 1 for the dyn_ flags, as the state is then set while recording, and 0 for the f_ flags, as
    // the device then lacks the feature.
    int zero_with;  // the flag's value that keeps the field zero
    u64 (*field)(const GKey &);
  } rows[] = {
      {"dyn_clamp", &P.dyn_clamp, 1, [](const GKey &k) -> u64 { return k.clamp; }},
      {"f_depth_clamp", &P.f_depth_clamp, 0, [](const GKey &k) -> u64 { return k.clamp; }},
      {"dyn_poly", &P.dyn_poly, 1, [](const GKey &k) -> u64 { return k.poly_mode; }},
      {"f_fill_non_solid", &P.f_fill_non_solid, 0, [](const GKey &k) -> u64 { return k.poly_mode; }},
      {"dyn_a2c", &P.dyn_a2c, 1, [](const GKey &k) -> u64 { return k.a2c; }},
      {"f_logic_op", &P.f_logic_op, 0, [](const GKey &k) -> u64 { return k.logic_op; }},
      {"f_dual_src", &P.f_dual_src, 0, [](const GKey &k) -> u64 { return k.dsb; }},
      {"dyn_blend_en", &P.dyn_blend_en, 1, [](const GKey &k) -> u64 { return k.blend_en; }},
      {"dyn_wmask", &P.dyn_wmask, 1, [](const GKey &k) -> u64 { return k.wmask; }},
      {"dyn_blend_eq", &P.dyn_blend_eq, 1,
       [](const GKey &k) -> u64 {
         // The fields are merged with OR, so a single non-zero value anywhere in the group shows
         // up.
         u64 any = 0;
         for (const auto &t : k.blend)
           for (u8 v : t) any |= v;
         return any;
       }},
      {"dyn_vi", &P.dyn_vi, 1,
       [](const GKey &k) -> u64 {
         u64 any = 0;
         for (int l = 0; l < 32; ++l) any |= k.attr_fmt[l] | k.attr_off[l] | k.attr_bind[l];
         for (u8 r : k.rate) any |= r;
         return any;
       }},
  };
  for (const auto &r : rows) {
    // Resets the flags for each row, so the one changed by the previous row has no effect. The
    // non-zero check that follows matters: without it a field that is never filled would pass as
    // zero.
    all_static();
    EXPECT_NE(r.field(fill(s)), 0u) << r.what << " static";
    *r.flag = r.zero_with;
    EXPECT_EQ(r.field(fill(s)), 0u) << r.what;
  }
}

TEST_F(RegKey, AlphaTestAndFeedbackNeedAFragmentShader) {
  st_put(s.color, color_st::alpha_func, 5);
  s.alpha_ref = 0.5f;
  s.feedback = 3;
  GKey k = fill(s);
  EXPECT_EQ(k.alpha_func, 0);
  EXPECT_EQ(k.alpha_ref, 0.0f);
  EXPECT_EQ(k.fbl, 0);
  s.fs = &fs.s;
  k = fill(s);
  EXPECT_EQ(k.alpha_func, 5);
  EXPECT_EQ(k.alpha_ref, 0.5f);
  EXPECT_EQ(k.fbl, 3);
  // The reference value is dropped together with the test, so states that differ only in an unused
  // reference share a key.
  st_put(s.color, color_st::alpha_func, 8);  // always: no test
  k = fill(s);
  EXPECT_EQ(k.alpha_func, 0);
  EXPECT_EQ(k.alpha_ref, 0.0f);
}

TEST_F(RegKey, MeshPipelinesKeyTheirShadersOnly) {
  FakeShader task{0, 1}, mesh{0, 2};
  task.input(0, 0, 4);
  // Switched on so that the 0 expected in the mesh key can only come from the mesh path; the
  // vertex key further down has it as 1.
  g_pipe.indep = 1;
  s.vs = &task.s;
  s.mesh = &mesh.s;
  // prim stays 0 for both keys, so the topology class moves from 2 to 0 because of the pipeline
  // kind and not the primitive.
  s.prim = 0;
  // A valid attribute that a vertex pipeline would put in its key; the mesh key must leave it out.
  s.vattr[0] = vattr(VF_RGBA32F, 0, 0);
  GKey k = fill(s);
  EXPECT_EQ(mesh_pipe(&s), 1);
  EXPECT_EQ(k.meshp, 1);
  EXPECT_EQ(k.mesh, &mesh.s);
  EXPECT_EQ(k.indep, 0);
  EXPECT_EQ(k.topo_class, 2);
  EXPECT_EQ(k.attr_fmt[0], 0u);
  streams();
  s.mesh = nullptr;
  k = fill(s);
  EXPECT_EQ(mesh_pipe(&s), 0);
  EXPECT_EQ(k.meshp, 0);
  EXPECT_EQ(k.indep, 1);
  EXPECT_EQ(k.topo_class, 0);
  EXPECT_NE(k.attr_fmt[0], 0u);
}

TEST_F(RegKey, EveryByteIsWritten) {
  streams();
  s.color_fmt[2] = RGBA8;
  GKey dirty, clean;
  // A byte that gkey_fill skips, padding included, stays 0xA5 in one key and 0 in the other. This
  // matters because keys are hashed and compared as raw bytes, so a stray byte would make equal
  // states miss each other.
  memset(&dirty, 0xA5, sizeof dirty);
  memset(&clean, 0, sizeof clean);
  gkey_fill(&s, &dirty);
  gkey_fill(&s, &clean);
  EXPECT_EQ(memcmp(&dirty, &clean, sizeof dirty), 0);
}

}  // namespace
