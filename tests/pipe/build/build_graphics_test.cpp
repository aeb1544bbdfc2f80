// Graphics pipelines drawn on the software driver: the patches a key asks for, read back.
#include <cstring>
#include <thread>

#include "core/diag/perf.h"
#include "core/diag/perf_count.h"
#include "gfx/vk/pipe/state/vk_pipe_state_int.h"
#include "gfx/vk/replay/vk_backend.h"
#include "tests/pipe/build/build_world.h"

namespace {

const char kVs[] = R"({"stage":"vs"})";
const char kFs[] = R"({"stage":"ps"})";
constexpr u32 kGreen = 0xFF00FF00u;  // RGBA8 (0, 255, 0, 255) as a little-endian word

class GraphicsBuild : public PipeBuildTest {
 protected:
  VkPipeState state(const char *vs, const char *fs) {
    VkPipeState s;
    vk_pipe_state_defaults(&s);
    s.vs = keep(bw_shader(vs, kVs, 0x11));
    s.fs = fs ? keep(bw_shader(fs, kFs, 0x22)) : nullptr;
    return s;
  }
  // Builds and draws one triangle over the targets; empty when the build failed.
  Pixels draw(const VkPipeState &s, const GKey &k, const std::vector<VkFormat> &targets) {
    VkPipeline p = create_graphics(&s, &k, layout_of(s), 0);
    EXPECT_NE(p, VK_NULL_HANDLE);
    if (!p) return {};
    Pixels px = render(p, targets, [](VkCommandBuffer cb) { vkCmdDraw(cb, 3, 1, 0, 0); });
    vkDestroyPipeline(c_->device, p, nullptr);
    return px;
  }
};

// Column x of row y.
u32 at(const std::vector<u32> &t, int x, int y = 0) { return t[(size_t)y * BW_SIZE + x]; }

struct AlphaCase {
  const char *name;
  u8 func;  // console alpha function, 1 never .. 7 greater-or-equal
  float ref;
  u32 drawn;  // bit x: column x keeps its fragments
};

class AlphaTest : public GraphicsBuild, public ::testing::WithParamInterface<AlphaCase> {};

// The ramp's alpha is (x + 0.5) / 8 in column x.
TEST_P(AlphaTest, DiscardsColumnsThatFail) {
  const AlphaCase &ac = GetParam();
  VkPipeState s = state("screen_vert-vulkan1.0", "alpha_ramp_frag-vulkan1.0");
  GKey k = bw_key(s, {VK_FORMAT_R8G8B8A8_UNORM});
  k.alpha_func = ac.func;
  k.alpha_ref = ac.ref;
  Pixels px = draw(s, k, {VK_FORMAT_R8G8B8A8_UNORM});
  ASSERT_EQ(px.size(), 1u);
  for (int x = 0; x < BW_SIZE; ++x) {
    const u32 p = at(px[0], x, 3);
    if ((ac.drawn >> x) & 1)
      EXPECT_EQ(p & 0x00FFFFFFu, 0x0000FF00u) << "column " << x;
    else
      EXPECT_EQ(p, 0u) << "column " << x;
  }
}

INSTANTIATE_TEST_SUITE_P(Functions, AlphaTest,
                         ::testing::Values(AlphaCase{"greater", 5, 0.5f, 0xF0}, AlphaCase{"less", 2, 0.5f, 0x0F},
                                           AlphaCase{"never", 1, 0.5f, 0x00}, AlphaCase{"gequal", 7, 0.75f, 0xC0}),
                         [](const auto &i) { return std::string(i.param.name); });

// Output 1 becomes the second source of target 0: white times (0.5, 0.25, 1, 1).
TEST_F(GraphicsBuild, DualSourceBlendsWithOutputOne) {
  VkPipeState s = state("screen_vert-vulkan1.0", "dual_source_frag-vulkan1.0");
  GKey k = bw_key(s, {VK_FORMAT_R8G8B8A8_UNORM});
  k.dsb = 1;
  k.blend_en = 1;
  const u8 eq[6] = {VK_BLEND_FACTOR_SRC1_COLOR, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD,
                    VK_BLEND_FACTOR_SRC1_ALPHA, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD};
  memcpy(k.blend[0], eq, 6);
  Pixels px = draw(s, k, {VK_FORMAT_R8G8B8A8_UNORM});
  ASSERT_EQ(px.size(), 1u);
  const u32 p = at(px[0], 4, 4);
  EXPECT_NEAR((int)(p & 0xFF), 128, 1);
  EXPECT_NEAR((int)((p >> 8) & 0xFF), 64, 1);
  EXPECT_EQ((p >> 16) & 0xFF, 255u);
  EXPECT_EQ(p >> 24, 255u);
}

struct UnpatchedCase {
  const char *name;
  const char *fs;
  bool int_output;  // colour output 0 retyped as unsigned, drawn into an unsigned target
  u8 dsb, alpha_func;
  u32 pixel;
  const char *line;
};

class Unpatched : public GraphicsBuild, public ::testing::WithParamInterface<UnpatchedCase> {};

// A patch the shader cannot take leaves it as it is: the build goes on and draws unpatched. The
// rewrite says so once per process (this process may have said it already).
TEST_P(Unpatched, BuildGoesOnWithTheShaderAsItIs) {
  const UnpatchedCase &uc = GetParam();
  VkPipeState s = state("screen_vert-vulkan1.0", uc.fs);
  VkFormat target = VK_FORMAT_R8G8B8A8_UNORM;
  if (uc.int_output) {
    GfxShaderAnswers a{};
    a.out_type[0] = 2;
    s.fs = gfx_shader_int_variant(s.fs, &a);
    target = VK_FORMAT_R8G8B8A8_UINT;
  }
  GKey k = bw_key(s, {target});
  k.dsb = uc.dsb;  // no SRC1 factor in the blend: the unpatched shader is valid
  k.alpha_func = uc.alpha_func;
  k.alpha_ref = 2.0f;  // nothing would pass
  for (int i = 0; i < 2; ++i) {
    Pixels px = draw(s, k, {target});
    ASSERT_EQ(px.size(), 1u);
    EXPECT_EQ(at(px[0], 2, 2), uc.pixel);
    EXPECT_EQ(at(px[0], 6, 5), uc.pixel);
  }
  const std::string out = log();
  EXPECT_EQ(out.find(uc.line), out.rfind(uc.line)) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Patches, Unpatched,
    ::testing::Values(
        UnpatchedCase{"alpha_test_on_integer_output", "bits_out_frag-vulkan1.0", true, 0, 5, 0x0D0B0907u,
                      "vk_pipeline: alpha test on a fragment shader without a float vec4 colour output 0"},
        UnpatchedCase{"dual_source_without_output_1", "green_frag-vulkan1.0", false, 1, 0, kGreen,
                      "vk_pipeline: SRC1 blend factors but the fragment shader writes no colour output 1"}),
    [](const auto &i) { return std::string(i.param.name); });

// A float output retyped as unsigned by the integer variant writes its bits to an integer target.
TEST_F(GraphicsBuild, IntegerOutputVariantDrawsIntoAnIntegerTarget) {
  VkPipeState s = state("screen_vert-vulkan1.0", "bits_out_frag-vulkan1.0");
  GfxShaderAnswers a{};
  a.out_type[0] = 2;
  GfxShader *v = gfx_shader_int_variant(s.fs, &a);
  ASSERT_NE(v, s.fs);
  s.fs = v;
  GKey k = bw_key(s, {VK_FORMAT_R8G8B8A8_UINT});
  Pixels px = draw(s, k, {VK_FORMAT_R8G8B8A8_UINT});
  ASSERT_EQ(px.size(), 1u);
  EXPECT_EQ(at(px[0], 5, 1), 0x0D0B0907u);
}

// The fragment shader reads location 3, which the vertex shader does not write: a zero output
// is added, so the colour is the shader's own (0, 0, 1, 1).
TEST_F(GraphicsBuild, MissingVertexOutputIsAdded) {
  VkPipeState s = state("screen_vert-vulkan1.0", "reads_extra_frag-vulkan1.0");
  GKey k = bw_key(s, {VK_FORMAT_R8G8B8A8_UNORM});
  Pixels px = draw(s, k, {VK_FORMAT_R8G8B8A8_UNORM});
  ASSERT_EQ(px.size(), 1u);
  EXPECT_EQ(at(px[0], 0, 0), 0xFFFF0000u);
  EXPECT_EQ(at(px[0], 7, 7), 0xFFFF0000u);
  EXPECT_EQ(log().find("cannot add missing vertex outputs"), std::string::npos);
}

// Positions from a vertex buffer through the static vertex input (two floats at offset 0).
TEST_F(GraphicsBuild, StaticVertexInputReadsTheBuffer) {
  VkPipeState s = state("attr_vert-vulkan1.0", "green_frag-vulkan1.0");
  s.vattr[0] = 22u;  // R32G32_SFLOAT, offset 0, stream 0
  s.vstream[0].stride = 8;
  const float tri[6] = {-1.0f, -1.0f, 3.0f, -1.0f, -1.0f, 3.0f};
  memcpy(host_map_, tri, sizeof tri);
  GKey k = bw_key(s, {VK_FORMAT_R8G8B8A8_UNORM});
  Pixels px = draw(s, k, {VK_FORMAT_R8G8B8A8_UNORM});
  ASSERT_EQ(px.size(), 1u);
  for (int i = 0; i < BW_SIZE * BW_SIZE; ++i) ASSERT_EQ(px[0][i], kGreen) << "pixel " << i;
}

// What a creation call was given, without the driver.
struct Seen {
  int calls;
  VkPipelineCreateFlags flags;
  u32 stages;
};
Seen g_seen;

VkResult VKAPI_CALL see_graphics(VkDevice, VkPipelineCache, uint32_t, const VkGraphicsPipelineCreateInfo *ci,
                                 const VkAllocationCallbacks *, VkPipeline *out) {
  g_seen.calls++;
  g_seen.flags = ci->flags;
  g_seen.stages = ci->stageCount;
  *out = VK_NULL_HANDLE;
  return VK_ERROR_UNKNOWN;
}

class SeenBuild : public GraphicsBuild {
 protected:
  void SetUp() override {
    GraphicsBuild::SetUp();
    g_seen = Seen{};
    vk_pipe_build_hooks.create_graphics = see_graphics;
  }
};

TEST_F(SeenBuild, FeedbackLoopFlagsFollowTheKey) {
  VkPipeState s = state("screen_vert-vulkan1.0", "green_frag-vulkan1.0");
  const VkPipelineCreateFlags colour = VK_PIPELINE_CREATE_COLOR_ATTACHMENT_FEEDBACK_LOOP_BIT_EXT;
  const VkPipelineCreateFlags depth = VK_PIPELINE_CREATE_DEPTH_STENCIL_ATTACHMENT_FEEDBACK_LOOP_BIT_EXT;
  const struct {
    u8 fbl;
    VkPipelineCreateFlags want;
  } cases[] = {{0, 0}, {1, colour}, {2, depth}, {3, colour | depth}};
  for (const auto &c : cases) {
    GKey k = bw_key(s, {VK_FORMAT_R8G8B8A8_UNORM});
    k.fbl = c.fbl;
    EXPECT_EQ(create_graphics(&s, &k, layout_of(s), 0), VK_NULL_HANDLE);
    EXPECT_EQ(g_seen.flags & (colour | depth), c.want) << "fbl " << (int)c.fbl;
    EXPECT_EQ(g_seen.stages, 2u);
  }
  EXPECT_EQ(g_seen.calls, 4);
  EXPECT_NE(log().find("vk_pipeline: vkCreateGraphicsPipelines failed (-13)"), std::string::npos);
}

// A varying read with another type than written only logs; the build goes on.
TEST_F(SeenBuild, VaryingTypeMismatchOnlyLogs) {
  VkPipeState s = state("screen_vert-vulkan1.0", "int_ramp_frag-vulkan1.0");
  GKey k = bw_key(s, {VK_FORMAT_R8G8B8A8_UNORM});
  for (int i = 0; i < 2; ++i) create_graphics(&s, &k, layout_of(s), 0);
  EXPECT_EQ(g_seen.calls, 2);
  const std::string line = "vk_pipeline: varying 0 is type 0 in the vertex stage, 1 in the fragment stage";
  const std::string out = log();
  EXPECT_NE(out.find(line), std::string::npos) << out;
  EXPECT_EQ(out.find(line), out.rfind(line)) << out;
}

std::vector<u32> g_stalls;
void note_stall(u32 ms) { g_stalls.push_back(ms); }

// A graphics build sleeps when a shader key begins with KZV_PIPE_STALL's prefix; a mesh build never.
TEST_F(SeenBuild, GraphicsBuildsStallMeshBuildsDoNot) {
  g_stalls.clear();
  vk_pipe_build_hooks.sleep_ms = note_stall;
  setenv("KZV_PIPE_STALL", "2222:3", 1);
  VkPipeState s = state("screen_vert-vulkan1.0", "green_frag-vulkan1.0");
  GKey k = bw_key(s, {VK_FORMAT_R8G8B8A8_UNORM});
  create_graphics(&s, &k, layout_of(s), 0);
  EXPECT_EQ(g_stalls, std::vector<u32>{3});
  VkPipeState m;
  vk_pipe_state_defaults(&m);
  m.vs = keep(bw_shader("halves_mesh-vulkan1.2", R"({"stage":"mesh"})", 0x22));
  m.fs = s.fs;
  GKey mk = bw_key(m, {VK_FORMAT_R8G8B8A8_UNORM});
  create_graphics(&m, &mk, layout_of(m), 0);
  EXPECT_EQ(g_stalls, std::vector<u32>{3});
  EXPECT_EQ(g_seen.calls, 2);
}

int g_built;
void count_built(int which) {
  if (which == PIPE_PERF_BUILT) g_built++;
}

// Built pipelines count for the performance meter; a refused one does not.
TEST_F(GraphicsBuild, BuiltPipelinesAreCounted) {
  g_built = 0;
  vk_pipe_hooks.perf_count = count_built;
  VkPipeState s = state("screen_vert-vulkan1.0", "green_frag-vulkan1.0");
  GKey k = bw_key(s, {VK_FORMAT_R8G8B8A8_UNORM});
  VkPipeline p = create_graphics(&s, &k, layout_of(s), 0);
  ASSERT_NE(p, VK_NULL_HANDLE);
  vkDestroyPipeline(c_->device, p, nullptr);
  EXPECT_EQ(g_built, 1);
  vk_pipe_build_hooks.create_graphics = see_graphics;
  EXPECT_EQ(create_graphics(&s, &k, layout_of(s), 0), VK_NULL_HANDLE);
  EXPECT_EQ(g_built, 1);
}

// With the statistics hub's entries installed, a built pipeline raises its counter while
// statistics are on.
TEST_F(GraphicsBuild, BuiltPipelinesCountForTheStatisticsHub) {
  struct Restore {
    ~Restore() {
      vk_pipe_hooks_reset();
      perf_set_overlay(0);
    }
  } restore;
  vk_perf_install();
  perf_set_overlay(2);
  const i64 before = perf_counted(PERF_CNT_PIPE_BUILT);
  VkPipeState s = state("screen_vert-vulkan1.0", "green_frag-vulkan1.0");
  GKey k = bw_key(s, {VK_FORMAT_R8G8B8A8_UNORM});
  VkPipeline p = create_graphics(&s, &k, layout_of(s), 0);
  ASSERT_NE(p, VK_NULL_HANDLE);
  vkDestroyPipeline(c_->device, p, nullptr);
  EXPECT_EQ(perf_counted(PERF_CNT_PIPE_BUILT), before + 1);
}

// Workers and prewarm threads build at once: the settings read once and the mesh list are made
// by whichever build comes first.
TEST_F(GraphicsBuild, ConcurrentBuildsOfGraphicsAndMeshPipelines) {
  setenv("KZV_PIPE_STALL", "ffff:1", 1);
  VkPipeState s = state("screen_vert-vulkan1.0", "alpha_ramp_frag-vulkan1.0");
  GKey k = bw_key(s, {VK_FORMAT_R8G8B8A8_UNORM});
  k.alpha_func = 5;
  Layout *l = layout_of(s);
  VkPipeState m;
  vk_pipe_state_defaults(&m);
  m.vs = keep(bw_shader("halves_mesh-vulkan1.2", R"({"stage":"mesh"})", 0x44));
  m.fs = keep(bw_shader("green_frag-vulkan1.0", R"({"stage":"ps"})", 0x55));
  GKey mk = bw_key(m, {VK_FORMAT_R8G8B8A8_UNORM});
  Layout *ml = layout_of(m);
  const bool mesh = c_->has_mesh;
  VkPipeline made[4][2] = {};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t)
    workers.emplace_back([&, t] {
      made[t][0] = create_graphics(&s, &k, l, 0);
      if (mesh) made[t][1] = create_graphics(&m, &mk, ml, 0);
    });
  for (auto &w : workers) w.join();
  for (auto &pair : made) {
    EXPECT_NE(pair[0], VK_NULL_HANDLE);
    EXPECT_EQ(pair[1] != VK_NULL_HANDLE, mesh);
    for (VkPipeline p : pair) vkDestroyPipeline(c_->device, p, nullptr);
  }
  const std::string out = log();
  EXPECT_EQ(out.find("KZV_PIPE_STALL: a build"), std::string::npos) << out;
}

