// The re-run of depth pre-pass draws on the software driver with validation: the capture
// pipelines and their cache, the set-up without transform feedback, and a quad of the test
// title moved between two frames whose velocity is read back.
#include <gtest/gtest.h>
#include <vk_mem_alloc.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gfx/qgx/host/gfx.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/exec/draw/draw_int.h"
#include "gfx/vk/pipe/state/vk_pipe_state.h"
#include "platform/plat_file.h"
#include "tests/present/fsr/fsr_world.h"
#include "tests/present/mv/mv_gpu.h"
#include "tests/present/mv/mv_world.h"

namespace {

constexpr u32 W = 64, H = 36;

// The test title's scene vertex shader: a position, a colour and texture coordinates in, the
// camera's view-projection (column-major) at set 0, binding 1.
std::vector<u32> scene_vs() {
  const std::string p = std::string(KZV_TITLE_SPIRV_DIR) + "/232a26b5c6b39039fc039fb638c8afe1e6a47aa1407f57853df2a387e6f3defe.spv";
  u64 n = 0;
  char *b = plat_file_read(p.c_str(), &n);
  // Sized in whole words, so trailing bytes that do not fill a word are dropped and the copy below
  // stays within both buffers.
  std::vector<u32> w(n / 4);
  if (b) memcpy(w.data(), b, w.size() * 4);
  free(b);
  return w;
}

// A vertex shader as the tests hand it to the capture: its words (empty: no SPIR-V).
struct Vs {
  std::vector<u32> words;
};
// Counts the requests for shader words, which lets a test tell a cache hit from a fresh look at
// the shader.
int spirv_asked;
// The capture treats the shader as an opaque pointer; here it is a Vs. An empty one gives null and
// a count of 0.
const u32 *vs_words(const void *vs, size_t *n) {
  spirv_asked++;
  const Vs *s = (const Vs *)vs;
  *n = s->words.size();
  return s->words.empty() ? nullptr : s->words.data();
}

// The dynamic state of the tests' pipelines, and one without dynamic vertex input.
const VkDynamicState kDyn[] = {VK_DYNAMIC_STATE_VIEWPORT_WITH_COUNT, VK_DYNAMIC_STATE_SCISSOR_WITH_COUNT,
                               VK_DYNAMIC_STATE_RASTERIZER_DISCARD_ENABLE, VK_DYNAMIC_STATE_VERTEX_INPUT_EXT};
void dyn_list(const VkDynamicState **d, u32 *n, int *pv) {
  *d = kDyn;
  *n = 4;
  *pv = 0;
}
// Drops the last entry by passing a shorter count, so the vertex input state must stay last in
// kDyn.
void dyn_list_no_vi(const VkDynamicState **d, u32 *n, int *pv) {
  *d = kDyn;
  *n = 3;
  *pv = 0;
}

using mvgpu::barrier;
using mvgpu::Buf;
using mvgpu::drop;
using mvgpu::half_to_float;
using mvgpu::host;

// The game pipeline's layouts: the camera's uniform buffer pushed at set 0, binding 1.
void game_layouts(VkDevice dev, VkDescriptorSetLayout *dsl_out, VkPipelineLayout *lay_out) {
  // ASSERT macros need a function returning void, so the handles go out through pointers. They
  // only leave this function, so callers have to check for a fatal failure themselves.
  VkDescriptorSetLayout &dsl = *dsl_out;
  VkPipelineLayout &lay = *lay_out;
  VkDescriptorSetLayoutBinding b{1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT, nullptr};
  VkDescriptorSetLayoutCreateInfo li{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  // The camera buffer is pushed straight into the command buffer, so no descriptor pool or set is
  // allocated for it.
  li.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
  li.bindingCount = 1;
  li.pBindings = &b;
  ASSERT_EQ(vkCreateDescriptorSetLayout(dev, &li, nullptr, &dsl), VK_SUCCESS);
  VkPipelineLayoutCreateInfo pl{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  pl.setLayoutCount = 1;
  pl.pSetLayouts = &dsl;
  ASSERT_EQ(vkCreatePipelineLayout(dev, &pl, nullptr, &lay), VK_SUCCESS);
}

class MvRerun : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KZV_VK_VALIDATION", "1", 1);
    // The total is taken before the device starts and compared as a difference, so errors from
    // earlier tests do not count here.
    errors_before = vk_validation_errors_total();
    ASSERT_EQ(vk_init(), 1);
    ASSERT_TRUE(vk_ctx()->has_transform_feedback);
    dev = vk_ctx()->device;
    w = new FsrWorld();
    mv_test_reset();
    mv_seams.resolves = [](u64 a, u64) { return a ? 1 : 0; };
    mv_seams.snap_bytes = [](u64, u64) -> void * { return nullptr; };
    mv_seams.present_idle = [] {};
    mv_seams.vs_spirv = vs_words;
    mv_seams.dyn_list = dyn_list;
    vk_mv_armed.store(1);
    spirv_asked = 0;
    ASSERT_NO_FATAL_FAILURE(game_layouts(dev, &dsl, &lay));
    scene.words = scene_vs();
    // A SPIR-V header is five words, so more than five means that there is at least one
    // instruction. An unread shader file stops the test here.
    ASSERT_GT(scene.words.size(), 5u);
  }
  // Handles are checked for null because SetUp may have stopped halfway and because some tests
  // never make a pipeline or a quad.
  void TearDown() override {
    mv_test_reset();
    drop_quad();
    if (game_pipe) vkDestroyPipeline(dev, game_pipe, nullptr);
    if (lay) vkDestroyPipelineLayout(dev, lay, nullptr);
    if (dsl) vkDestroyDescriptorSetLayout(dev, dsl, nullptr);
    delete w;
    vk_shutdown();
    unsetenv("KZV_VK_VALIDATION");
    // Read after vk_shutdown so that errors raised while the device is torn down count too.
    EXPECT_EQ(vk_validation_errors_total() - errors_before, 0);
  }
  // A depth-only pass of W x H with D32.
  VkMvView pass_view(VkCommandBuffer cb, u64 frame, VkImage depth) {
    VkMvView v{};
    v.cb = cb;
    v.frame = frame;
    v.depth = {depth, VK_FORMAT_D32_SFLOAT, W, H, 0, 0, 0};
    v.pass_depth = VK_FORMAT_D32_SFLOAT;
    v.pass_samples = 1;
    v.depth_write = 1;
    // Any non-zero address passes the resolves seam set in SetUp; zero would count as unresolved.
    v.vb0 = 0x7000;
    return v;
  }
  // The game's own pre-pass pipeline of the scene shader: depth test and writes, no colour.
  void make_game_pipe() {
    // The pipeline is built once per test and destroyed in TearDown, so a second call must not
    // replace the handle.
    if (game_pipe) return;
    VkShaderModuleCreateInfo mi{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    mi.codeSize = scene.words.size() * 4;
    mi.pCode = scene.words.data();
    VkShaderModule m = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateShaderModule(dev, &mi, nullptr, &m), VK_SUCCESS);
    VkPipelineShaderStageCreateInfo st{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    st.stage = VK_SHADER_STAGE_VERTEX_BIT;
    st.module = m;
    st.pName = "main";
    VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    // Both counts stay 0, as Vulkan requires when the viewports and scissors are set dynamically
    // together with their counts.
    VkPipelineViewportStateCreateInfo vp{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    VkPipelineRasterizationStateCreateInfo rs{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    rs.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo ms{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    VkPipelineDepthStencilStateCreateInfo ds{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
    ds.depthTestEnable = ds.depthWriteEnable = VK_TRUE;
    ds.depthCompareOp = VK_COMPARE_OP_LESS_OR_EQUAL;
    VkPipelineColorBlendStateCreateInfo cb{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    VkPipelineDynamicStateCreateInfo dy{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    // All four entries are dynamic, including the vertex input, which is why no vertex input state
    // is given. Whoever draws with this pipeline must set each of them first.
    dy.dynamicStateCount = 4;
    dy.pDynamicStates = kDyn;
    const VkFormat df = VK_FORMAT_D32_SFLOAT;
    // There is no render pass object, so the depth format is given here and must match the
    // attachment used by begin_prepass.
    VkPipelineRenderingCreateInfo ri{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
    ri.depthAttachmentFormat = df;
    VkGraphicsPipelineCreateInfo gi{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    gi.pNext = &ri;
    gi.stageCount = 1;
    gi.pStages = &st;
    gi.pInputAssemblyState = &ia;
    gi.pViewportState = &vp;
    gi.pRasterizationState = &rs;
    gi.pMultisampleState = &ms;
    gi.pDepthStencilState = &ds;
    gi.pColorBlendState = &cb;
    gi.pDynamicState = &dy;
    gi.layout = lay;
    ASSERT_EQ(vkCreateGraphicsPipelines(dev, VK_NULL_HANDLE, 1, &gi, nullptr, &game_pipe), VK_SUCCESS);
    // A finished pipeline no longer needs its shader module.
    vkDestroyShaderModule(dev, m, nullptr);
  }

  // The depth target and the quad of the scene shader: from -0.5 to 0.5 at depth 0.5, with
  // camera buffer k translating it by tx[k] in clip space.
  void make_quad(const float tx[2]) {
    // A failed ASSERT in make_game_pipe only returns from that function, hence the check that
    // follows.
    make_game_pipe();
    if (::testing::Test::HasFatalFailure()) return;
    VmaAllocator vma = vk_ctx()->vma;
    VkImageCreateInfo ii{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    ii.imageType = VK_IMAGE_TYPE_2D;
    ii.format = VK_FORMAT_D32_SFLOAT;
    ii.extent = {W, H, 1};
    ii.mipLevels = ii.arrayLayers = 1;
    ii.samples = VK_SAMPLE_COUNT_1_BIT;
    ii.tiling = VK_IMAGE_TILING_OPTIMAL;
    ii.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT |
               VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    VmaAllocationCreateInfo ai{};
    ai.usage = VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE;
    ASSERT_EQ(vmaCreateImage(vma, &ii, &ai, &depth, &depth_a, nullptr), VK_SUCCESS);
    VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vi.image = depth;
    vi.format = VK_FORMAT_D32_SFLOAT;
    vi.subresourceRange = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 1, 0, 1};
    ASSERT_EQ(vkCreateImageView(dev, &vi, nullptr, &depth_view), VK_SUCCESS);
    // A vertex is 9 floats, or 36 bytes: three for the position, four for the colour and two for
    // the texture coordinates. The stride and offsets in begin_prepass must agree with this.
    vb = host(4 * 36, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
    ib = host(6 * 4, VK_BUFFER_USAGE_INDEX_BUFFER_BIT);
    ub[0] = host(256, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
    ub[1] = host(256, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
    const float corner[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
    for (int i = 0; i < 4; i++) {
      float *p = (float *)vb.map + 9 * i;
      p[0] = corner[i][0], p[1] = corner[i][1], p[2] = 0.5f;
      for (int k = 3; k < 9; k++) p[k] = 1.0f;
    }
    // Two triangles share the diagonal from corner 0 to corner 2.
    const u32 idx[6] = {0, 1, 2, 0, 2, 3};
    memcpy(ib.map, idx, sizeof idx);
    for (int f = 0; f < 2; f++) {
      float *m = (float *)ub[f].map;
      // The shader reads 20 floats, or 80 bytes: a matrix and one vector of ones. The matrix is
      // the identity, with its x translation in element 12 because it is column-major. With tx =
      // 0.25 a corner at x = 0.5 lands at 0.75, and w stays 1.
      memset(m, 0, 80);
      m[0] = m[5] = m[10] = m[15] = 1.0f;
      m[12] = tx[f];
      for (int k = 16; k < 20; k++) m[k] = 1.0f;
    }
    // The mapped memory may not be host-coherent, so the writes are flushed before the GPU reads
    // them.
    for (Buf *b : {&vb, &ib, &ub[0], &ub[1]}) vmaFlushAllocation(vma, b->a, 0, VK_WHOLE_SIZE);
    // These are extension commands, so their addresses are asked from the device and belong to
    // that device only.
    set_vi = (PFN_vkCmdSetVertexInputEXT)vkGetDeviceProcAddr(dev, "vkCmdSetVertexInputEXT");
    push = (PFN_vkCmdPushDescriptorSetKHR)vkGetDeviceProcAddr(dev, "vkCmdPushDescriptorSetKHR");
    ASSERT_TRUE(set_vi && push);
  }
  // Camera buffer k for the scene shader.
  void camera(VkCommandBuffer cb, int k) {
    // Binds just the 80 bytes that make_quad fills, not the whole 256-byte buffer.
    VkDescriptorBufferInfo bi{ub[k].b, 0, 80};
    VkWriteDescriptorSet wr{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    wr.dstBinding = 1;
    wr.descriptorCount = 1;
    wr.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    wr.pBufferInfo = &bi;
    push(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, lay, 0, 1, &wr);
  }
  // The depth pre-pass begun (depth cleared to 1) with the game pipeline, its state, camera k and
  // the quad's vertices and indices bound.
  void begin_prepass(VkCommandBuffer cb, int k) {
    // The old contents may be discarded because the load operation clears the depth anyway.
    barrier(cb, depth, VK_IMAGE_ASPECT_DEPTH_BIT, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL);
    VkRenderingAttachmentInfo da{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    da.imageView = depth_view;
    da.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
    da.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    da.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    da.clearValue.depthStencil = {1.0f, 0};
    const VkRect2D sc{{0, 0}, {W, H}};
    // The game's convention: clip-space y up.
    const VkViewport vp{0.0f, (float)H, (float)W, -(float)H, 0.0f, 1.0f};
    VkRenderingInfo ri{VK_STRUCTURE_TYPE_RENDERING_INFO};
    ri.renderArea = sc;
    ri.layerCount = 1;
    ri.pDepthAttachment = &da;
    // The pass is left open on return, so the caller can add its draws and then has to end the
    // rendering.
    vkCmdBeginRendering(cb, &ri);
    vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, game_pipe);
    vkCmdSetViewportWithCount(cb, 1, &vp);
    vkCmdSetScissorWithCount(cb, 1, &sc);
    vkCmdSetRasterizerDiscardEnable(cb, VK_FALSE);
    VkVertexInputBindingDescription2EXT bd{VK_STRUCTURE_TYPE_VERTEX_INPUT_BINDING_DESCRIPTION_2_EXT};
    bd.stride = 36;
    bd.inputRate = VK_VERTEX_INPUT_RATE_VERTEX;
    bd.divisor = 1;
    VkVertexInputAttributeDescription2EXT at[3];
    const VkFormat fm[3] = {VK_FORMAT_R32G32B32_SFLOAT, VK_FORMAT_R32G32B32A32_SFLOAT, VK_FORMAT_R32G32_SFLOAT};
    // The colour starts after three floats (12 bytes) and the texture coordinates after four more
    // (28 bytes).
    const u32 off[3] = {0, 12, 28};
    for (u32 i = 0; i < 3; i++) {
      at[i] = {VK_STRUCTURE_TYPE_VERTEX_INPUT_ATTRIBUTE_DESCRIPTION_2_EXT};
      at[i].location = i;
      at[i].format = fm[i];
      at[i].offset = off[i];
    }
    set_vi(cb, 1, &bd, 3, at);
    camera(cb, k);
    const VkDeviceSize zero = 0;
    vkCmdBindVertexBuffers(cb, 0, 1, &vb.b, &zero);
    vkCmdBindIndexBuffer(cb, ib.b, 0, VK_INDEX_TYPE_UINT32);
  }
  // TearDown calls this for tests without a quad too, hence the null checks. The handles are
  // cleared so that a second call does not destroy them again.
  void drop_quad() {
    for (Buf *b : {&vb, &ib, &ub[0], &ub[1]}) drop(*b);
    if (depth_view) vkDestroyImageView(dev, depth_view, nullptr);
    if (depth) vmaDestroyImage(vk_ctx()->vma, depth, depth_a);
    depth_view = VK_NULL_HANDLE;
    depth = VK_NULL_HANDLE;
  }

  i64 errors_before = 0;
  VkDevice dev = VK_NULL_HANDLE;
  // Owned by the fixture and deleted before vk_shutdown. A test that deletes it early must set it
  // to null, since TearDown deletes it again.
  FsrWorld *w = nullptr;
  VkDescriptorSetLayout dsl = VK_NULL_HANDLE;
  VkPipelineLayout lay = VK_NULL_HANDLE;
  VkPipeline game_pipe = VK_NULL_HANDLE;
  Vs scene;
  VkImage depth = VK_NULL_HANDLE;
  VmaAllocation depth_a = nullptr;
  VkImageView depth_view = VK_NULL_HANDLE;
  Buf vb, ib, ub[2];
  PFN_vkCmdSetVertexInputEXT set_vi = nullptr;
  PFN_vkCmdPushDescriptorSetKHR push = nullptr;
};

TEST_F(MvRerun, CapturePipelineCache) {
  // No command buffer is given, since the test only asks for pipelines and records nothing.
  VkMvView v = pass_view(VK_NULL_HANDLE, 1, img(1));
  VkPipeline a = mv_capture_pipeline(&v, &scene, lay, 0);
  ASSERT_NE(a, VK_NULL_HANDLE);
  // The same view, shader, layout and flag must give the same handle, without a second entry or
  // another look at the shader's words.
  EXPECT_EQ(mv_capture_pipeline(&v, &scene, lay, 0), a);
  EXPECT_EQ(mv_capture_npipes(), 1);
  EXPECT_EQ(spirv_asked, 1);
  // Another depth convention is another pipeline.
  VkPipeline b = mv_capture_pipeline(&v, &scene, lay, 1);
  EXPECT_NE(b, VK_NULL_HANDLE);
  EXPECT_NE(b, a);
  EXPECT_EQ(mv_capture_npipes(), 2);

  // Shaders that cannot be captured: null, remembered, never looked at again.
  Vs none;                         // no SPIR-V
  // Only the five header words, so a shader without a single instruction.
  Vs header{std::vector<u32>(scene.words.begin(), scene.words.begin() + 5)};
  Vs no_position{scene.words};     // the Position built-in renamed
  // Walks the instructions after the five header words. The high half of an instruction's first
  // word is its length in words, and the low half is its opcode. Opcode 72 is OpMemberDecorate,
  // decoration 11 is BuiltIn and value 0 is Position; writing 1 turns it into PointSize, so no
  // output is marked as the position any more.
  for (size_t i = 5; i < no_position.words.size(); i += no_position.words[i] >> 16) {
    const u32 *x = &no_position.words[i];
    if ((x[0] & 0xFFFF) == 72 && x[3] == 11 && x[4] == 0) no_position.words[i + 4] = 1;
  }
  // The first request adds an entry and asks for the words once; the second must do neither, which
  // shows that the failure itself is cached.
  for (Vs *s : {&none, &header, &no_position}) {
    const int asked = spirv_asked, n = mv_capture_npipes();
    EXPECT_EQ(mv_capture_pipeline(&v, s, lay, 0), VK_NULL_HANDLE);
    EXPECT_EQ(mv_capture_npipes(), n + 1);
    EXPECT_EQ(spirv_asked, asked + 1);
    EXPECT_EQ(mv_capture_pipeline(&v, s, lay, 0), VK_NULL_HANDLE);
    EXPECT_EQ(mv_capture_npipes(), n + 1);
    EXPECT_EQ(spirv_asked, asked + 1);
  }
  // Without dynamic vertex input nothing is built (the shader is not even read).
  mv_seams.dyn_list = dyn_list_no_vi;
  // The same words as the usable scene shader at another address, so a null result can only come
  // from the missing dynamic state.
  Vs other{scene.words};
  int asked = spirv_asked;
  EXPECT_EQ(mv_capture_pipeline(&v, &other, lay, 0), VK_NULL_HANDLE);
  EXPECT_EQ(spirv_asked, asked);
  mv_seams.dyn_list = dyn_list;
  EXPECT_EQ(mv_capture_pipeline(&v, &other, lay, 0), VK_NULL_HANDLE);  // cached as null

  // The table holds 1024 combinations; the next one is refused without being built.
  std::vector<Vs> fill(1024 - (size_t)mv_capture_npipes());
  // These shaders are all equally empty, yet each must take an entry of its own, so the cache
  // tells shaders apart by pointer and not by content.
  for (Vs &s : fill) EXPECT_EQ(mv_capture_pipeline(&v, &s, lay, 0), VK_NULL_HANDLE);
  EXPECT_EQ(mv_capture_npipes(), 1024);
  Vs last{scene.words};
  asked = spirv_asked;
  EXPECT_EQ(mv_capture_pipeline(&v, &last, lay, 0), VK_NULL_HANDLE);
  // An unchanged count shows that the full table refuses the request before the shader is looked
  // at.
  EXPECT_EQ(spirv_asked, asked);
  EXPECT_EQ(mv_capture_npipes(), 1024);
  // What was built before is still found.
  EXPECT_EQ(mv_capture_pipeline(&v, &scene, lay, 0), a);
}

TEST_F(MvRerun, WithoutTransformFeedbackOffOnce) {
  mv_seams.has_xfb = [] { return 0; };
  CamBlock cam = CamBlock::basic(W, H);
  testing::internal::CaptureStderr();
  int got = 0;
  // Each frame gets a camera first, so the missing extension is what keeps the captures at zero.
  // Three frames give a repeated message the chance to show up.
  for (u64 f = 1; f <= 3; f++) {
    VkMvView cv = draw_view(&cam, f, W, H);
    vk_mv_draw(&cv);
    VkMvView v = pass_view(VK_NULL_HANDLE, f, img(1));
    VkMvDraw d{&scene, lay, 0, 0x1000, 6, 0, 1, 0, 1};
    got += vk_mv_capture(&v, &d);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(got, 0);
  const std::string line = "mv: no VK_EXT_transform_feedback: object motion off";
  const size_t at = err.find(line);
  ASSERT_NE(at, std::string::npos) << err;
  // The search starts again one character past the first match, so a second copy of the line would
  // be found.
  EXPECT_EQ(err.find(line, at + 1), std::string::npos) << err;
  EXPECT_EQ(err.find("object motion on"), std::string::npos);
  EXPECT_EQ(mv_capture_npipes(), 0);
}

TEST_F(MvRerun, MovedQuadVelocityEqualsItsDisplacement) {
  // Frame 1 has the quad 8 pixels to the left of where frame 2 has it (0.25 in clip space).
  const float tx[2] = {-0.25f, 0.0f};
  make_quad(tx);
  if (HasFatalFailure()) return;
  VmaAllocator vma = vk_ctx()->vma;
  VkImageCreateInfo ii{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ii.imageType = VK_IMAGE_TYPE_2D;
  ii.format = VK_FORMAT_R16G16B16A16_SFLOAT;
  ii.extent = {W, H, 1};
  ii.mipLevels = ii.arrayLayers = 1;
  ii.samples = VK_SAMPLE_COUNT_1_BIT;
  ii.tiling = VK_IMAGE_TILING_OPTIMAL;
  ii.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
  VmaAllocationCreateInfo ai{};
  ai.usage = VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE;
  VkImage vel = VK_NULL_HANDLE;
  VmaAllocation vel_a = nullptr;
  ASSERT_EQ(vmaCreateImage(vma, &ii, &ai, &vel, &vel_a, nullptr), VK_SUCCESS);
  VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
  vi.image = vel;
  vi.format = VK_FORMAT_R16G16B16A16_SFLOAT;
  vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  VkImageView vel_view = VK_NULL_HANDLE;
  ASSERT_EQ(vkCreateImageView(dev, &vi, nullptr, &vel_view), VK_SUCCESS);
  // Zeroed filter fields mean VK_FILTER_NEAREST, so depths of neighbouring texels are not blended
  // at the quad's edge.
  VkSamplerCreateInfo si{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  VkSampler nearest = VK_NULL_HANDLE;
  ASSERT_EQ(vkCreateSampler(dev, &si, nullptr, &nearest), VK_SUCCESS);

  CamBlock cam = CamBlock::basic(W, H);
  for (u64 f = 1; f <= 2; f++) {
    VkMvView cv = draw_view(&cam, f, W, H, depth);
    vk_mv_draw(&cv);
    // Starts at -1 so that a callback that never ran cannot be mistaken for a capture that
    // recorded nothing.
    int recorded = -1;
    w->submit([&](VkCommandBuffer cb) {
      // Frame 1 uses camera buffer 0 and frame 2 uses buffer 1, so the quad moves between the
      // frames while its vertices stay the same.
      begin_prepass(cb, (int)f - 1);
      vkCmdDrawIndexed(cb, 6, 1, 0, 0, 0);
      // The re-run, then the draw's own state back, as the replay does.
      VkMvView v = pass_view(cb, f, depth);
      VkMvDraw d{&scene, lay, 0, 0x1000, 6, 0, 1, 0, 1};
      recorded = vk_mv_capture(&v, &d);
      vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, game_pipe);
      vkCmdSetRasterizerDiscardEnable(cb, VK_FALSE);
      vkCmdEndRendering(cb);
    });
    EXPECT_EQ(recorded, 6) << "frame " << f;
  }

  Buf rb = host((u64)W * H * 8, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
  int ran = 0;
  w->submit([&](VkCommandBuffer cb) {
    // The depth and the captured vertices were written by earlier submissions, so this makes those
    // writes visible before the velocity pass reads them.
    VkMemoryBarrier mb{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    mb.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
    mb.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT;
    vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1, &mb, 0,
                         nullptr, 0, nullptr);
    barrier(cb, vel, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL);
    ran = mv_vel_pass(cb, push, nearest, 2, depth_view, vel_view, W, H, mv_f(cam.f, 224), mv_f(cam.f, 228));
    // The layout stays the same; the barrier is there so that the copy waits for the velocities to
    // be written.
    barrier(cb, vel, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL);
    VkBufferImageCopy r{};
    r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    r.imageExtent = {W, H, 1};
    vkCmdCopyImageToBuffer(cb, vel, VK_IMAGE_LAYOUT_GENERAL, rb.b, 1, &r);
  });
  EXPECT_EQ(ran, 1);
  // The GPU wrote this memory, so the host's view of it is refreshed before it is read.
  vmaInvalidateAllocation(vma, rb.a, 0, VK_WHOLE_SIZE);
  const u16 *px = (const u16 *)rb.map;
  // Frame 2's quad covers pixels 16..47 and rows 9..26; its edges are left out.
  int inside = 0, outside = 0;
  for (u32 y = 0; y < H; y++)
    for (u32 x = 0; x < W; x++) {
      // A pixel is four half floats, 8 bytes: the velocity in the first two, and in the last a
      // mark that is 1 where the quad was drawn.
      const u16 *p = px + 4 * ((size_t)y * W + x);
      const float vx = half_to_float(p[0]), vy = half_to_float(p[1]), mark = half_to_float(p[3]);
      if (x >= 17 && x <= 46 && y >= 10 && y <= 25) {
        inside++;
        // Clip space is 2 wide over 64 pixels, so a shift of 0.25 is 0.25 * 32 = 8 pixels. The
        // velocity is positive because the quad moved right from frame 1 to frame 2.
        EXPECT_NEAR(vx, 8.0f, 0.01f) << x << "," << y;
        EXPECT_NEAR(vy, 0.0f, 0.01f) << x << "," << y;
        EXPECT_EQ(mark, 1.0f) << x << "," << y;
      } else if (x < 15 || x > 48 || y < 8 || y > 27) {
        outside++;
        EXPECT_EQ(vx, 0.0f) << x << "," << y;
        EXPECT_EQ(vy, 0.0f) << x << "," << y;
        EXPECT_EQ(mark, 0.0f) << x << "," << y;
      }
    }
  // The inner area is 30 by 16, or 480 pixels. The outer one is 2304 less a block of 34 by 20, or
  // 1624. These limits keep the loop from passing without having compared anything.
  EXPECT_GT(inside, 400);
  EXPECT_GT(outside, 1000);

  drop(rb);
  vkDestroySampler(dev, nearest, nullptr);
  vkDestroyImageView(dev, vel_view, nullptr);
  vmaDestroyImage(vma, vel, vel_a);
}

}  // namespace

namespace {

// The resolve lambda below captures nothing, so it reaches the fixture's index buffer through this
// global.
VkBuffer g_index_buffer;
// Slots are reused every MV_SLOTS frames, so the caller should compare the copy's frame number
// with the one it asked for. The mutex is not taken here, hence the annotation.
MvSlot slot_of(u64 frame) NO_THREAD_SAFETY_ANALYSIS { return g_mv.slot[frame % MV_SLOTS]; }

// An indexed draw made by the replay's own op while the captures are armed: it is re-run into the
// frame's slot, and afterwards the draw's own pipeline and rasterisation are back, so that the next
// draw of the pass writes depth again.
TEST_F(MvRerun, ReplayDrawIsReRunAndItsStateComesBack) {
  // Camera 0 draws the quad in the middle, camera 1 eight pixels further right.
  const float tx[2] = {0.0f, 0.25f};
  make_quad(tx);
  if (HasFatalFailure()) return;
  vk_mv_install();
  g_index_buffer = ib.b;
  draw_seams.prepare = [](VkExec *, int, int, int, int) { return 1; };
  draw_seams.resolve = [](u64, u64 size, VkMemSpan *out) {
    *out = {};
    out->buffer = g_index_buffer;
    out->avail = size;
    out->cls = VK_MCLS_DEVICE;
    return 1;
  };
  VkExecFrame counters{};
  VkExecFrame *saved = vk_exec_frame_cur;
  // The executor's counters are redirected to a local variable, so the old pointer has to be put
  // back before the test returns.
  vk_exec_frame_cur = &counters;
  std::unique_ptr<VkExec> ex(new VkExec());
  // Everything not set below has to read as null or 0, since the draw op sees the whole structure.
  memset(ex.get(), 0, sizeof *ex);
  ex->depth.image = depth;
  ex->depth.format = VK_FORMAT_D32_SFLOAT;
  ex->depth.width = W;
  ex->depth.height = H;
  ex->pass_depth = VK_FORMAT_D32_SFLOAT;
  ex->pass_samples = 1;
  st_put(ex->pipe.ds, ds_st::dw, 1);
  ex->mv_vs = &scene;
  ex->mv_lay = lay;
  ex->mv_pipe = game_pipe;
  ex->vbuf[0].address = 0x7000;
  // The op's capture is expected under the number after the frame counter, so the camera must be
  // drawn for that same number.
  const u64 frame = __atomic_load_n(&gfx_counters.frames, __ATOMIC_RELAXED) + 1;
  CamBlock cam = CamBlock::basic(W, H);
  VkMvView cv = draw_view(&cam, frame, W, H, depth);
  vk_mv_draw(&cv);

  Buf rb = host((u64)W * H * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
  int grew = -1;
  w->submit([&](VkCommandBuffer cb) {
    ex->cb = cb;
    begin_prepass(cb, 0);
    const p_draw_idx p{4, 2, 6, 0, 0, 1, 0x1000};
    const int before = ex->recorded;
    vk_exec_op_draw(ex.get(), OP_DRAW_IDX, &p);
    grew = ex->recorded - before;
    // Only the camera changes here. The pipeline and the discard state are deliberately not set
    // again, so this draw writes depth only if the op has put them back.
    camera(cb, 1);
    vkCmdDrawIndexed(cb, 6, 1, 0, 0, 0);
    vkCmdEndRendering(cb);
    // No layout change, only a wait, so that the copy reads the depth after both draws have
    // written it.
    barrier(cb, depth, VK_IMAGE_ASPECT_DEPTH_BIT, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL);
    VkBufferImageCopy r{};
    r.imageSubresource = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 0, 1};
    r.imageExtent = {W, H, 1};
    vkCmdCopyImageToBuffer(cb, depth, VK_IMAGE_LAYOUT_GENERAL, rb.b, 1, &r);
  });
  // The global pointer and the seams are restored before the checks, because a failed ASSERT
  // returns at once and would leave a pointer to a dead local behind.
  vk_exec_frame_cur = saved;
  draw_seams = {};
  vk_hooks_reset();
  // The index binding and the draw, the six commands of the re-run, the pipeline and the
  // rasterisation state again.
  EXPECT_EQ(grew, 2 + 6 + 2);
  const MvSlot s = slot_of(frame);
  EXPECT_EQ(s.frame, frame);
  // Fatal on failure, since the next lines read the first capture.
  ASSERT_EQ(s.n, 1);
  EXPECT_EQ(s.caps[0].count, 6u);
  EXPECT_EQ(s.caps[0].first, 0u);
  vmaInvalidateAllocation(vk_ctx()->vma, rb.a, 0, VK_WHOLE_SIZE);
  const float *d = (const float *)rb.map;
  // On the middle row camera 0 covers pixels 16 to 47 and camera 1 covers 24 to 55. Pixel 20
  // therefore belongs to the first draw alone, 52 to the second alone, and 60 and 4 to neither,
  // where the cleared depth of 1 remains.
  const u32 y = H / 2;
  EXPECT_EQ(d[y * W + 20], 0.5f);  // the replay's draw
  EXPECT_EQ(d[y * W + 52], 0.5f);  // the draw after it, with the game pipeline bound again
  EXPECT_EQ(d[y * W + 60], 1.0f);
  EXPECT_EQ(d[y * W + 4], 1.0f);
  drop(rb);
}

}  // namespace

namespace {

// A re-run that only asks for the capture pipeline (no command buffer).
int pipeline_only(const VkMvView *v, const VkMvDraw *d, u32, u32) {
  // Returns 6, the command count of a real re-run, when there is a pipeline, and 0 when there is
  // none.
  return mv_capture_pipeline(v, d->vs, d->lay, d->minus_w) ? 6 : 0;
}

TEST_F(MvRerun, ObjectCaptureLineCountsPipelines) {
  mv_seams.xfb_record = pipeline_only;
  CamBlock cam = CamBlock::basic(W, H);
  VkMvView cv = draw_view(&cam, 1, W, H);
  vk_mv_draw(&cv);
  VkMvView v = pass_view(VK_NULL_HANDLE, 1, img(1));
  VkMvDraw d{&scene, lay, 0, 0x1000, 6, 0, 1, 0, 1};
  testing::internal::CaptureStderr();
  int captured = 0;
  // The output is read straight after the loop, so the summary line has to be written by one of
  // these calls. As the expected text names 600000 draws, the last call must be the one that
  // writes it.
  for (int i = 0; i < 600000; i++) captured += vk_mv_capture(&v, &d) ? 1 : 0;
  const std::string err = testing::internal::GetCapturedStderr();
  // A frame holds 2048 captures; the rest are counted as draws.
  EXPECT_EQ(captured, 2048);
  EXPECT_NE(err.find("mv: object capture: 2048 of 600000 pre-pass draws captured, 0 without a capture pipeline, "
                     "1 pipelines"),
            std::string::npos)
      << err;
}

TEST_F(MvRerun, DeviceEndTakesTheCapturesAlong) {
  mv_seams.xfb_record = pipeline_only;
  CamBlock cam = CamBlock::basic(W, H);
  // Draws the camera and then offers one draw for the same frame, so each call stands for one
  // complete frame.
  auto capture = [&](u64 f) {
    VkMvView cv = draw_view(&cam, f, W, H);
    vk_mv_draw(&cv);
    VkMvView v = pass_view(VK_NULL_HANDLE, f, img(1));
    VkMvDraw d{&scene, lay, 0, 0x1000, 6, 0, 1, 0, 1};
    return vk_mv_capture(&v, &d);
  };
  // Stays on across both devices, because the last check looks for one message from each of them.
  testing::internal::CaptureStderr();
  EXPECT_EQ(capture(1), 6);
  EXPECT_EQ(mv_capture_npipes(), 1);
  // The device goes (the test's own objects first) and a new one is made.
  delete w;
  w = nullptr;
  // The layouts belong to the old device and must go before it. Their handles are set to null so
  // that TearDown does not destroy them on another device if starting the new one fails.
  vkDestroyPipelineLayout(dev, lay, nullptr);
  vkDestroyDescriptorSetLayout(dev, dsl, nullptr);
  lay = VK_NULL_HANDLE;
  dsl = VK_NULL_HANDLE;
  vk_shutdown();
  // The test never clears the capture state itself, so an empty cache and an empty slot show that
  // shutting the device down did it.
  EXPECT_EQ(mv_capture_npipes(), 0);
  EXPECT_EQ(slot_of(1).n, 0);
  ASSERT_EQ(vk_init(), 1);
  // The fixture's handle still names the destroyed device, and both game_layouts and TearDown use
  // it.
  dev = vk_ctx()->device;
  w = new FsrWorld();
  ASSERT_NO_FATAL_FAILURE(game_layouts(dev, &dsl, &lay));
  // The set-up runs again on the new device and builds its own pipeline.
  EXPECT_EQ(capture(2), 6);
  EXPECT_EQ(mv_capture_npipes(), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string on = "mv: object motion on";
  // The message must appear twice, once for each device, so the second search starts just after
  // the first match.
  const size_t at = err.find(on);
  ASSERT_NE(at, std::string::npos) << err;
  EXPECT_NE(err.find(on, at + 1), std::string::npos) << err;
}

}  // namespace
