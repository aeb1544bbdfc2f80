// The GPU part of --probe-texpre for one texture: the GPU decodes the ASTC blocks and encodes
// them as BC7 into one image, the offline encoder's blocks go into another, the GPU decodes both
// by blitting them into RGBA8 images, and the texels come back for the comparison with the CPU's
// decode.
#include <vk_mem_alloc.h>

#include <cstring>

#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/tex/vk_astc.h"
#include "probes/probe_vk.h"
#include "probes/texpre_probe_int.h"

namespace {

// Records one command buffer that takes a texture along two paths, the GPU's own BC7 encoding and
// the ready-made bc7enc blocks, and reads both back as RGBA8. Images 0 and 1 hold the BC7 data,
// and images 2 and 3 receive their decoded texels. Barriers order the encode and upload, the
// blits, the copies to the buffer and the CPU's read. The outputs are filled only if the ASTC work
// was recorded.
constexpr VkPipelineStageFlags2 kCopy = VK_PIPELINE_STAGE_2_COPY_BIT | VK_PIPELINE_STAGE_2_BLIT_BIT;

void blit_whole(VkCommandBuffer cb, VkImage src, VkImage dst, u32 w, u32 h) {
  VkImageBlit b{};
  b.srcSubresource = b.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  b.srcOffsets[1] = b.dstOffsets[1] = {(i32)w, (i32)h, 1};
  // A blit converts between formats, which is what decodes BC7 here. Source and destination boxes
  // are equal, and nearest filtering keeps each texel unmixed.
  rc_vkCmdBlitImage(cb, src, VK_IMAGE_LAYOUT_GENERAL, dst, VK_IMAGE_LAYOUT_GENERAL, 1, &b, VK_FILTER_NEAREST);
}

}  // namespace

const char *texpre_decode_both(const TexpreTexture &t, const std::vector<u8> &bc7enc, std::vector<u8> *gpu_rgba,
                               std::vector<u8> *enc_rgba) {
  const u64 n = (u64)t.width * t.height * 4;
  ProbeImage img[4];
  // UNORM on both sides even for an sRGB texture: the blit then applies no sRGB conversion, and
  // the stored values themselves are compared.
  if (!probe_image(VK_FORMAT_BC7_UNORM_BLOCK, t.width, t.height, 1, &img[0]) ||
      !probe_image(VK_FORMAT_BC7_UNORM_BLOCK, t.width, t.height, 1, &img[1]) ||
      !probe_image(VK_FORMAT_R8G8B8A8_UNORM, t.width, t.height, 1, &img[2]) ||
      !probe_image(VK_FORMAT_R8G8B8A8_UNORM, t.width, t.height, 1, &img[3])) {
    for (ProbeImage &i : img) probe_image_free(&i);
    return "its images cannot be made";
  }
  // One readback buffer for both results: the GPU encoding's texels in the first n bytes, bc7enc's
  // in the second n.
  ProbeBuffer astc = probe_buffer(t.blocks.size()), enc = probe_buffer(bc7enc.size()), back = probe_buffer(2 * n);
  memcpy(astc.map, t.blocks.data(), t.blocks.size());
  memcpy(enc.map, bc7enc.data(), bc7enc.size());
  probe_buffer_flush(astc);
  probe_buffer_flush(enc);

  VkCommandBuffer cb = vk_upload_begin();
  const VkImage images[4] = {img[0].image, img[1].image, img[2].image, img[3].image};
  probe_to_general(cb, images, 4);
  // The region gives its level's size: the BC7 copy stops at the image's edge.
  VkAstcRegion r{};
  r.w = t.width, r.h = t.height, r.slices = 1, r.lw = t.width, r.lh = t.height;
  const int recorded = vk_astc_record(cb, astc.buf, t.blocks.size(), &r, 1, t.bw, t.bh, t.srgb ? 1 : 0, img[0].image,
                                      VK_IMAGE_ASPECT_COLOR_BIT, 1, VK_NULL_HANDLE);
  VkBufferImageCopy bc{};
  // Row length and height are given in texels and must be whole 4x4 blocks, so a width of 10
  // becomes 12; the extent keeps the true size.
  bc.bufferRowLength = (t.width + 3) / 4 * 4;
  bc.bufferImageHeight = (t.height + 3) / 4 * 4;
  bc.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  bc.imageExtent = {t.width, t.height, 1};
  rc_vkCmdCopyBufferToImage(cb, enc.buf, img[1].image, VK_IMAGE_LAYOUT_GENERAL, 1, &bc);
  // Waits for all earlier commands, because both the ASTC encode and the buffer copy must have
  // written their images before the blits read them.
  rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_WRITE_BIT, kCopy,
                    VK_ACCESS_2_TRANSFER_READ_BIT | VK_ACCESS_2_TRANSFER_WRITE_BIT);
  blit_whole(cb, img[0].image, img[2].image, t.width, t.height);
  blit_whole(cb, img[1].image, img[3].image, t.width, t.height);
  rc_memory_barrier(cb, kCopy, VK_ACCESS_2_TRANSFER_WRITE_BIT, kCopy, VK_ACCESS_2_TRANSFER_READ_BIT);
  VkBufferImageCopy rb{};
  rb.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  rb.imageExtent = {t.width, t.height, 1};
  rc_vkCmdCopyImageToBuffer(cb, img[2].image, VK_IMAGE_LAYOUT_GENERAL, back.buf, 1, &rb);
  rb.bufferOffset = n;
  rc_vkCmdCopyImageToBuffer(cb, img[3].image, VK_IMAGE_LAYOUT_GENERAL, back.buf, 1, &rb);
  // Makes the copied texels visible to the CPU, which reads them after the flush; that read needs
  // the submitted work to be finished.
  rc_memory_barrier(cb, kCopy, VK_ACCESS_2_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_2_HOST_BIT,
                    VK_ACCESS_2_HOST_READ_BIT);
  vk_upload_end();
  vk_upload_flush(1);

  if (recorded) {
    probe_buffer_invalidate(back);
    gpu_rgba->assign(back.map, back.map + n);
    enc_rgba->assign(back.map + n, back.map + 2 * n);
  }
  probe_buffer_free(&astc);
  probe_buffer_free(&enc);
  probe_buffer_free(&back);
  for (ProbeImage &i : img) probe_image_free(&i);
  return recorded ? nullptr : "the GPU did not record its decode";
}
