// The BC7 and BC1 cases of --probe-astc: void-extent blocks of random colours (or of the four
// fixed colours of the alpha case) decoded and encoded again on the GPU into a BC7 or BC1 image
// of two levels, blitted into RGBA8 and read back; every channel within a fixed bound of the CPU's
// decode.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gfx/qgx/tex/tex_astc.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/tex/vk_astc.h"
#include "probes/astc_probe_int.h"
#include "probes/probe_vk.h"

namespace astc_probe {

namespace {

// Feeds one stream of ASTC blocks for two mip levels to the CPU decoder and to the GPU, then
// compares the texels. The GPU work goes into one command buffer: source buffer to compressed
// image, blit to RGBA8, copy to a buffer the host can read, with a barrier after each step. Level
// 1 follows level 0 directly in each buffer, at nb[0] * 16 bytes of blocks and t0 * 4 bytes of
// texels. The read-back is copied into a vector and the Vulkan objects are freed before the
// verdict.
constexpr u64 kAlphaColours[4] = {0x0000FFFFFFFFFFFFull, 0xFFFF000000000000ull, ~0ull, 0};

// Starts at error -1, so the first texel is stored even when it matches exactly. Later texels
// replace it only with a strictly larger error, so the earliest of equal ones is reported.
struct Worst {
  int error = -1;
  size_t level = 0, x = 0, y = 0;
  u8 want[4] = {}, got[4] = {};
};

}  // namespace

// The kind picks the image format, the colours, the channels compared and the bound. BC_BC7_ALPHA0
// draws nothing from rnd(); the other kinds draw one word a block, so a changed block count shifts
// the random data of the cases that follow.
int bc7_case(const char *name, int bw, int bh, u32 cols, u32 rows, BcKind kind) {
  u32 w[2], h[2], nb[2];
  w[0] = level0_width(bw, cols), h[0] = level0_height(bh, rows);
  w[1] = w[0] / 2 ? w[0] / 2 : 1, h[1] = h[0] / 2 ? h[0] / 2 : 1;
  // Rounds up, because an edge block that is only partly covered still takes 16 bytes. With bw 6
  // and 4 columns level 0 is 22 texels wide and needs 4 blocks; level 1 is 11 wide and needs 2.
  for (int l = 0; l < 2; ++l) nb[l] = (w[l] + bw - 1) / bw * ((h[l] + bh - 1) / bh);
  std::vector<u8> blocks((u64)(nb[0] + nb[1]) * 16);
  for (u64 i = 0; i < nb[0] + nb[1]; ++i) {
    // The first word marks a void-extent block with the HDR bit clear and all four extents set to
    // ones, meaning no extent. The second is the colour, 16 bits a channel with red lowest, so the
    // fixed four are transparent white, opaque black, opaque white and transparent black.
    const u64 words[2] = {0xFFFFFFFFFFFFFDFCull, kind == BC_BC7_ALPHA0 ? kAlphaColours[i % 4] : rnd()};
    memcpy(&blocks[i * 16], words, 16);
  }
  const u64 t0 = (u64)w[0] * h[0], t1 = (u64)w[1] * h[1];
  std::vector<u8> want((t0 + t1) * 4);
  astc_decode_ldr(blocks.data(), (int)w[0], (int)h[0], bw, bh, false, want.data());
  astc_decode_ldr(blocks.data() + (u64)nb[0] * 16, (int)w[1], (int)h[1], bw, bh, false, want.data() + t0 * 4);

  ProbeImage bc, rgba;
  // When the first image fails the second is not attempted, so the clean-up below also passes an
  // rgba that probe_image never saw.
  if (!probe_image(kind == BC_BC1 ? VK_FORMAT_BC1_RGB_UNORM_BLOCK : VK_FORMAT_BC7_UNORM_BLOCK, w[0], h[0], 2, &bc) ||
      !probe_image(VK_FORMAT_R8G8B8A8_UNORM, w[0], h[0], 2, &rgba)) {
    probe_image_free(&bc);
    probe_image_free(&rgba);
    printf("probe-astc: FAIL %s %ux%u: images\n", name, bw, bh);
    return 1;
  }
  ProbeBuffer src = probe_buffer(blocks.size()), back = probe_buffer(want.size());
  memcpy(src.map, blocks.data(), blocks.size());
  probe_buffer_flush(src);

  VkCommandBuffer cb = vk_upload_begin();
  const VkImage images[2] = {bc.image, rgba.image};
  // Both images stay in the general layout from here on, so the later steps need memory barriers
  // only, not layout changes.
  probe_to_general(cb, images, 2);
  VkAstcRegion r[2] = {};
  for (u32 l = 0; l < 2; ++l) {
    r[l].src = l ? (u64)nb[0] * 16 : 0;
    r[l].w = w[l], r[l].h = h[l], r[l].slices = 1, r[l].level = l, r[l].lw = w[l], r[l].lh = h[l];
  }
  // The mode is 2 for BC1 and 1 for both BC7 kinds. No buffer is given for the decoder's own
  // output, so only the image is judged. A result of 0 means nothing was recorded; the batch is
  // still ended and flushed, and the failure is reported after the clean-up.
  const int recorded = vk_astc_record(cb, src.buf, blocks.size(), r, 2, (u32)bw, (u32)bh, 0, bc.image,
                                      VK_IMAGE_ASPECT_COLOR_BIT, kind == BC_BC1 ? 2 : 1, VK_NULL_HANDLE);
  rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_WRITE_BIT, VK_PIPELINE_STAGE_2_BLIT_BIT,
                    VK_ACCESS_2_TRANSFER_READ_BIT | VK_ACCESS_2_TRANSFER_WRITE_BIT);
  VkImageBlit b[2] = {};
  VkBufferImageCopy c[2] = {};
  for (u32 l = 0; l < 2; ++l) {
    b[l].srcSubresource = b[l].dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, l, 0, 1};
    b[l].srcOffsets[1] = b[l].dstOffsets[1] = {(i32)w[l], (i32)h[l], 1};
    // Row length and image height stay 0, which means tightly packed rows, the same layout as the
    // CPU's texels.
    c[l].bufferOffset = l ? t0 * 4 : 0;
    c[l].imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, l, 0, 1};
    c[l].imageExtent = {w[l], h[l], 1};
  }
  // Source and destination have the same size and the filter is nearest, so the blit only decodes
  // the BC blocks and mixes no neighbouring texels.
  rc_vkCmdBlitImage(cb, bc.image, VK_IMAGE_LAYOUT_GENERAL, rgba.image, VK_IMAGE_LAYOUT_GENERAL, 2, b, VK_FILTER_NEAREST);
  rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_BLIT_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_2_COPY_BIT,
                    VK_ACCESS_2_TRANSFER_READ_BIT);
  rc_vkCmdCopyImageToBuffer(cb, rgba.image, VK_IMAGE_LAYOUT_GENERAL, back.buf, 2, c);
  rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_2_HOST_BIT,
                    VK_ACCESS_2_HOST_READ_BIT);
  vk_upload_end();
  // The mapped memory is read and the buffers are freed after this call, so the batch must have
  // finished by the time it returns.
  vk_upload_flush(1);
  std::vector<u8> got;
  if (recorded) {
    probe_buffer_invalidate(back);
    got.assign(back.map, back.map + want.size());
  }
  probe_buffer_free(&src);
  probe_buffer_free(&back);
  probe_image_free(&bc);
  probe_image_free(&rgba);
  if (!recorded) {
    printf("probe-astc: FAIL %s %ux%u: not recorded\n", name, bw, bh);
    return 1;
  }

  Worst worst;
  const int channels = kind == BC_BC1 ? 3 : 4;  // BC1 without alpha: alpha is not compared
  for (u64 i = 0; i < t0 + t1; ++i) {
    const u8 *a = &want[i * 4], *g = &got[i * 4];
    int e = 0;
    for (int k = 0; k < channels; ++k) e = abs(a[k] - g[k]) > e ? abs(a[k] - g[k]) : e;
    // Zero alpha must come back as exactly zero. A result of 1 would pass the bound of 2, so it is
    // raised to 255 and fails.
    if (kind == BC_BC7_ALPHA0 && a[3] == 0 && g[3] != 0) e = 255;
    if (e <= worst.error) continue;
    const bool l1 = i >= t0;
    // The index is made relative to its level before it is split: in a level 22 wide, j = 25 is
    // texel (3,1).
    const u64 j = l1 ? i - t0 : i;
    worst.error = e, worst.level = l1, worst.x = j % w[l1], worst.y = j / w[l1];
    memcpy(worst.want, a, 4);
    memcpy(worst.got, g, 4);
  }
  const int bound = kind == BC_BC1 ? 5 : 2;
  if (worst.error > bound) {
    printf("probe-astc: FAIL %s %ux%u level %zu texel (%zu,%zu): want %02x%02x%02x%02x got %02x%02x%02x%02x (error "
           "%d)\n",
           name, bw, bh, worst.level, worst.x, worst.y, worst.want[0], worst.want[1], worst.want[2], worst.want[3],
           worst.got[0], worst.got[1], worst.got[2], worst.got[3], worst.error);
    return 1;
  }
  printf("probe-astc: %s %ux%u %ux%u: largest channel error %d\n", name, bw, bh, w[0], h[0], worst.error);
  return 0;
}

}  // namespace astc_probe
