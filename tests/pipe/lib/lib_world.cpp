/*
 * Sets up a small Vulkan scene for tests of pipeline libraries, renders with a given pipeline and
 * reads the pixels back. init brings up the device and the registry, loads the shaders and makes
 * the layouts and the key; fini undoes this in an order that leaves the device for last. draw and
 * whole work on that scene, so that a linked pipeline can be compared with one built in a single
 * call. The fixture captures stderr around each test and fails it on validation errors. The
 * counters are shared through g_pipe and g_libq, and the functions here that touch them take the
 * registry lock themselves.
 */
#include "tests/pipe/lib/lib_world.h"

#include <cstring>

#include "gfx/vk/device/vk_caps.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/pipe/spirv/spirv_patch.h"
#include "gfx/vk/pipe/store/gfx_shader_int.h"
#include "tests/pipe/store/store_world.h"

namespace {

// The dynamic states of every graphics pipeline when nothing of the extended state 3 is
// dynamic; lib_scene_record sets each of them.
const VkDynamicState lib_scene_dyn[] = {
    VK_DYNAMIC_STATE_VIEWPORT_WITH_COUNT, VK_DYNAMIC_STATE_SCISSOR_WITH_COUNT, VK_DYNAMIC_STATE_DEPTH_BIAS,
    VK_DYNAMIC_STATE_BLEND_CONSTANTS, VK_DYNAMIC_STATE_STENCIL_COMPARE_MASK, VK_DYNAMIC_STATE_STENCIL_WRITE_MASK,
    VK_DYNAMIC_STATE_STENCIL_REFERENCE, VK_DYNAMIC_STATE_CULL_MODE, VK_DYNAMIC_STATE_FRONT_FACE,
    VK_DYNAMIC_STATE_PRIMITIVE_TOPOLOGY, VK_DYNAMIC_STATE_DEPTH_TEST_ENABLE, VK_DYNAMIC_STATE_DEPTH_WRITE_ENABLE,
    VK_DYNAMIC_STATE_DEPTH_COMPARE_OP, VK_DYNAMIC_STATE_STENCIL_TEST_ENABLE, VK_DYNAMIC_STATE_STENCIL_OP,
    VK_DYNAMIC_STATE_DEPTH_BIAS_ENABLE, VK_DYNAMIC_STATE_RASTERIZER_DISCARD_ENABLE,
    VK_DYNAMIC_STATE_PRIMITIVE_RESTART_ENABLE, VK_DYNAMIC_STATE_VERTEX_INPUT_BINDING_STRIDE};

// Loads a compiled module from the test directory and gives it a recognisable key instead of one
// derived from its content.
GfxShader *lib_scene_shader(const char *name, const char *json, u8 tag) {
  std::string bytes = file_text(std::string(KZV_LIB_MODULES) + "/" + name + ".spv");
  // SPIR-V is a stream of 32-bit words; the division drops a trailing partial word, and the copy
  // below is cut to match.
  std::vector<u32> words(bytes.size() / 4);
  memcpy(words.data(), bytes.data(), words.size() * 4);
  GfxShader *s = raw_shader(json, words);
  // Tag 0x10 gives 0x10 to 0x2f and tag 0xA0 gives 0xa0 to 0xbf, so the two shaders have no key
  // byte in common and are easy to find in a log.
  for (int i = 0; i < 32; i++) s->key[i] = (u8)(tag + i);
  return s;
}

// Returns the first memory type that the resource allows and that has all wanted properties. With
// bits 0b110 and want 0 that is type 1. UINT32_MAX means that none fits.
u32 lib_scene_type(VkCtx *c, u32 bits, VkMemoryPropertyFlags want) {
  for (u32 i = 0; i < c->mem_props.memoryTypeCount; i++)
    if ((bits & (1u << i)) && (c->mem_props.memoryTypes[i].propertyFlags & want) == want) return i;
  return UINT32_MAX;
}

// Sets every state of the registry's dynamic list: nothing culled, tested or blended.
void lib_scene_record(VkCommandBuffer cb, VkBuffer any) {
  // Covers the whole 16 by 16 target; a change of the target size has to be made here and in draw.
  const VkViewport vp{0, 0, 16, 16, 0, 1};
  const VkRect2D sc{{0, 0}, {16, 16}};
  const float bc[4] = {0, 0, 0, 0};
  const VkBool32 off = VK_FALSE;
  // One times the source plus zero times the target: the equation gives back the shader's colour.
  const VkColorBlendEquationEXT eq{VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD,
                                   VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD};
  const VkColorComponentFlags all = 0xF;
  const VkStencilFaceFlags both = VK_STENCIL_FACE_FRONT_AND_BACK;
  const VkDeviceSize zero = 0, stride = 16;
  // Goes through the registry's list, not the local array, so only states that the pipelines
  // declare dynamic are set. A state added to the list needs a case here, because a draw must not
  // leave a dynamic state unset.
  for (u32 i = 0; i < g_pipe.n_dyn; i++) {
    switch (g_pipe.dyn[i]) {
      case VK_DYNAMIC_STATE_VIEWPORT_WITH_COUNT: vkCmdSetViewportWithCount(cb, 1, &vp); break;
      case VK_DYNAMIC_STATE_SCISSOR_WITH_COUNT: vkCmdSetScissorWithCount(cb, 1, &sc); break;
      case VK_DYNAMIC_STATE_DEPTH_BIAS: vkCmdSetDepthBias(cb, 0, 0, 0); break;
      case VK_DYNAMIC_STATE_BLEND_CONSTANTS: vkCmdSetBlendConstants(cb, bc); break;
      case VK_DYNAMIC_STATE_STENCIL_COMPARE_MASK: vkCmdSetStencilCompareMask(cb, both, 0xFF); break;
      case VK_DYNAMIC_STATE_STENCIL_WRITE_MASK: vkCmdSetStencilWriteMask(cb, both, 0xFF); break;
      case VK_DYNAMIC_STATE_STENCIL_REFERENCE: vkCmdSetStencilReference(cb, both, 0); break;
      case VK_DYNAMIC_STATE_CULL_MODE: vkCmdSetCullMode(cb, VK_CULL_MODE_NONE); break;
      case VK_DYNAMIC_STATE_FRONT_FACE: vkCmdSetFrontFace(cb, VK_FRONT_FACE_COUNTER_CLOCKWISE); break;
      case VK_DYNAMIC_STATE_PRIMITIVE_TOPOLOGY: vkCmdSetPrimitiveTopology(cb, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST); break;
      case VK_DYNAMIC_STATE_DEPTH_TEST_ENABLE: vkCmdSetDepthTestEnable(cb, off); break;
      case VK_DYNAMIC_STATE_DEPTH_WRITE_ENABLE: vkCmdSetDepthWriteEnable(cb, off); break;
      case VK_DYNAMIC_STATE_DEPTH_COMPARE_OP: vkCmdSetDepthCompareOp(cb, VK_COMPARE_OP_ALWAYS); break;
      case VK_DYNAMIC_STATE_STENCIL_TEST_ENABLE: vkCmdSetStencilTestEnable(cb, off); break;
      case VK_DYNAMIC_STATE_STENCIL_OP:
        vkCmdSetStencilOp(cb, both, VK_STENCIL_OP_KEEP, VK_STENCIL_OP_KEEP, VK_STENCIL_OP_KEEP, VK_COMPARE_OP_ALWAYS);
        break;
      case VK_DYNAMIC_STATE_DEPTH_BIAS_ENABLE: vkCmdSetDepthBiasEnable(cb, off); break;
      case VK_DYNAMIC_STATE_RASTERIZER_DISCARD_ENABLE: vkCmdSetRasterizerDiscardEnable(cb, off); break;
      case VK_DYNAMIC_STATE_PRIMITIVE_RESTART_ENABLE: vkCmdSetPrimitiveRestartEnable(cb, off); break;
      // No bindings and no attributes, which suits a vertex shader that reads no vertex buffer.
      // The extension commands go through the pointers kept in g_pipe.
      case VK_DYNAMIC_STATE_VERTEX_INPUT_EXT: g_pipe.set_vi(cb, 0, nullptr, 0, nullptr); break;
      case VK_DYNAMIC_STATE_DEPTH_CLAMP_ENABLE_EXT: g_pipe.set_clamp(cb, off); break;
      case VK_DYNAMIC_STATE_POLYGON_MODE_EXT: g_pipe.set_poly(cb, VK_POLYGON_MODE_FILL); break;
      case VK_DYNAMIC_STATE_COLOR_BLEND_ENABLE_EXT: g_pipe.set_blend_en(cb, 0, 1, &off); break;
      case VK_DYNAMIC_STATE_COLOR_BLEND_EQUATION_EXT: g_pipe.set_blend_eq(cb, 0, 1, &eq); break;
      case VK_DYNAMIC_STATE_COLOR_WRITE_MASK_EXT: g_pipe.set_wmask(cb, 0, 1, &all); break;
      case VK_DYNAMIC_STATE_ALPHA_TO_COVERAGE_ENABLE_EXT: g_pipe.set_a2c(cb, off); break;
      case VK_DYNAMIC_STATE_VERTEX_INPUT_BINDING_STRIDE:
        // The triangle reads no vertex buffer, but strides must be given.
        vkCmdBindVertexBuffers2(cb, 0, 1, &any, &zero, nullptr, &stride);
        break;
      default: break;
    }
  }
}

}  // namespace

