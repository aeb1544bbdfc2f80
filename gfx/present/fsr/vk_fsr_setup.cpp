// The objects FSR needs for its whole life: layouts, sampler and the two compute pipelines.
#include <cstring>

#include "core/base/host.h"
#include "fsr_easu_spv.h"
#include "fsr_rcas_spv.h"
#include "gfx/present/fsr/vk_fsr_int.h"
#include "gfx/present/gfx_compute_pass.h"
#include "gfx/vk/device/vk_device.h"

// Static storage starts zeroed, which means not tried and all handles null; vk_fsr_release returns
// to the same state with memset.
FsrState g_fsr;
FsrSeams fsr_seams = {vkGetDeviceProcAddr, 0, 0};

namespace {

// On failure the objects already made stay in g_fsr, where vk_fsr_release finds and destroys them.
int make_objects(VkDevice d) {
  if (!gfx_compute_layouts(d, 32, &g_fsr.dsl, &g_fsr.layout)) return 0;
  VkSamplerCreateInfo si{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  si.magFilter = VK_FILTER_LINEAR;
  si.minFilter = VK_FILTER_LINEAR;
  si.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  si.minLod = si.maxLod = 0.0f;
  if (vkCreateSampler(d, &si, nullptr, &g_fsr.sampler) != VK_SUCCESS) {
    g_fsr.sampler = VK_NULL_HANDLE;
    return 0;
  }
  g_fsr.easu = gfx_compute_pipeline(d, g_fsr.layout, fsr_easu_spv, sizeof fsr_easu_spv);
  g_fsr.rcas = gfx_compute_pipeline(d, g_fsr.layout, fsr_rcas_spv, sizeof fsr_rcas_spv);
  // Both pipelines are required, even if sharpening is off now, because the setting is read at
  // each present.
  return g_fsr.easu && g_fsr.rcas;
}

}  // namespace

int fsr_setup(void) {
  // A failure is remembered too: tried is set before any work, so later presents return at once
  // instead of repeating the attempt and its log line.
  if (g_fsr.tried) return g_fsr.ok;
  g_fsr.tried = 1;
  VkCtx *c = vk_ctx();
  if (!c) return 0;
  g_fsr.push = (PFN_vkCmdPushDescriptorSetKHR)fsr_seams.proc(c->device, "vkCmdPushDescriptorSetKHR");
  if (!g_fsr.push) {
    rt_log("vk: FSR off: no VK_KHR_push_descriptor; the present scales bilinearly");
    return 0;
  }
  if (!make_objects(c->device)) {
    rt_log("vk: FSR off: its pipelines could not be created; the present scales bilinearly");
    return 0;
  }
  rt_log("vk: FSR 1 (EASU + RCAS) ready for the present");
  g_fsr.ok = 1;
  return 1;
}
