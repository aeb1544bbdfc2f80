/*
 * Runs pipeline tests on a real Vulkan device and lets them read back what was drawn or computed.
 * SetUp starts the device with validation on, fixes parts of g_pipe and makes a command pool and
 * one mapped buffer. Tests build shaders, keys and layouts with the helpers here, then call render
 * or dispatch, which record through submit, wait for the queue and read the mapped buffer.
 * Standard error is captured throughout and gathered by log. TearDown restores the shared state
 * and fails the test if validation reported anything.
 */
#include "tests/pipe/build/build_world.h"

#include <cstdlib>
#include <cstring>

#include "gfx/vk/pipe/layout/vk_layout.h"
#include "gfx/vk/pipe/state/vk_pipe_state_int.h"
#include "gfx/vk/sync/vk_sync.h"
#include "tests/pipe/spirv/spirv_test_util.h"
#include "tests/pipe/store/store_world.h"

namespace {

// The registry's list on a device without the third extended dynamic state and without dynamic
// vertex input.
const VkDynamicState kFixtureDyn[] = {
    VK_DYNAMIC_STATE_VIEWPORT_WITH_COUNT,   VK_DYNAMIC_STATE_SCISSOR_WITH_COUNT,
    VK_DYNAMIC_STATE_DEPTH_BIAS,            VK_DYNAMIC_STATE_BLEND_CONSTANTS,
    VK_DYNAMIC_STATE_STENCIL_COMPARE_MASK,  VK_DYNAMIC_STATE_STENCIL_WRITE_MASK,
    VK_DYNAMIC_STATE_STENCIL_REFERENCE,     VK_DYNAMIC_STATE_CULL_MODE,
    VK_DYNAMIC_STATE_FRONT_FACE,            VK_DYNAMIC_STATE_PRIMITIVE_TOPOLOGY,
    VK_DYNAMIC_STATE_DEPTH_TEST_ENABLE,     VK_DYNAMIC_STATE_DEPTH_WRITE_ENABLE,
    VK_DYNAMIC_STATE_DEPTH_COMPARE_OP,      VK_DYNAMIC_STATE_STENCIL_TEST_ENABLE,
    VK_DYNAMIC_STATE_STENCIL_OP,            VK_DYNAMIC_STATE_DEPTH_BIAS_ENABLE,
    VK_DYNAMIC_STATE_RASTERIZER_DISCARD_ENABLE, VK_DYNAMIC_STATE_PRIMITIVE_RESTART_ENABLE,
    VK_DYNAMIC_STATE_VERTEX_INPUT_BINDING_STRIDE,
};
constexpr u32 kFixtureDynN = sizeof kFixtureDyn / sizeof kFixtureDyn[0];

// Shared by all uses of the host buffer. The first 16 KiB serve as vertex data for render and as
// storage for dispatch; the other 48 KiB must hold every target that render copies back.
constexpr VkDeviceSize kHostBytes = 64 * 1024;
constexpr VkDeviceSize kReadBack = 16 * 1024;  // read-back area offset in the host buffer

// Returns the first memory type that is allowed by bits and has all the wanted flags, or
// UINT32_MAX. With bits 0b110, where only type 2 has the flags, type 1 is passed over and 2
// returned. A want of 0 accepts any allowed type.
u32 find_memory(const VkCtx *c, u32 bits, VkMemoryPropertyFlags want) {
  for (u32 i = 0; i < c->mem_props.memoryTypeCount; i++)
    if ((bits & (1u << i)) && (c->mem_props.memoryTypes[i].propertyFlags & want) == want) return i;
  return UINT32_MAX;
}

// Destroys what the table still holds (the registry's shutdown empties it where it exists).
void table_clear(VkDevice d) {
  plat_mutex_lock(&g_pipe.lock);
  for (u32 b = 0; b < PIPE_BUCKETS; ++b) {
    for (Pipe *p = pipe_table[b]; p;) {
      // Read before the entry is freed, since the link lives inside it.
      Pipe *next = p->next;
      // An entry may hold no pipeline; its memory is released all the same.
      if (p->info.pipeline) vkDestroyPipeline(d, p->info.pipeline, nullptr);
      free(p->bindings);
      free(p);
      p = next;
    }
    // An empty bucket leaves the later vk_pipeline_shutdown nothing to free a second time.
    pipe_table[b] = nullptr;
  }
  plat_mutex_unlock(&g_pipe.lock);
}

void image_barrier(VkCommandBuffer cb, VkImage img, VkImageLayout from, VkImageLayout to, VkPipelineStageFlags2 src,
                   VkAccessFlags2 src_a, VkPipelineStageFlags2 dst, VkAccessFlags2 dst_a) {
  VkImageMemoryBarrier2 b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
  b.srcStageMask = src;
  b.srcAccessMask = src_a;
  b.dstStageMask = dst;
  b.dstAccessMask = dst_a;
  b.oldLayout = from;
  b.newLayout = to;
  // Both set to ignored: the image stays with the same queue family.
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = img;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  VkDependencyInfo dep{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  dep.imageMemoryBarrierCount = 1;
  dep.pImageMemoryBarriers = &b;
  vkCmdPipelineBarrier2(cb, &dep);
}

}  // namespace

// Fills the whole key with one byte, so 0x33 shows up as 3333333333333333 in logs and file names.
// A missing module is reported, but a shader is still returned, since a function with a result
// cannot use ASSERT. The shader must be released, which the fixture does for those in shaders_.
GfxShader *bw_shader(const std::string &name, const std::string &json, u8 key_byte) {
  Words w = spv_load(name);
  EXPECT_FALSE(w.empty()) << name;
  GfxShader *s = raw_shader(json, w);
  memset(s->key, key_byte, sizeof s->key);
  return s;
}

GKey bw_key(const VkPipeState &s, const std::vector<VkFormat> &targets) {
  GKey k;
  // Clears the padding as well, which an initialiser need not do, so equal keys are also equal
  // byte for byte.
  memset(&k, 0, sizeof k);
  k.vs = s.vs;
  k.fs = s.fs;
  k.n_color = (u8)targets.size();
  const u32 written = s.fs ? gfx_shader_outputs(s.fs, nullptr) : 0;
  for (size_t i = 0; i < targets.size(); ++i) {
    k.color[i] = (u32)targets[i];
    // Each target has four write bits, given only if the fragment shader writes that output: two
    // written targets give 0xFF, output 1 alone gives 0xF0. The shift stays within 32 bits for up
    // to eight targets.
    if ((written >> i) & 1) k.wmask |= 0xFu << (4 * i);
  }
  k.samples = 1;
  k.topo_class = 2;
  // True for a task shader too, since either can be the first stage. In a pipeline without a task
  // stage the mesh shader is already in vs.
  if (gfx_shader_mesh_kind(s.vs)) {
    k.meshp = 1;
    k.mesh = s.mesh;
  }
  return k;
}

// Stops at the first failed ASSERT. TearDown runs even then, which is why it checks c_ and each
// handle before use.
void PipeBuildTest::SetUp() {
  ::testing::internal::CaptureStderr();
  capturing_ = true;
  // Cleared so that settings of the surrounding environment cannot change a test's result.
  unsetenv("KZV_FS_SOLID");
  unsetenv("KZV_PIPE_STALL");
  unsetenv("KZV_SPEC_ISA");
  // The driver is used as the rules say: a device made without the validation layer is remade.
  const char *was = getenv("KZV_VK_VALIDATION");
  // Whether the variable was set is kept apart from its value, because unset and empty are
  // different states to return to. The value is copied, as the pointer from getenv may not survive
  // the setenv below.
  had_validation_ = was != nullptr;
  if (was) validation_was_ = was;
  setenv("KZV_VK_VALIDATION", "1", 1);
  if (vk_ctx() && !vk_ctx()->validation) vk_shutdown();
  ASSERT_EQ(vk_init(), 1);
  c_ = vk_ctx();
  ASSERT_EQ(c_->validation, 1);
  // The count TearDown compares with; errors from before this point are not charged to the test.
  errors_ = vk_validation_errors_total();
  ASSERT_EQ(ensure_init(), 1);
  layout_cfg_init();
  vk_pipe_hooks_reset();
  vk_pipe_build_hooks_reset();
  build_test_reset();
  g_pipe.device = c_->device;
  // Saved after ensure_init, so that these are the registry's own values and not ones it has yet
  // to fill in.
  memcpy(saved_dyn_, g_pipe.dyn, sizeof saved_dyn_);
  saved_n_dyn_ = g_pipe.n_dyn;
  saved_dyn_vi_ = g_pipe.dyn_vi;
  saved_pv_last_ = g_pipe.pv_last;
  saved_sg_ = g_pipe.sg32_stages;
  // A fixed list makes the expected states the same on every device, and render can set exactly
  // these.
  memcpy(g_pipe.dyn, kFixtureDyn, sizeof kFixtureDyn);
  g_pipe.n_dyn = kFixtureDynN;
  g_pipe.dyn_vi = 0;
  g_pipe.pv_last = 0;
  g_pipe.sg32_stages = 0;

  VkCommandPoolCreateInfo pi{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  pi.queueFamilyIndex = c_->gfx_family;
  ASSERT_EQ(vkCreateCommandPool(c_->device, &pi, nullptr, &pool_), VK_SUCCESS);
  VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bi.size = kHostBytes;
  bi.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_VERTEX_BUFFER_BIT |
             VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
  ASSERT_EQ(vkCreateBuffer(c_->device, &bi, nullptr, &host_), VK_SUCCESS);
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(c_->device, host_, &req);
  VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  ai.allocationSize = req.size;
  // Coherent memory lets the tests read and write through the mapping without flushing or
  // invalidating it.
  ai.memoryTypeIndex =
      find_memory(c_, req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  ASSERT_NE(ai.memoryTypeIndex, UINT32_MAX);
  ASSERT_EQ(vkAllocateMemory(c_->device, &ai, nullptr, &host_mem_), VK_SUCCESS);
  ASSERT_EQ(vkBindBufferMemory(c_->device, host_, host_mem_, 0), VK_SUCCESS);
  ASSERT_EQ(vkMapMemory(c_->device, host_mem_, 0, kHostBytes, 0, (void **)&host_map_), VK_SUCCESS);
  // The vertex area starts as zeros, so a draw that fetches vertices reads defined data.
  memset(host_map_, 0, kHostBytes);
}

void PipeBuildTest::TearDown() {
  if (c_) {
    // Nothing below may be destroyed while the device still uses it.
    vkDeviceWaitIdle(c_->device);
    table_clear(c_->device);
    // Freeing the memory also ends its mapping.
    if (host_mem_) vkFreeMemory(c_->device, host_mem_, nullptr);
    if (host_) vkDestroyBuffer(c_->device, host_, nullptr);
    if (pool_) vkDestroyCommandPool(c_->device, pool_, nullptr);
    // Put back before vk_pipeline_shutdown, so the registry closes down with its own values.
    memcpy(g_pipe.dyn, saved_dyn_, sizeof saved_dyn_);
    g_pipe.n_dyn = saved_n_dyn_;
    g_pipe.dyn_vi = saved_dyn_vi_;
    g_pipe.pv_last = saved_pv_last_;
    g_pipe.sg32_stages = saved_sg_;
    vk_pipeline_shutdown();
    layouts_destroy();
  }
  gfx_shader_test_reset();
  // Freed only after the pipeline table is emptied and the registry shut down.
  for (GfxShader *s : shaders_) shader_free(s);
  shaders_.clear();
  vk_pipe_build_hooks_reset();
  vk_pipe_hooks_reset();
  build_test_reset();
  unsetenv("KZV_FS_SOLID");
  unsetenv("KZV_PIPE_STALL");
  unsetenv("KZV_SPEC_ISA");
  if (had_validation_)
    setenv("KZV_VK_VALIDATION", validation_was_.c_str(), 1);
  else
    unsetenv("KZV_VK_VALIDATION");
  // Must be read while capturing is still on, as log ends the capture and starts a new one. What
  // the new capture holds is dropped just below.
  const std::string all = log();
  if (capturing_) {
    ::testing::internal::GetCapturedStderr();
    capturing_ = false;
  }
  if (c_) {
    // Compared before the shutdown. The captured text is searched as well, so a message fails the
    // test even if the count is unchanged.
    EXPECT_EQ(vk_validation_errors_total(), errors_);
    vk_shutdown();
  }
  EXPECT_EQ(all.find("vk validation"), std::string::npos) << all;
}

// Captured text can be read only by ending the capture, so this appends it to log_ and starts
// again. Each call therefore returns everything since SetUp, and calling it twice loses nothing.
std::string PipeBuildTest::log() {
  if (capturing_) {
    log_ += ::testing::internal::GetCapturedStderr();
    ::testing::internal::CaptureStderr();
  }
  std::string out = log_;
  return out;
}

// Adds the stages in pipeline order, each shifted past the bindings of those before it, and
// returns the layout for the combined set. The registry's lock is held across the whole sequence.
// If a stage cannot be added, the rest are skipped, the test is marked failed and null is
// returned.
Layout *PipeBuildTest::layout_of(const VkPipeState &s) {
  Bindings B{};
  plat_mutex_lock(&g_pipe.lock);
  Layout *l = nullptr;
  if (gfx_shader_mesh_kind(s.vs)) {
    int mesh_off = 0;
    // Task, mesh and fragment stages get offsets 0, mesh_off and fs_off. Without a task stage vs
    // is the mesh shader itself and s.mesh is null, so only two stages are added.
    const int fs_off = mesh_offsets(&s, &mesh_off);
    bool ok = add_stage(&B, s.vs, 0) && (!s.mesh || add_stage(&B, s.mesh, mesh_off)) &&
              (!s.fs || add_stage(&B, s.fs, fs_off));
    if (ok) l = layout_get(&B);
  } else {
    bool ok = add_stage(&B, s.vs, 0) && (!s.fs || add_stage(&B, s.fs, binding_span(s.vs) - 1));
    if (ok) l = layout_get(&B);
  }
  plat_mutex_unlock(&g_pipe.lock);
  EXPECT_NE(l, nullptr);
  return l;
}

// A single stage needs no offset. Returns null, with the test marked failed, if the stage cannot
// be added.
Layout *PipeBuildTest::compute_layout(GfxShader *cs) {
  Bindings B{};
  plat_mutex_lock(&g_pipe.lock);
  Layout *l = add_stage(&B, cs, 0) ? layout_get(&B) : nullptr;
  plat_mutex_unlock(&g_pipe.lock);
  EXPECT_NE(l, nullptr);
  return l;
}

// Records, submits and waits, so on return the work is done and its objects may be destroyed. rec
// runs before this returns, so callers may capture locals by reference.
void PipeBuildTest::submit(const std::function<void(VkCommandBuffer)> &rec) {
  VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  ai.commandPool = pool_;
  ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  ai.commandBufferCount = 1;
  VkCommandBuffer cb;
  ASSERT_EQ(vkAllocateCommandBuffers(c_->device, &ai, &cb), VK_SUCCESS);
  VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  ASSERT_EQ(vkBeginCommandBuffer(cb, &bi), VK_SUCCESS);
  rec(cb);
  ASSERT_EQ(vkEndCommandBuffer(cb), VK_SUCCESS);
  VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  si.commandBufferCount = 1;
  si.pCommandBuffers = &cb;
  // A queue must not be used from two threads at once. The lock is held through the wait, so no
  // other holder's work is mixed in.
  vk_queue_lock();
  EXPECT_EQ(vkQueueSubmit(c_->gfx_queue, 1, &si, VK_NULL_HANDLE), VK_SUCCESS);
  EXPECT_EQ(vkQueueWaitIdle(c_->gfx_queue), VK_SUCCESS);
  vk_queue_unlock();
  vkFreeCommandBuffers(c_->device, pool_, 1, &cb);
}

// Draws into fresh images, one for each target, and returns their pixels row by row. Targets need
// formats of 4 bytes per pixel, since the sizes and offsets below assume that. The pipeline
// remains the caller's.
Pixels PipeBuildTest::render(VkPipeline p, const std::vector<VkFormat> &targets,
                             const std::function<void(VkCommandBuffer)> &draw, bool mesh) {
  const size_t n = targets.size();
  std::vector<VkImage> img(n);
  std::vector<VkDeviceMemory> mem(n);
  std::vector<VkImageView> view(n);
  for (size_t i = 0; i < n; ++i) {
    VkImageCreateInfo ii{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    ii.imageType = VK_IMAGE_TYPE_2D;
    ii.format = targets[i];
    ii.extent = {BW_SIZE, BW_SIZE, 1};
    ii.mipLevels = ii.arrayLayers = 1;
    ii.samples = VK_SAMPLE_COUNT_1_BIT;
    ii.tiling = VK_IMAGE_TILING_OPTIMAL;
    ii.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    EXPECT_EQ(vkCreateImage(c_->device, &ii, nullptr, &img[i]), VK_SUCCESS);
    VkMemoryRequirements req;
    vkGetImageMemoryRequirements(c_->device, img[i], &req);
    VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    ai.allocationSize = req.size;
    ai.memoryTypeIndex = find_memory(c_, req.memoryTypeBits, 0);
    EXPECT_EQ(vkAllocateMemory(c_->device, &ai, nullptr, &mem[i]), VK_SUCCESS);
    EXPECT_EQ(vkBindImageMemory(c_->device, img[i], mem[i], 0), VK_SUCCESS);
    VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    vi.image = img[i];
    vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vi.format = targets[i];
    vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    EXPECT_EQ(vkCreateImageView(c_->device, &vi, nullptr, &view[i]), VK_SUCCESS);
  }
  // Cleared so that pixels of an earlier render cannot pass for new ones if the copy does not
  // happen.
  memset((u8 *)host_map_ + kReadBack, 0, n * BW_SIZE * BW_SIZE * 4);
  submit([&](VkCommandBuffer cb) {
    std::vector<VkRenderingAttachmentInfo> att(n);
    for (size_t i = 0; i < n; ++i) {
      // Leaving the undefined layout discards the contents, which is fine because the attachment
      // is cleared on load.
      image_barrier(cb, img[i], VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                    VK_PIPELINE_STAGE_2_NONE, 0, VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT,
                    VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT);
      // The clear value stays zero, so a pixel nobody draws reads back as 0.
      att[i] = {VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
      att[i].imageView = view[i];
      att[i].imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
      att[i].loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
      att[i].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    }
    VkRenderingInfo ri{VK_STRUCTURE_TYPE_RENDERING_INFO};
    ri.renderArea = {{0, 0}, {BW_SIZE, BW_SIZE}};
    ri.layerCount = 1;
    ri.colorAttachmentCount = (u32)n;
    ri.pColorAttachments = att.data();
    vkCmdBeginRendering(cb, &ri);
    vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p);
    VkViewport vp{0, 0, BW_SIZE, BW_SIZE, 0, 1};
    VkRect2D sc{{0, 0}, {BW_SIZE, BW_SIZE}};
    // The pipelines take every state of kFixtureDyn from the command buffer, so each must be set
    // before the draw. A state added to that list needs a call here too.
    vkCmdSetViewportWithCount(cb, 1, &vp);
    vkCmdSetScissorWithCount(cb, 1, &sc);
    vkCmdSetDepthBias(cb, 0, 0, 0);
    const float zero[4] = {};
    vkCmdSetBlendConstants(cb, zero);
    vkCmdSetStencilCompareMask(cb, VK_STENCIL_FACE_FRONT_AND_BACK, 0xFF);
    vkCmdSetStencilWriteMask(cb, VK_STENCIL_FACE_FRONT_AND_BACK, 0xFF);
    vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, 0);
    vkCmdSetCullMode(cb, VK_CULL_MODE_NONE);
    vkCmdSetFrontFace(cb, VK_FRONT_FACE_COUNTER_CLOCKWISE);
    vkCmdSetDepthTestEnable(cb, VK_FALSE);
    vkCmdSetDepthWriteEnable(cb, VK_FALSE);
    vkCmdSetDepthCompareOp(cb, VK_COMPARE_OP_ALWAYS);
    vkCmdSetStencilTestEnable(cb, VK_FALSE);
    vkCmdSetStencilOp(cb, VK_STENCIL_FACE_FRONT_AND_BACK, VK_STENCIL_OP_KEEP, VK_STENCIL_OP_KEEP, VK_STENCIL_OP_KEEP,
                      VK_COMPARE_OP_ALWAYS);
    vkCmdSetDepthBiasEnable(cb, VK_FALSE);
    vkCmdSetRasterizerDiscardEnable(cb, VK_FALSE);
    // Mesh pipelines are built without these three states, and validation refuses a draw that sets
    // them.
    if (!mesh) {
      vkCmdSetPrimitiveTopology(cb, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST);
      vkCmdSetPrimitiveRestartEnable(cb, VK_FALSE);
      const VkDeviceSize off = 0, size = 4096, stride = 8;
      // The stride is dynamic in the fixture's list, so it is given here: 4096 bytes at stride 8
      // make 512 vertices.
      vkCmdBindVertexBuffers2(cb, 0, 1, &host_, &off, &size, &stride);
    }
    draw(cb);
    vkCmdEndRendering(cb);
    for (size_t i = 0; i < n; ++i) {
      // The copy has to wait for the colour writes, and the image must be in the transfer layout
      // by then.
      image_barrier(cb, img[i], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                    VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT,
                    VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_READ_BIT);
      VkBufferImageCopy r{};
      // Images lie one after another: with two targets the second starts BW_SIZE * BW_SIZE * 4
      // bytes after the first.
      r.bufferOffset = kReadBack + i * BW_SIZE * BW_SIZE * 4;
      r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      r.imageExtent = {BW_SIZE, BW_SIZE, 1};
      vkCmdCopyImageToBuffer(cb, img[i], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, host_, 1, &r);
    }
    // Waiting for the queue does not by itself make the copied data visible to the host; this
    // barrier does.
    VkMemoryBarrier2 mb{VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
    mb.srcStageMask = VK_PIPELINE_STAGE_2_COPY_BIT;
    mb.srcAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
    mb.dstStageMask = VK_PIPELINE_STAGE_2_HOST_BIT;
    mb.dstAccessMask = VK_ACCESS_2_HOST_READ_BIT;
    VkDependencyInfo dep{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
    dep.memoryBarrierCount = 1;
    dep.pMemoryBarriers = &mb;
    vkCmdPipelineBarrier2(cb, &dep);
  });
  Pixels out(n);
  for (size_t i = 0; i < n; ++i) {
    // host_map_ points to 32-bit words, so the byte offset is divided by 4.
    const u32 *src = host_map_ + (kReadBack + i * BW_SIZE * BW_SIZE * 4) / 4;
    out[i].assign(src, src + BW_SIZE * BW_SIZE);
    vkDestroyImageView(c_->device, view[i], nullptr);
    vkDestroyImage(c_->device, img[i], nullptr);
    vkFreeMemory(c_->device, mem[i], nullptr);
  }
  return out;
}

// Runs one workgroup with the start of the host buffer at binding 1 and returns its first word. It
// returns 0 without running anything if there is no layout or pipeline.
u32 PipeBuildTest::dispatch(VkPipeline p, GfxShader *cs) {
  Layout *l = compute_layout(cs);
  if (!l || !p) return 0;
  // A marker: getting it back means the shader did not write the first word.
  host_map_[0] = 0xdeadbeef;
  VkDescriptorBufferInfo bi{host_, 0, 256};
  VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
  w.dstBinding = 1;
  w.descriptorCount = 1;
  w.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
  w.pBufferInfo = &bi;
  VkDescriptorPool dp = VK_NULL_HANDLE;
  VkDescriptorSet set = VK_NULL_HANDLE;
  // Only a layout without push descriptors needs a real set; otherwise the write is recorded
  // straight into the command buffer and dstSet is ignored.
  if (!l->push) {
    VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 4}, {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 4}};
    VkDescriptorPoolCreateInfo pi{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    pi.maxSets = 1;
    pi.poolSizeCount = 2;
    pi.pPoolSizes = sizes;
    EXPECT_EQ(vkCreateDescriptorPool(c_->device, &pi, nullptr, &dp), VK_SUCCESS);
    VkDescriptorSetAllocateInfo ai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    ai.descriptorPool = dp;
    ai.descriptorSetCount = 1;
    ai.pSetLayouts = &l->set;
    EXPECT_EQ(vkAllocateDescriptorSets(c_->device, &ai, &set), VK_SUCCESS);
    w.dstSet = set;
    vkUpdateDescriptorSets(c_->device, 1, &w, 0, nullptr);
  }
  auto push = (PFN_vkCmdPushDescriptorSetKHR)vkGetDeviceProcAddr(c_->device, "vkCmdPushDescriptorSetKHR");
  submit([&](VkCommandBuffer cb) {
    vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, p);
    if (l->push)
      push(cb, VK_PIPELINE_BIND_POINT_COMPUTE, l->layout, 0, 1, &w);
    else
      vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, l->layout, 0, 1, &set, 0, nullptr);
    vkCmdDispatch(cb, 1, 1, 1);
    // Makes the shader's writes visible to the host before the first word is read.
    VkMemoryBarrier2 mb{VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
    mb.srcStageMask = VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT;
    mb.srcAccessMask = VK_ACCESS_2_SHADER_WRITE_BIT;
    mb.dstStageMask = VK_PIPELINE_STAGE_2_HOST_BIT;
    mb.dstAccessMask = VK_ACCESS_2_HOST_READ_BIT;
    VkDependencyInfo dep{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
    dep.memoryBarrierCount = 1;
    dep.pMemoryBarriers = &mb;
    vkCmdPipelineBarrier2(cb, &dep);
  });
  // Destroying the pool frees its set as well. submit has already waited, so the set is no longer
  // in use.
  if (dp) vkDestroyDescriptorPool(c_->device, dp, nullptr);
  return host_map_[0];
}
