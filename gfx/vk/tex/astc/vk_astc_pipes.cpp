// The decoder's and the two encoders' compute pipelines, their one push-descriptor set layout and
// pipeline layout, and the decoder's table buffer: made once per device from the modules built
// into the program.
#include <vk_mem_alloc.h>

#include "core/base/host.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/tex/astc/astc_spv.h"
#include "gfx/vk/tex/astc/vk_astc_int.h"
#include "platform/plat_clock.h"

namespace {

// Creates the compute objects in astc_g and destroys them again; the caller must hold astc_lock
// exclusively for both. The build goes from the layouts to the decoder pipeline to the table
// buffer, and a failure in this chain tears down what exists and sets failed. The encoders come
// last and are optional: one that cannot be built stays null. Tests force the failing path through
// g_break.
std::atomic<int> g_break;  // tests: the next builds fail

VkPipeline make_pipe(VkDevice dev, VkPipelineLayout layout, AstcSpv m) {
  VkShaderModuleCreateInfo mi{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  mi.codeSize = m.bytes;
  mi.pCode = m.code;
  VkShaderModule mod = VK_NULL_HANDLE;
  if (vkCreateShaderModule(dev, &mi, nullptr, &mod) != VK_SUCCESS) return VK_NULL_HANDLE;
  VkComputePipelineCreateInfo ci{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
  ci.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
  ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  ci.stage.module = mod;
  ci.stage.pName = "main";
  ci.layout = layout;
  VkPipeline p = VK_NULL_HANDLE;
  if (vkCreateComputePipelines(dev, VK_NULL_HANDLE, 1, &ci, nullptr, &p) != VK_SUCCESS) p = VK_NULL_HANDLE;
  // A pipeline does not need its shader module once created, so the module goes on success and
  // failure alike.
  vkDestroyShaderModule(dev, mod, nullptr);
  return p;
}

int make_layouts(VkDevice dev) REQUIRES(astc_lock) {
  // The decoder uses all three bindings, for blocks, texels and table; the encoders push just the
  // first two.
  VkDescriptorSetLayoutBinding b[3]{};
  for (u32 i = 0; i < 3; i++) {
    b[i].binding = i;
    b[i].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    b[i].descriptorCount = 1;
    b[i].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
  }
  VkDescriptorSetLayoutCreateInfo dci{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  dci.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
  dci.bindingCount = 3;
  dci.pBindings = b;
  if (vkCreateDescriptorSetLayout(dev, &dci, nullptr, &astc_g.dsl) != VK_SUCCESS) {
    // The handle cannot be relied on after a failed create; null lets astc_pipes_destroy skip it.
    astc_g.dsl = VK_NULL_HANDLE;
    return 0;
  }
  const VkPushConstantRange pr{VK_SHADER_STAGE_COMPUTE_BIT, 0, ASTC_PUSH_BYTES};
  VkPipelineLayoutCreateInfo li{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  li.setLayoutCount = 1;
  li.pSetLayouts = &astc_g.dsl;
  li.pushConstantRangeCount = 1;
  li.pPushConstantRanges = &pr;
  if (vkCreatePipelineLayout(dev, &li, nullptr, &astc_g.layout) != VK_SUCCESS) {
    astc_g.layout = VK_NULL_HANDLE;
    return 0;
  }
  return 1;
}

int make_table(VkCtx *ctx) REQUIRES(astc_lock) {
  VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bi.size = ASTC_TABLE_SIZE;
  bi.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
  VmaAllocationCreateInfo ai{};
  ai.usage = VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE;
  if (vmaCreateBuffer(ctx->vma, &bi, &ai, &astc_g.tab, &astc_g.tab_alloc, nullptr) != VK_SUCCESS) {
    astc_g.tab = VK_NULL_HANDLE;
    astc_g.tab_alloc = nullptr;
    return 0;
  }
  // The buffer has no contents yet; the first recording that finds this flag at 0 fills it.
  astc_g.tab_uploaded = 0;
  return 1;
}

}  // namespace

void astc_pipes_build(VkCtx *ctx) {
  if (astc_g.built) return;
  // Set before the attempt, so a failed build is not tried again until astc_g is reset.
  astc_g.built = 1;
  VkDevice dev = ctx->device;
  astc_g.push = (PFN_vkCmdPushDescriptorSetKHR)vkGetDeviceProcAddr(dev, "vkCmdPushDescriptorSetKHR");
  const u64 t0 = plat_now_ns();
  int ok = !g_break.load(std::memory_order_relaxed) && astc_g.push && make_layouts(dev);
  if (ok) ok = (astc_g.pipe = make_pipe(dev, astc_g.layout, astc_decode_module())) != VK_NULL_HANDLE;
  const double ms = (double)(plat_now_ns() - t0) / 1e6;
  if (ok) ok = make_table(ctx);
  if (!ok) {
    astc_pipes_destroy(ctx);
    astc_g.failed = 1;
    rt_log("vk: ASTC compute decoder unavailable on %s: ASTC decodes on the CPU", ctx->props.deviceName);
    return;
  }
  rt_log("vk: ASTC compute decoder ready (pipeline built in %.1f ms)", ms);
  // With enc null, bc7_decide_locked turns re-encoding off; with enc1 null, a BC1 request in
  // vk_astc_record returns 0.
  astc_g.enc = make_pipe(dev, astc_g.layout, bc7_encode_module());
  astc_g.enc1 = make_pipe(dev, astc_g.layout, bc1_encode_module());
}

// Takes a partly built set as well, since null handles are skipped, and can run twice because the
// handles are cleared. built and failed are left alone, so a build that failed is still remembered
// as done. The GPU must have finished with the objects.
void astc_pipes_destroy(VkCtx *ctx) {
  VkDevice dev = ctx->device;
  for (VkPipeline *p : {&astc_g.pipe, &astc_g.enc, &astc_g.enc1}) {
    if (*p) vkDestroyPipeline(dev, *p, nullptr);
    *p = VK_NULL_HANDLE;
  }
  if (astc_g.layout) vkDestroyPipelineLayout(dev, astc_g.layout, nullptr);
  if (astc_g.dsl) vkDestroyDescriptorSetLayout(dev, astc_g.dsl, nullptr);
  if (astc_g.tab) vmaDestroyBuffer(ctx->vma, astc_g.tab, astc_g.tab_alloc);
  astc_g.layout = VK_NULL_HANDLE;
  astc_g.dsl = VK_NULL_HANDLE;
  astc_g.tab = VK_NULL_HANDLE;
  astc_g.tab_alloc = nullptr;
  astc_g.tab_uploaded = 0;
}

void astc_test_break_build(int on) { g_break.store(on, std::memory_order_relaxed); }