// Stages built apart (two sets): the vertex shader gets the outputs its paired fragment shaders
// read, and the fragment shader's resources move to set 1.
TEST_F(GraphicsBuild, StagesBuiltApartGetTheUnionOfPairedInputs) {
  VkPipeState s = state("screen_vert-vulkan1.0", "reads_extra_frag-vulkan1.0");
  Bindings bv{}, bf{};
  ASSERT_EQ(add_stage(&bv, s.vs, 0), 1);
  ASSERT_EQ(add_stage(&bf, s.fs, 0), 1);
  plat_mutex_lock(&g_pipe.lock);
  Layout *l = layout_pair(&bv, &bf);
  plat_mutex_unlock(&g_pipe.lock);
  ASSERT_NE(l, nullptr);
  ASSERT_NE(l->set1, VK_NULL_HANDLE);
  GKey k = bw_key(s, {VK_FORMAT_R8G8B8A8_UNORM});
  k.indep = 1;
  VkPipeline p = create_graphics(&s, &k, l, 0);
  ASSERT_NE(p, VK_NULL_HANDLE);
  Pixels px = render(p, {VK_FORMAT_R8G8B8A8_UNORM}, [](VkCommandBuffer cb) { vkCmdDraw(cb, 3, 1, 0, 0); });
  vkDestroyPipeline(c_->device, p, nullptr);
  ASSERT_EQ(px.size(), 1u);
  EXPECT_EQ(at(px[0], 3, 3), 0xFFFF0000u);
}

}  // namespace
