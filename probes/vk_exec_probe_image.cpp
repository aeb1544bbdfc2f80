// --probe-vkexec, the parts that show pictures: a texture cleared in the upload batch and
// presented (the capture read back exact), and colour and depth clears of a render target.
#include <cstdio>
#include <vector>

#include "gfx/present/shot/gfx_shot.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/tex/reg/vk_tex_reg.h"
#include "platform/plat_proc.h"
#include "probes/vk_exec_probe_int.h"

namespace vkexec_probe {

namespace {

// A row of W texels at 4 bytes is 1024 bytes, the row pitch clear_checks passes to read_texels;
// changing W means changing that literal too.
constexpr u32 W = 256, H = 144;

// Presents the texture once, drains the GPU and compares the captured pixels with a single colour,
// since the caller cleared the whole image to it. The caller must have switched the capture on
// first.
int present_checks(const tex_t *t, int *w_out, int *h_out) {
  // Sampled before the present, so the check below proves that one present adds exactly one frame.
  const u64 frames0 = gfx_counters.frames;
  const int crop[4] = {0, 0, (int)W, (int)H};
  be->present((tex_t *)t, crop, 0);
  be->finish();
  const void *pixels = nullptr;
  int w = 0, h = 0;
  VkFormat format = VK_FORMAT_UNDEFINED;
  if (!vk_present_captured(&pixels, &w, &h, &format)) return fail("the present was not captured");
  if (gfx_counters.frames != frames0 + 1)
    return fail("frame counter %llu after one present from %llu", (unsigned long long)gfx_counters.frames,
                (unsigned long long)frames0);
  // The clear colour 0.2, 0.4, 0.6, 1.0 becomes the bytes 33 66 99 FF (0.2 x 255 = 51 = 0x33).
  // Read as a little-endian word, RGBA order gives 0xFF996633 and BGRA order 0xFF336699.
  u32 want;
  if (format == VK_FORMAT_B8G8R8A8_UNORM) want = 0xFF336699u;
  else if (format == VK_FORMAT_R8G8B8A8_UNORM) want = 0xFF996633u;
  else return fail("swapchain format %d is not UNORM RGBA/BGRA", (int)format);
  const u8 *p = (const u8 *)pixels;
  // The pixel count comes from the capture, which may differ in size from the texture; the pixels
  // are read as tightly packed, 4 bytes each.
  for (long k = 0; k < (long)w * h; k++) {
    u32 got;
    memcpy(&got, p + 4 * k, 4);
    if (got != want) return fail("presented pixel %ld is %08x, expected %08x", k, got, want);
  }
  *w_out = w;
  *h_out = h;
  return 0;
}

}  // namespace

// Clears an image directly through the upload batch, without an op stream, then shows it. Failures
// are kept in bad instead of returned, so the capture is switched off and the texture and pool are
// released on each path after the pool exists.
int part_present(int *w_out, int *h_out) {
  pool_t *pool = pool_make(0, POOL_CPU, g_heap + 1 * MiB, 1 * MiB, g_heap + 1 * MiB, 0, "pool_init of a CPU-visible pool");
  if (!pool) return 1;
  tex_t *t = tex_make(0, pool, 0, QGX_FORMAT_RGBA8, W, H, 1, 1, 0, 1);
  int bad = 0;
  // tex_make has already computed the layout, so an oversized texture is caught before an image is
  // made for it.
  if (t->L.size > pool->size) {
    bad = fail("texture storage %#llx exceeds the pool", (unsigned long long)t->L.size);
  } else {
    const VkTexImage *img = vk_texture_get(t);
    if (!img || img->format != VK_FORMAT_R8G8B8A8_UNORM) {
      bad = fail("vk_texture_get of an RGBA8 texture");
    } else {
      // The clear goes straight into a command buffer, not through an op, so the GPU write is
      // noted by hand.
      vk_texture_gpu_written(t);
      VkCommandBuffer cb = vk_upload_begin();
      const VkClearColorValue c{{0.2f, 0.4f, 0.6f, 1.0f}};
      const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
      rc_vkCmdClearColorImage(cb, img->image, VK_IMAGE_LAYOUT_GENERAL, &c, 1, &range);
      // Vulkan counts a clear command's writes as transfer writes. Without this barrier the later
      // present could read the image before the clear is visible to it.
      rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_CLEAR_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                        VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_READ_BIT);
      vk_upload_end();
      (void)plat_setenv("KZV_UPSCALER", "bilinear");
      // On only around this one present, and before it, or there would be nothing to fetch.
      vk_present_capture(1);
      bad = present_checks(t, w_out, h_out);
      vk_present_capture(0);
    }
  }
  be->texture_release(t);
  be->pool_fini(pool);
  return bad;
}