// Fills the draw state that lib_keys later reads together with the key. Without a fragment shader
// fs stays null, and that still counts as success.
bool LibScene::load(bool with_fs) {
  vs = lib_scene_shader("corners.vert", "{\"stage\":\"vs\"}", 0x10);
  if (with_fs) fs = lib_scene_shader("shade.frag", "{\"stage\":\"ps\"}", 0xA0);
  vk_pipe_state_defaults(&s);
  s.vs = vs;
  s.fs = fs;
  s.color_fmt[0] = 37;  // RGBA8
  return vs && (fs || !with_fs);
}

// Checks each pointer, so it also works after a load that got only one shader, and clears both so
// that a second call does nothing.
void LibScene::unload() {
  if (vs) shader_free(vs);
  if (fs) shader_free(fs);
  vs = fs = nullptr;
}

// Each step needs the ones before it: the device, then the registry fields, then the shaders, then
// the layouts made from their bindings. Returns false when the device lacks graphics pipeline
// libraries or a step fails.
bool LibScene::init(bool with_fs) {
  // Has to come before vk_init, because Vulkan layers are chosen when the instance is created.
  setenv("KZV_VK_VALIDATION", "1", 1);
  if (vk_init() != 1 || !vk_caps.gpl) return false;
  ensure_init();
  layout_cfg_init();
  // The starting value for the check in TearDown, taken before the scene creates anything of its
  // own.
  errors = vk_validation_errors_total();
  g_pipe.device = vk_ctx()->device;
  // Replaces whatever list the registry held, so the tests do not depend on which dynamic states
  // the device offers.
  memcpy(g_pipe.dyn, lib_scene_dyn, sizeof lib_scene_dyn);
  g_pipe.n_dyn = sizeof lib_scene_dyn / sizeof lib_scene_dyn[0];
  g_pipe.dyn_vi = 0;
  g_pipe.indep = g_pipe.gpl = 1;
  lib_test_forget();
  lib_counts_zero();
  if (!load(with_fs)) return false;
  Bindings bv{}, bf{}, one{};
  // Each stage of the pair gets its own binding list, so both start at offset 0. Without a
  // fragment shader its list stays empty and the pair is made all the same.
  if (!add_stage(&bv, vs, 0) || (fs && !add_stage(&bf, fs, 0)) || !add_stage(&one, vs, 0)) return false;
  // Both layout lookups run under the registry lock.
  plat_mutex_lock(&g_pipe.lock);
  pair = layout_pair(&bv, &bf);
  // A layout with one set, made from the vertex bindings alone; tests use it as the case that
  // cannot be split into halves.
  single = layout_get(&one);
  plat_mutex_unlock(&g_pipe.lock);
  // Clears the padding as well, because keys are hashed and compared as raw bytes.
  memset(&k, 0, sizeof k);
  k.vs = vs;
  k.fs = fs;
  // Must agree with the image in draw and the rendering format in whole, or the pipelines would
  // not fit the target.
  k.color[0] = VK_FORMAT_R8G8B8A8_UNORM;
  k.n_color = 1;
  k.samples = 1;
  k.topo_class = 2;
  // All four channels are written. Tests narrow this to 0x7 or 0x3 to get a different output
  // library.
  k.wmask = 0xF;
  k.indep = 1;
  return pair && single;
}

