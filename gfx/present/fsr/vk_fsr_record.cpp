// The upscale of one present: entry checks first (a refusal records nothing), then EASU, RCAS
// when sharpening is wanted, and a 1:1 blit of the result into the swapchain image.
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/present/fsr/vk_fsr.h"
#include "gfx/present/fsr/vk_fsr_int.h"
#include "gfx/present/gfx_present_hooks.h"
#include "gfx/present/gfx_sync_barrier.h"
#include "gfx/vk/rec/vk_rec.h"

namespace {

// Moves img to GENERAL, the one layout the passes and the blit source use, and counts the barrier
// in the seam counter. Passing UNDEFINED as from gives up the old pixels.
void barrier(VkCommandBuffer cb, VkImage img, VkPipelineStageFlags2 ss, VkAccessFlags2 sa, VkPipelineStageFlags2 ds,
             VkAccessFlags2 da, VkImageLayout from) {
  sync_barrier(cb, img, from, VK_IMAGE_LAYOUT_GENERAL, ss, sa, ds, da);
  fsr_seams.commands++;
}

// One compute pass: pipeline, its two descriptors in set 0, its constants, the dispatch.
void bind_pass(VkCommandBuffer cb, VkPipeline pipe, VkImageView in, VkImageView out, const float pc[8], int dw,
               int dh) {
  rc_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, pipe);
  VkDescriptorImageInfo ii[2] = {{g_fsr.sampler, in, VK_IMAGE_LAYOUT_GENERAL},
                                 {VK_NULL_HANDLE, out, VK_IMAGE_LAYOUT_GENERAL}};
  VkWriteDescriptorSet w[2] = {{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}, {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}};
  w[0].dstBinding = 0;
  w[0].descriptorCount = 1;
  w[0].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  w[0].pImageInfo = &ii[0];
  w[1].dstBinding = 1;
  w[1].descriptorCount = 1;
  w[1].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
  w[1].pImageInfo = &ii[1];
  // Pushed descriptors live in the command buffer, so there is no pool to manage and no set to
  // keep alive until the GPU is done.
  rec_push(g_fsr.push, cb, VK_PIPELINE_BIND_POINT_COMPUTE, g_fsr.layout, 0, 2, w);
  // The 32 bytes are the eight floats of pc and must match the size fsr_setup gave the pipeline
  // layout.
  rc_vkCmdPushConstants(cb, g_fsr.layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, 32, pc);
  // Groups cover 16x16 pixels and round up so the edge is not missed: 1920x1080 gives 120 x 68
  // groups, the last row reaching past the picture.
  rc_vkCmdDispatch(cb, (u32)(dw + 15) / 16, (u32)(dh + 15) / 16, 1);
  fsr_seams.commands += 4;
}

}  // namespace

int vk_fsr_record(VkCommandBuffer cb, int slot, VkImage src, VkFormat fmt, int sw, int sh, const int crop[4],
                  VkImage dst, int dx, int dy, int dw, int dh) {
  // "dlss" while DLSS does not run (not set up, or not on this GPU) upscales with FSR 1 too.
  const char *up = cfg_value("KZV_UPSCALER");
  if (strcmp(up, "fsr") != 0 && (strcmp(up, "dlss") != 0 || gfx_present_hooks.dlss_active())) return 0;
  // One growing axis is enough: a 1280x720 crop shown at 1280x800 goes on, while equal or smaller
  // on both axes is refused.
  if (!(dw > crop[2] || dh > crop[3]) || fmt == VK_FORMAT_UNDEFINED) return 0;
  if (!fsr_setup()) return 0;
  if (!fsr_images(dw, dh)) return 0;
  VkImageView sv = fsr_src_view(slot, src, fmt);
  if (!sv) return 0;

  int s = cfg_int("KZV_SHARPNESS");
  // Taken before the clamp, though the outcome is the same: zero and negative settings both skip
  // RCAS.
  const int sharpen = s > 0;
  s = s < 0 ? 0 : s > 100 ? 100 : s;
  if (!g_fsr.logged) {
    g_fsr.logged = 1;
    rt_log("vk: FSR upscales %dx%d to %ux%u (sharpness %d)", crop[2], crop[3], (u32)dw, (u32)dh, s);
  }

  const VkPipelineStageFlags2 CS = VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT;
  const VkAccessFlags2 SAMPLED = VK_ACCESS_2_SHADER_SAMPLED_READ_BIT;
  const VkAccessFlags2 STORE = VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT;
  barrier(cb, src, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_WRITE_BIT, CS, SAMPLED,
          VK_IMAGE_LAYOUT_GENERAL);
  // Compute and transfer are waited for because an earlier present's passes or blit may still be
  // using these images. Their old contents are dropped, as EASU and RCAS rewrite the picture area.
  for (int i = 0; i < 2; ++i)
    barrier(cb, g_fsr.img[i], CS | VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, 0, CS, SAMPLED | STORE,
            VK_IMAGE_LAYOUT_UNDEFINED);

  const float easu_pc[8] = {(float)crop[2], (float)crop[3], (float)sw,      (float)sh,
                            (float)dw,      (float)dh,      (float)crop[0], (float)crop[1]};
  bind_pass(cb, g_fsr.easu, sv, g_fsr.view[0], easu_pc, dw, dh);
  VkImage result = g_fsr.img[0];
  if (sharpen) {
    // EASU's writes must be visible before RCAS samples them, or it could sharpen stale pixels.
    barrier(cb, g_fsr.img[0], CS, STORE, CS, SAMPLED, VK_IMAGE_LAYOUT_GENERAL);
    // The scale runs backwards: sharpness 100 gives 0, 50 gives 1 and 1 gives 1.98.
    const float rcas_pc[8] = {(float)dw, (float)dh, (100 - s) / 50.0f, 0, 0, 0, 0, 0};
    bind_pass(cb, g_fsr.rcas, g_fsr.view[0], g_fsr.view[1], rcas_pc, dw, dh);
    result = g_fsr.img[1];
  }
  barrier(cb, result, CS, STORE, VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_READ_BIT,
          VK_IMAGE_LAYOUT_GENERAL);
  // The game may write its picture again only after the passes read it.
  barrier(cb, src, CS, 0, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, 0, VK_IMAGE_LAYOUT_GENERAL);

  VkImageBlit b{};
  b.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  // Source and destination extents are equal, so NEAREST picks each pixel exactly and the blit
  // only places the picture at (dx, dy).
  b.srcOffsets[1] = {dw, dh, 1};
  b.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  b.dstOffsets[0] = {dx, dy, 0};
  b.dstOffsets[1] = {dx + dw, dy + dh, 1};
  // dst must already be in TRANSFER_DST_OPTIMAL; no barrier here touches it.
  rc_vkCmdBlitImage(cb, result, VK_IMAGE_LAYOUT_GENERAL, dst, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &b,
                    VK_FILTER_NEAREST);
  fsr_seams.commands++;
  return 1;
}