namespace {

// Reads both targets back through one buffer, which works because a colour texel and a depth texel
// are both 4 bytes. Run it only after the clear submission's fence has passed.
int clear_checks(tex_t *tc, tex_t *td) {
  std::vector<u8> buf(W * 4 * H);
  const QGXcopyRegion r = region(W, H);
  be->read_texels(tc, nullptr, &r, buf.data(), 1024, 0);
  for (u32 y = 0; y < H; y++)
    for (u32 x = 0; x < W; x++) {
      // The scissor {40, 24, 64, 32} covers x 40 to 103 and y 24 to 55; the upper bounds are
      // exclusive, so texel (104, 24) must still hold the first clear.
      const bool in = x >= 40 && x < 104 && y >= 24 && y < 56;
      const u32 want = in ? 0xFF0000FFu : 0xFF996633u;
      u32 got;
      memcpy(&got, &buf[(y * W + x) * 4], 4);
      if (got != want) return fail("colour texel (%d,%d) is %08x, expected %08x", (int)x, (int)y, got, want);
    }
  be->read_texels(td, nullptr, &r, buf.data(), 1024, 0);
  for (u32 y = 0; y < H; y++)
    for (u32 x = 0; x < W; x++) {
      const bool in = x >= 40 && x < 104 && y >= 24 && y < 56;
      // Both depths are exact in binary floating point, so comparing with != needs no tolerance.
      const float want = in ? 0.25f : 0.5f;
      float got;
      memcpy(&got, &buf[(y * W + x) * 4], 4);
      if (got != want) return fail("depth texel (%d,%d) is %g, expected %g", (int)x, (int)y, (double)got, (double)want);
    }
  return 0;
}

}  // namespace

// Colour and depth share one 2 MiB pool, a half each. The stream clears both targets whole, then
// again inside a small scissor, so the readback shows whether the second pair stayed within its
// rectangle.
int part_clears(void) {
  pool_t *pool = pool_make(0, POOL_CPU, g_heap + 4 * MiB, 2 * MiB, g_heap + 4 * MiB, 0,
                           "pool_init of a CPU-visible pool for the clear part");
  if (!pool) return 1;
  tex_t *tc = tex_make(0, pool, 0, QGX_FORMAT_RGBA8, W, H, 1, 1, 0, 2);
  tex_t *td = tex_make(1, pool, 1 * MiB, FMT_D32, W, H, 1, 1, 0, 3);
  int bad = 0;
  if (tc->L.size > 1 * MiB || td->L.size > 1 * MiB) {
    bad = fail("clear-part textures exceed their pool halves");
  } else {
    Stream s;
    p_set_rt rt{};
    rt.n = 1;
    rt.color[0] = tc;
    rt.depth = td;
    s.op(OP_SET_RT, rt);
    // Full clears come first, before the stream sets a scissor; they supply the values expected
    // outside the rectangle.
    s.op(OP_CLEAR_COLOR, p_clear_color{0, 0xF, {float_bits(0.2f), float_bits(0.4f), float_bits(0.6f), float_bits(1)}});
    s.op(OP_CLEAR_DS, p_clear_ds{0.5f, 1, 0, 0xFF});
    s.op(OP_SCISSOR, p_scissor{40, 24, 64, 32});
    s.op(OP_CLEAR_COLOR, p_clear_color{0, 0xF, {float_bits(1), 0, 0, float_bits(1)}});
    s.op(OP_CLEAR_DS, p_clear_ds{0.25f, 1, 0, 0xFF});
    // Widens the scissor again so the stream doesn't end on the small rectangle.
    s.op(OP_SCISSOR, p_scissor{0, 0, (i32)W, (i32)H});
    if (!submit_wait(s)) bad = fail("fence_wait of the clear submission timed out");
    else bad = clear_checks(tc, td);
  }
  be->texture_release(tc);
  be->texture_release(td);
  be->pool_fini(pool);
  return bad;
}

}  // namespace vkexec_probe
