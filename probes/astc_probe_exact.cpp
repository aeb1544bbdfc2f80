// The bit-exact cases of --probe-astc: two levels of random blocks decoded by the CPU decoder and
// by the GPU decoder, whose own output (read back) and the image it wrote must both equal the
// CPU's texels.
#include <cstdio>
#include <cstring>

#include "gfx/qgx/tex/tex_astc.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/tex/vk_astc.h"
#include "probes/astc_probe_int.h"
#include "probes/probe_vk.h"

namespace astc_probe {

namespace {

// Demands byte equality between the CPU's texels and two GPU results for the same blocks.
// test_case sizes the levels, fills the blocks and runs the CPU decoder; gpu_decode records one
// batch and copies both results out; compare checks them level by level. A Level holds a size in
// texels and in blocks, and its products give the offsets, since level 1 follows level 0 directly
// in each buffer. cols and rows must be set before blocks() is used.
struct Level {
  u32 w, h, cols, rows;
  u64 texels() const { return (u64)w * h; }
  u64 blocks() const { return (u64)cols * rows; }
};

// Both levels decoded on the GPU into an RGBA8 image of two levels: the decoder's own output and
// the image's texels, each level after level. False when nothing was recorded.
bool gpu_decode(const std::vector<u8> &blocks, const Level lv[2], int bw, int bh, bool srgb, std::vector<u8> *out,
                std::vector<u8> *image) {
  ProbeImage img;
  if (!probe_image(srgb ? VK_FORMAT_R8G8B8A8_SRGB : VK_FORMAT_R8G8B8A8_UNORM, lv[0].w, lv[0].h, 2, &img)) return false;
  const u64 bytes = (lv[0].texels() + lv[1].texels()) * 4;
  // dec receives what the decoder writes to its buffer, back receives a copy of the image. Both
  // hold the two levels at 4 bytes a texel.
  ProbeBuffer src = probe_buffer(blocks.size()), dec = probe_buffer(bytes), back = probe_buffer(bytes);
  memcpy(src.map, blocks.data(), blocks.size());
  probe_buffer_flush(src);

  VkCommandBuffer cb = vk_upload_begin();
  probe_to_general(cb, &img.image, 1);
  VkAstcRegion r[2] = {};
  for (u32 l = 0; l < 2; ++l) {
    r[l].src = l ? lv[0].blocks() * 16 : 0;
    r[l].w = lv[l].w, r[l].h = lv[l].h, r[l].slices = 1, r[l].level = l;
  }
  // Mode 0 goes with the plain RGBA8 image, where the BC cases pass 1 or 2. Passing dec.buf is
  // what makes the decoder's own texels available beside the image.
  const int recorded = vk_astc_record(cb, src.buf, blocks.size(), r, 2, (u32)bw, (u32)bh, srgb ? 1 : 0, img.image,
                                      VK_IMAGE_ASPECT_COLOR_BIT, 0, dec.buf);
  rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_WRITE_BIT, VK_PIPELINE_STAGE_2_COPY_BIT,
                    VK_ACCESS_2_TRANSFER_READ_BIT);
  VkBufferImageCopy c[2] = {};
  for (u32 l = 0; l < 2; ++l) {
    c[l].bufferOffset = l ? lv[0].texels() * 4 : 0;
    c[l].imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, l, 0, 1};
    c[l].imageExtent = {lv[l].w, lv[l].h, 1};
  }
  // The copy moves stored bytes without conversion, so for the sRGB format the encoded values are
  // compared, as the CPU wrote them.
  rc_vkCmdCopyImageToBuffer(cb, img.image, VK_IMAGE_LAYOUT_GENERAL, back.buf, 2, c);
  // The source scope covers all commands because the host reads two buffers written by different
  // steps: dec by the decoder and back by the copy. A copy-only scope would leave dec out.
  rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_WRITE_BIT, VK_PIPELINE_STAGE_2_HOST_BIT,
                    VK_ACCESS_2_HOST_READ_BIT);
  vk_upload_end();
  vk_upload_flush(1);
  // Both vectors stay untouched when nothing was recorded, so the caller must test the result
  // before it indexes them. The bytes are copied here because the mappings go away with the
  // buffers below.
  if (recorded) {
    probe_buffer_invalidate(dec);
    probe_buffer_invalidate(back);
    out->assign(dec.map, dec.map + bytes);
    image->assign(back.map, back.map + bytes);
  }
  probe_buffer_free(&src);
  probe_buffer_free(&dec);
  probe_buffer_free(&back);
  probe_image_free(&img);
  return recorded != 0;
}