// Pipelines go first, then the libraries, the layouts and the shaders, and the device last.
// Objects still alive at that point are reported by the validation layer.
void LibScene::fini() {
  for (VkPipeline p : linked) vkDestroyPipeline(vk_ctx()->device, p, nullptr);
  linked.clear();
  plat_mutex_lock(&g_pipe.lock);
  libs_destroy();
  // Released before the next call, which takes the same lock.
  plat_mutex_unlock(&g_pipe.lock);
  lib_counts_zero();
  layouts_destroy();
  unload();
  vk_pipeline_shutdown();
  vk_shutdown();
  unsetenv("KZV_VK_VALIDATION");
}

// Gives the library keys of the unchanged scene; a test with a modified key calls lib_keys itself.
void LibScene::keys(ViKey *v, PrKey *pk, FsKey *fk, FoKey *ok) const { lib_keys(&s, &k, v, pk, fk, ok); }

// Renders one triangle into a new 16 by 16 image, copies the image into a host-visible buffer and
// returns the pixels row by row. All objects are made and destroyed within the call, so pictures
// from two pipelines cannot influence each other.
std::vector<u32> LibScene::draw(VkPipeline p) {
  VkCtx *c = vk_ctx();
  VkDevice d = c->device;
  std::vector<u32> out;
  VkImageCreateInfo ii{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ii.imageType = VK_IMAGE_TYPE_2D;
  ii.format = VK_FORMAT_R8G8B8A8_UNORM;
  ii.extent = {16, 16, 1};
  ii.mipLevels = ii.arrayLayers = 1;
  ii.samples = VK_SAMPLE_COUNT_1_BIT;
  ii.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  VkImage img;
  // An empty result tells the caller that nothing was drawn; the test checks for 256 pixels.
  if (vkCreateImage(d, &ii, nullptr, &img) != VK_SUCCESS) return out;
  VkMemoryRequirements req;
  vkGetImageMemoryRequirements(d, img, &req);
  VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  ai.allocationSize = req.size;
  // No property is asked for, since the image is never mapped.
  ai.memoryTypeIndex = lib_scene_type(c, req.memoryTypeBits, 0);
  VkDeviceMemory img_mem, buf_mem;
  vkAllocateMemory(d, &ai, nullptr, &img_mem);
  vkBindImageMemory(d, img, img_mem, 0);
  VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  vi.image = img;
  vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
  vi.format = ii.format;
  vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  VkImageView view;
  vkCreateImageView(d, &vi, nullptr, &view);
  VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bi.size = 16 * 16 * 4;
  // The readback buffer doubles as the vertex buffer that lib_scene_record binds to set a stride,
  // hence the second usage flag.
  bi.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
  VkBuffer buf;
  vkCreateBuffer(d, &bi, nullptr, &buf);
  vkGetBufferMemoryRequirements(d, buf, &req);
  // The allocation struct is used again, so both the size and the memory type must be replaced for
  // the buffer.
  ai.allocationSize = req.size;
  ai.memoryTypeIndex = lib_scene_type(c, req.memoryTypeBits,
                                      VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  vkAllocateMemory(d, &ai, nullptr, &buf_mem);
  // Host-coherent memory was asked for, so the mapped pixels can be read without an explicit
  // invalidate.
  vkBindBufferMemory(d, buf, buf_mem, 0);

  VkCommandPoolCreateInfo pi{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  pi.queueFamilyIndex = c->gfx_family;
  VkCommandPool pool;
  vkCreateCommandPool(d, &pi, nullptr, &pool);
  VkCommandBufferAllocateInfo ci{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  ci.commandPool = pool;
  ci.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  ci.commandBufferCount = 1;
  VkCommandBuffer cb;
  vkAllocateCommandBuffers(d, &ci, &cb);
  VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(cb, &begin);
  VkImageMemoryBarrier2 ib{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
  ib.srcStageMask = VK_PIPELINE_STAGE_2_NONE;
  ib.dstStageMask = VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT;
  ib.dstAccessMask = VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT;
  // The old content may be dropped, because the attachment is cleared when rendering begins.
  ib.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  ib.newLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  ib.srcQueueFamilyIndex = ib.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  ib.image = img;
  ib.subresourceRange = vi.subresourceRange;
  VkDependencyInfo dep{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  dep.imageMemoryBarrierCount = 1;
  dep.pImageMemoryBarriers = &ib;
  vkCmdPipelineBarrier2(cb, &dep);
  VkRenderingAttachmentInfo att{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  att.imageView = view;
  att.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  // The clear value is left at zero, so pixels the triangle misses read back as 0. The coverage
  // count in the tests depends on it.
  att.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  att.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  VkRenderingInfo ri{VK_STRUCTURE_TYPE_RENDERING_INFO};
  ri.renderArea = {{0, 0}, {16, 16}};
  ri.layerCount = 1;
  ri.colorAttachmentCount = 1;
  ri.pColorAttachments = &att;
  // Dynamic rendering, with no render pass object; the pipelines must therefore be made for
  // attachment formats.
  vkCmdBeginRendering(cb, &ri);
  vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p);
  lib_scene_record(cb, buf);
  // Three vertices and no descriptor sets, so the scene's shaders must not use any resource.
  vkCmdDraw(cb, 3, 1, 0, 0);
  vkCmdEndRendering(cb);
  // The same barrier struct is changed in place, and dep still points to it. The second barrier
  // makes the colour writes visible to the copy and moves the image to the layout the copy needs.
  ib.srcStageMask = VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT;
  ib.srcAccessMask = VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT;
  ib.dstStageMask = VK_PIPELINE_STAGE_2_COPY_BIT;
  ib.dstAccessMask = VK_ACCESS_2_TRANSFER_READ_BIT;
  ib.oldLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  ib.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  vkCmdPipelineBarrier2(cb, &dep);
  // Row length and image height stay 0, which means tightly packed: pixel (x, y) is at y * 16 + x,
  // so column 12 of row 3 is index 60.
  VkBufferImageCopy region{};
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = {16, 16, 1};
  vkCmdCopyImageToBuffer(cb, img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buf, 1, &region);
  vkEndCommandBuffer(cb);
  VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  si.commandBufferCount = 1;
  si.pCommandBuffers = &cb;
  vkQueueSubmit(c->gfx_queue, 1, &si, VK_NULL_HANDLE);
  // The copy must be finished before the buffer is read, and the command pool may not be destroyed
  // while its buffer is still running.
  vkQueueWaitIdle(c->gfx_queue);
  u32 *map = nullptr;
  vkMapMemory(d, buf_mem, 0, 16 * 16 * 4, 0, (void **)&map);
  // Copies the pixels out, since the mapping ends on the next line.
  out.assign(map, map + 16 * 16);
  vkUnmapMemory(d, buf_mem);
  // Frees the command buffer along with the pool.
  vkDestroyCommandPool(d, pool, nullptr);
  vkDestroyBuffer(d, buf, nullptr);
  vkFreeMemory(d, buf_mem, nullptr);
  // The view goes before its image, and the memory only after the image bound to it.
  vkDestroyImageView(d, view, nullptr);
  vkDestroyImage(d, img, nullptr);
  vkFreeMemory(d, img_mem, nullptr);
  return out;
}

// Builds the reference pipeline directly through Vulkan, past the registry and its libraries. It
// needs a scene with a fragment shader, and the caller destroys the result.
VkPipeline LibScene::whole() {
  VkDevice d = vk_ctx()->device;
  size_t nv = 0, nf = 0;
  const u32 *wv = gfx_shader_spirv(vs, &nv);
  const u32 *wf = gfx_shader_spirv(fs, &nf);
  // The pair's layout has the fragment bindings in set 1, so the module is rewritten to match. The
  // rewritten copy has as many words as the original and belongs to this function.
  u32 *moved = spirv_set(wf, nf, 1);
  VkShaderModuleCreateInfo mi{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  VkShaderModule mv, mf;
  mi.codeSize = nv * 4;
  mi.pCode = wv;
  vkCreateShaderModule(d, &mi, nullptr, &mv);
  mi.codeSize = nf * 4;
  mi.pCode = moved;
  vkCreateShaderModule(d, &mi, nullptr, &mf);
  // Vulkan does not need the code once the module exists.
  free(moved);
  VkPipelineShaderStageCreateInfo st[2] = {{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO},
                                           {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO}};
  st[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  st[0].module = mv;
  st[0].pName = "main";
  st[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  st[1].module = mf;
  st[1].pName = "main";
  // No bindings or attributes, as in the dynamic case of lib_scene_record.
  VkPipelineVertexInputStateCreateInfo vi{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  // Both counts stay 0, as Vulkan demands when viewport and scissor are set together with their
  // counts.
  VkPipelineViewportStateCreateInfo vp{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  VkPipelineRasterizationStateCreateInfo rs{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  // Line width is not among the dynamic states, so a valid value has to be given here.
  rs.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo ms{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  VkPipelineDepthStencilStateCreateInfo ds{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
  ds.maxDepthBounds = 1.0f;
  // Blending is off through the zero initialisation and all channels are written, which matches
  // the scene's key. A difference here would show up as different pixels.
  VkPipelineColorBlendAttachmentState att{};
  att.colorWriteMask = 0xF;
  VkPipelineColorBlendStateCreateInfo cb{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  cb.attachmentCount = 1;
  cb.pAttachments = &att;
  VkPipelineDynamicStateCreateInfo dyn{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  // The same dynamic list as for linked pipelines, so draw can record the same commands for both.
  dyn.dynamicStateCount = g_pipe.n_dyn;
  dyn.pDynamicStates = g_pipe.dyn;
  const VkFormat fmt = VK_FORMAT_R8G8B8A8_UNORM;
  VkPipelineRenderingCreateInfo rend{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
  rend.colorAttachmentCount = 1;
  rend.pColorAttachmentFormats = &fmt;
  // Chained as pNext, this takes the place of a render pass and names the attachment format.
  VkGraphicsPipelineCreateInfo ci{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO, &rend};
  ci.stageCount = 2;
  ci.pStages = st;
  ci.pVertexInputState = &vi;
  ci.pInputAssemblyState = &ia;
  ci.pViewportState = &vp;
  ci.pRasterizationState = &rs;
  ci.pMultisampleState = &ms;
  ci.pDepthStencilState = &ds;
  ci.pColorBlendState = &cb;
  ci.pDynamicState = &dyn;
  ci.layout = pair->layout;
  VkPipeline out = VK_NULL_HANDLE;
  // Covers a failed creation, so the caller needs to compare with the null handle only.
  if (vkCreateGraphicsPipelines(d, VK_NULL_HANDLE, 1, &ci, nullptr, &out) != VK_SUCCESS) out = VK_NULL_HANDLE;
  // The modules are no longer needed once the pipeline has been created.
  vkDestroyShaderModule(d, mv, nullptr);
  vkDestroyShaderModule(d, mf, nullptr);
  return out;
}

void LibFixture::SetUp() {
  ::testing::internal::CaptureStderr();
  // Fails instead of skipping, so a device without the extension is noticed. The capture begins
  // beforehand and so includes messages from init.
  ASSERT_TRUE(w.init()) << "no device with graphics pipeline libraries";
}

void LibFixture::TearDown() {
  // Runs before the log is read, so that complaints raised while the device shuts down are also
  // found.
  w.fini();
  const std::string all = logged();
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(all.find("vk validation"), std::string::npos) << all;
  // The counter is checked in addition to the text, against the value that init stored.
  EXPECT_EQ(vk_validation_errors_total(), w.errors);
}

// Reading a capture ends it, so the text is added to log_ and a new capture starts. Two calls with
// a and then b printed before them return a and then ab.
std::string LibFixture::logged() {
  log_ += ::testing::internal::GetCapturedStderr();
  ::testing::internal::CaptureStderr();
  return log_;
}

// Takes the lock itself, so it must not be called while that is held.
void lib_counts_zero(void) {
  plat_mutex_lock(&g_pipe.lock);
  g_pipe.g = LibStats{};
  g_libq.waits = g_libq.queued = g_libq.by_worker = g_libq.stolen = g_libq.timeouts = 0;
  plat_mutex_unlock(&g_pipe.lock);
}

// The order is fixed, and the tests compare whole vectors: four library kinds, links, failed
// links, deferred links, failed libraries. A new counter belongs at the end, and the expected
// lists must grow with it.
std::vector<u64> lib_counts(void) {
  plat_mutex_lock_shared(&g_pipe.lock);
  const LibStats g = g_pipe.g;
  std::vector<u64> r = {g.lib_n[0], g.lib_n[1], g.lib_n[2], g.lib_n[3], g.links, g.link_fail, g.defer, g.lib_fail};
  plat_mutex_unlock_shared(&g_pipe.lock);
  return r;
}
