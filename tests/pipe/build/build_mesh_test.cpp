// Mesh pipelines: binding offsets of their stages, and task and mesh stages drawn on the
// software driver.
#include "gfx/vk/pipe/reg/vk_pipeline.h"
#include "gfx/vk/pipe/state/vk_pipe_state_int.h"
#include "tests/pipe/build/build_world.h"

namespace {

class MeshBuild : public PipeBuildTest {
 protected:
  // Puts the first stage in vs whichever kind it is: the mesh shader alone, or the task shader, in
  // which case the mesh shader moves to the mesh field. The key bytes differ (0x33, 0x22, 0x44),
  // so no two of these shaders share a key.
  VkPipeState state(bool task) {
    VkPipeState s;
    vk_pipe_state_defaults(&s);
    GfxShader *mesh = keep(bw_shader("halves_mesh-vulkan1.2", R"({"stage":"mesh"})", 0x33));
    s.fs = keep(bw_shader("green_frag-vulkan1.0", R"({"stage":"ps"})", 0x22));
    if (task) {
      s.vs = keep(bw_shader("two_groups_task-vulkan1.2", R"({"stage":"task"})", 0x44));
      s.mesh = mesh;
    } else {
      s.vs = mesh;
    }
    return s;
  }
};

struct OffsetCase {
  const char *vs;    // reflection of the first stage
  const char *mesh;  // of the mesh stage of a task pipeline, null without one
  // Expected results of mesh_offsets: mesh_off is what it stores through its pointer, fs_off what
  // it returns.
  int mesh_off, fs_off;
};

class MeshOffsets : public MeshBuild, public ::testing::WithParamInterface<OffsetCase> {};

TEST_P(MeshOffsets, FollowBindingSpans) {
  const OffsetCase &oc = GetParam();
  VkPipeState s;
  vk_pipe_state_defaults(&s);
  // Both stages load the same mesh module, even where the reflection says task; only the JSON
  // changes from case to case, and the expected offsets follow from it.
  s.vs = keep(bw_shader("halves_mesh-vulkan1.2", oc.vs, 1));
  s.mesh = oc.mesh ? keep(bw_shader("halves_mesh-vulkan1.2", oc.mesh, 2)) : nullptr;
  // Starting at -1 proves that the offset is written even when there is no separate mesh stage,
  // since those cases expect 0.
  int mesh_off = -1;
  EXPECT_EQ(mesh_offsets(&s, &mesh_off), oc.fs_off);
  EXPECT_EQ(mesh_off, oc.mesh_off);
}

// Each stage starts after the highest binding of the stages before it. In the third case the task
// stage uses binding 2, so the mesh stage starts at 2; the mesh stage uses binding 1, so the
// fragment stage starts at 2 + 1 = 3. A stage without bindings adds nothing, as the task stage of
// the last case shows.
INSTANTIATE_TEST_SUITE_P(
    Spans, MeshOffsets,
    ::testing::Values(OffsetCase{R"({"stage":"mesh"})", nullptr, 0, 0},
                      OffsetCase{R"({"stage":"mesh","cbufs":[{"binding":1,"slot":0},{"binding":2,"slot":1}]})", nullptr,
                                 0, 2},
                      OffsetCase{R"({"stage":"task","cbufs":[{"binding":2,"slot":0}]})",
                                 R"({"stage":"mesh","cbufs":[{"binding":1,"slot":0}]})", 2, 3},
                      OffsetCase{R"({"stage":"task"})", R"({"stage":"mesh","cbufs":[{"binding":3,"slot":0}]})", 0, 3}));

struct DrawCase {
  const char *name;
  bool task;
  u32 columns;  // bit x: column x is drawn
  // Each case expects a "first" message of its own, so the message has to come again for each test
  // even when both run in one process.
  const char *first_line;
};

class MeshDraw : public MeshBuild, public ::testing::WithParamInterface<DrawCase> {};

// One mesh workgroup draws the left half; the task stage starts two, which draw both halves.
TEST_P(MeshDraw, DrawsWhatItsStagesMake) {
  if (!c_->has_mesh) GTEST_SKIP() << "no task and mesh shaders on this device";
  const DrawCase &dc = GetParam();
  VkPipeState s = state(dc.task);
  GKey k = bw_key(s, {VK_FORMAT_R8G8B8A8_UNORM});
  // bw_key sets meshp only when the shader in vs is of a mesh kind, so this stops the test early
  // if the reflection was not understood.
  ASSERT_EQ(k.meshp, 1);
  // The test owns this pipeline and destroys it itself. That can follow render directly, because
  // render returns only after the queue is idle.
  VkPipeline p = create_graphics(&s, &k, layout_of(s), 0);
  ASSERT_NE(p, VK_NULL_HANDLE);
  // The draw command belongs to an extension, so its address is asked of the device instead of
  // being linked.
  auto draw_mesh = (PFN_vkCmdDrawMeshTasksEXT)vkGetDeviceProcAddr(c_->device, "vkCmdDrawMeshTasksEXT");
  ASSERT_NE(draw_mesh, nullptr);
  // One workgroup of the first stage is started: a mesh workgroup in the first case, a task
  // workgroup in the second. The last argument keeps render from recording topology, restart and
  // vertex buffers.
  Pixels px = render(
      p, {VK_FORMAT_R8G8B8A8_UNORM}, [&](VkCommandBuffer cb) { draw_mesh(cb, 1, 1, 1); }, true);
  vkDestroyPipeline(c_->device, p, nullptr);
  ASSERT_EQ(px.size(), 1u);
  // Rows are sampled in steps of 7, columns are all checked. 0xFF00FF00 is opaque green with red
  // in the lowest byte, and 0 is the clear colour. For column 5 the mask 0x0F gives (0x0F >> 5) &
  // 1 = 0, so it must stay clear, while 0xFF gives 1 and expects green.
  for (int y = 0; y < BW_SIZE; y += 7)
    for (int x = 0; x < BW_SIZE; ++x)
      EXPECT_EQ(px[0][(size_t)y * BW_SIZE + x], (dc.columns >> x) & 1 ? 0xFF00FF00u : 0u) << x << "," << y;
  EXPECT_NE(log().find(dc.first_line), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Stages, MeshDraw,
                         ::testing::Values(DrawCase{"mesh_only", false, 0x0F,
                                                    "vk_pipeline: first task/mesh pipeline built (mesh)"},
                                           DrawCase{"task_and_mesh", true, 0xFF,
                                                    "vk_pipeline: first task/mesh pipeline built (task + mesh)"}),
                         [](const auto &i) { return std::string(i.param.name); });

// The draw's dynamic state recorded for a mesh pipeline leaves out what such a pipeline does not
// have (topology, restart, vertex input): the validation layer refuses the draw otherwise.
TEST_F(MeshBuild, DynamicStateOfAMeshDrawIsValid) {
  if (!c_->has_mesh) GTEST_SKIP() << "no task and mesh shaders on this device";
  VkPipeState s = state(true);
  // These two settings matter only to pipelines with vertex input; they are given values so that
  // wrongly recording them would have something to record.
  s.prim = 5;
  s.prim_restart = 1;
  GKey k = bw_key(s, {VK_FORMAT_R8G8B8A8_UNORM});
  VkPipeline p = create_graphics(&s, &k, layout_of(s), 0);
  ASSERT_NE(p, VK_NULL_HANDLE);
  auto draw_mesh = (PFN_vkCmdDrawMeshTasksEXT)vkGetDeviceProcAddr(c_->device, "vkCmdDrawMeshTasksEXT");
  ASSERT_NE(draw_mesh, nullptr);
  // The fixture's pipelines have only the core dynamic states of its list.
  PipeGlobals &P = g_pipe;
  // The fixture's teardown does not put these six flags back, so the test does. No ASSERT may
  // stand between here and the restore below, or its early return would leave the flags cleared
  // for later tests.
  const int was[6] = {P.dyn_clamp, P.dyn_poly, P.dyn_a2c, P.dyn_blend_en, P.dyn_blend_eq, P.dyn_wmask};
  P.dyn_clamp = P.dyn_poly = P.dyn_a2c = P.dyn_blend_en = P.dyn_blend_eq = P.dyn_wmask = 0;
  // Counted after the pipeline is built, so the comparison covers the recording, the submission
  // and the destruction only.
  const i64 before = vk_validation_errors_total();
  Pixels px = render(
      p, {VK_FORMAT_R8G8B8A8_UNORM},
      [&](VkCommandBuffer cb) {
        vk_pipeline_set_dynamic(cb, &s);
        draw_mesh(cb, 1, 1, 1);
      },
      true);
  P.dyn_clamp = was[0];
  P.dyn_poly = was[1];
  P.dyn_a2c = was[2];
  P.dyn_blend_en = was[3];
  P.dyn_blend_eq = was[4];
  P.dyn_wmask = was[5];
  vkDestroyPipeline(c_->device, p, nullptr);
  EXPECT_EQ(vk_validation_errors_total(), before) << log();
  ASSERT_EQ(px.size(), 1u);
  // The top left pixel is in the half that the first mesh workgroup draws, so green shows that the
  // draw really took place.
  EXPECT_EQ(px[0][0], 0xFF00FF00u);
}

// What see_mesh notes of a create info. The values are copied because the structure and its arrays
// belong to the caller and need not outlive the call.
struct MeshSeen {
  int calls;
  VkPipelineCreateFlags flags;
  u32 stages[3];
  // The full count, even above 3, although stages keeps only the first three.
  u32 n_stages;
  bool vertex_states;
  std::vector<VkDynamicState> dyn;
};
// Global because the hook is a plain function pointer with no place for user data.
MeshSeen g_mesh_seen;

// Stands in for the driver's entry point: it notes the create info and fails, so no pipeline is
// made. The create info must carry a dynamic state structure, which is read without a check.
VkResult VKAPI_CALL see_mesh(VkDevice, VkPipelineCache, uint32_t, const VkGraphicsPipelineCreateInfo *ci,
                             const VkAllocationCallbacks *, VkPipeline *out) {
  MeshSeen &m = g_mesh_seen;
  m.calls++;
  m.flags = ci->flags;
  m.n_stages = ci->stageCount;
  for (u32 i = 0; i < ci->stageCount && i < 3; ++i) m.stages[i] = ci->pStages[i].stage;
  m.vertex_states = ci->pVertexInputState || ci->pInputAssemblyState;
  m.dyn.assign(ci->pDynamicState->pDynamicStates,
               ci->pDynamicState->pDynamicStates + ci->pDynamicState->dynamicStateCount);
  *out = VK_NULL_HANDLE;
  // This code is -13, the number expected in the log line of the test below.
  return VK_ERROR_UNKNOWN;
}

// Feedback loops never reach a mesh pipeline, nor do vertex input or assembly states.
TEST_F(MeshBuild, CreateInfoHasNoVertexStateNorFeedbackFlags) {
  // Unlike the tests that draw, this one does not skip on a device without mesh shaders, since
  // see_mesh answers in the driver's place.
  g_mesh_seen = MeshSeen{};
  vk_pipe_build_hooks.create_graphics = see_mesh;
  VkPipeState s = state(true);
  GKey k = bw_key(s, {VK_FORMAT_R8G8B8A8_UNORM});
  // bw_key leaves this field zero, so it is set by hand; the flags seen must still be 0.
  k.fbl = 3;
  EXPECT_EQ(create_graphics(&s, &k, layout_of(s), 0), VK_NULL_HANDLE);
  ASSERT_EQ(g_mesh_seen.calls, 1);
  EXPECT_EQ(g_mesh_seen.flags, 0u);
  ASSERT_EQ(g_mesh_seen.n_stages, 3u);
  EXPECT_EQ(g_mesh_seen.stages[0], (u32)VK_SHADER_STAGE_TASK_BIT_EXT);
  EXPECT_EQ(g_mesh_seen.stages[1], (u32)VK_SHADER_STAGE_MESH_BIT_EXT);
  EXPECT_EQ(g_mesh_seen.stages[2], (u32)VK_SHADER_STAGE_FRAGMENT_BIT);
  EXPECT_FALSE(g_mesh_seen.vertex_states);
  // The fixture's list has 19 states, so 16 must remain once topology, restart and stride are left
  // out.
  EXPECT_EQ(g_mesh_seen.dyn.size(), g_pipe.n_dyn - 3);  // the fixture's list has stride, not vertex input
  for (VkDynamicState d : g_mesh_seen.dyn) {
    EXPECT_NE(d, VK_DYNAMIC_STATE_PRIMITIVE_TOPOLOGY);
    EXPECT_NE(d, VK_DYNAMIC_STATE_PRIMITIVE_RESTART_ENABLE);
    EXPECT_NE(d, VK_DYNAMIC_STATE_VERTEX_INPUT_BINDING_STRIDE);
  }
  EXPECT_NE(log().find("vk_pipeline: mesh pipeline creation failed (-13)"), std::string::npos);
}

}  // namespace