// The first texel where got differs from want, with its FAIL line; 0 when none.
int compare(const u8 *want, const u8 *got, const Level &lv, int level, const char *what, int bw, int bh, bool srgb) {
  // Stops at the first difference, so a wrong level prints one line and not one for each texel.
  for (u64 i = 0; i < lv.texels(); ++i) {
    const u8 *a = want + 4 * i, *b = got + 4 * i;
    if (memcmp(a, b, 4) == 0) continue;
    printf("probe-astc: FAIL %ux%u %s level %d (%s): texel (%zu,%zu) cpu %02x%02x%02x%02x gpu %02x%02x%02x%02x\n", bw,
           bh, srgb ? "sRGB" : "linear", level, what, (size_t)(i % lv.w), (size_t)(i / lv.w), a[0], a[1], a[2], a[3],
           b[0], b[1], b[2], b[3]);
    return 1;
  }
  return 0;
}

}  // namespace

int test_case(int bw, int bh, bool srgb, u32 cols, u32 rows) {
  Level lv[2];
  lv[0].w = level0_width(bw, cols), lv[0].h = level0_height(bh, rows);
  lv[1].w = lv[0].w / 2 ? lv[0].w / 2 : 1, lv[1].h = lv[0].h / 2 ? lv[0].h / 2 : 1;
  // Partly covered edge blocks count in full. With bw 5 and 3 columns level 0 is 14 texels wide
  // and takes 3 blocks, level 1 is 7 wide and takes 2.
  for (Level &l : lv) l.cols = (l.w + bw - 1) / bw, l.rows = (l.h + bh - 1) / bh;
  std::vector<u8> blocks((lv[0].blocks() + lv[1].blocks()) * 16);
  // One call for each level, since make_blocks starts its quotas of 48 blocks a kind and 40 void
  // extents afresh in each call. The order matters too: both calls draw from the same generator.
  make_blocks(blocks.data(), lv[0].blocks(), bw, bh);
  make_blocks(blocks.data() + lv[0].blocks() * 16, lv[1].blocks(), bw, bh);

  std::vector<u8> cpu((lv[0].texels() + lv[1].texels()) * 4), out, image;
  astc_decode_ldr(blocks.data(), (int)lv[0].w, (int)lv[0].h, bw, bh, srgb, cpu.data());
  astc_decode_ldr(blocks.data() + lv[0].blocks() * 16, (int)lv[1].w, (int)lv[1].h, bw, bh, srgb,
                  cpu.data() + lv[0].texels() * 4);
  if (!gpu_decode(blocks, lv, bw, bh, srgb, &out, &image)) {
    printf("probe-astc: FAIL %ux%u %s: the GPU decode was not recorded\n", bw, bh, srgb ? "sRGB" : "linear");
    return 1;
  }
  for (int l = 0; l < 2; ++l) {
    const u64 at = l ? lv[0].texels() * 4 : 0;
    // The decoder's buffer is compared first. A failure named "image" therefore means that the
    // buffer matched for this level and the difference arose in the image or its copy.
    if (compare(&cpu[at], &out[at], lv[l], l, "decoder output", bw, bh, srgb) ||
        compare(&cpu[at], &image[at], lv[l], l, "image", bw, bh, srgb))
      return 1;
  }
  // Reached only when both levels matched, so the totals count passed cases alone.
  g_blocks += lv[0].blocks() + lv[1].blocks();
  g_texels += lv[0].texels() + lv[1].texels();
  return 0;
}

}  // namespace astc_probe
