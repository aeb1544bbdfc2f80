/*
 * Gives each registry test a clean start and the means to make, draw and inspect entries. SetUp
 * resets the alias setting and counters, and TearDown destroys every entry before the image
 * fixture underneath goes away. A test builds a record with gpu_tex, gets its entry through
 * lookup, fills it with paint and reads it back with texels. The lookup and count helpers take the
 * registry lock themselves, so callers do not hold it.
 */
#include "tests/vk/tex/reg/reg_world.h"

#include <cstring>

#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/exec/vk_exec.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/tex/reg/vk_tex_reg.h"

void RegWorld::SetUp() {
  ImageWorld::SetUp();
  up();
  // The lending the program installs: outside a recording on this thread, the upload batch.
  vk_exec_pass_install();
  tex_lock_enter();
  tex_reg.tex_alias = -1;
  tex_reg.n_alias_copied = tex_reg.n_alias_upload = tex_reg.n_alias_uninit = 0;
  tex_lock_leave();
}

void RegWorld::TearDown() {
  tex_lock_enter();
  // Destroying an entry changes the map being walked, so the scan starts over after each one until
  // the count is zero.
  while (tex_reg.by_key.n) {
    for (u32 s = 0; s < tex_reg.by_key.cap; s++)
      if (tex_reg.by_key.vals[s]) {
        destroy_tex(static_cast<Tex *>(tex_reg.by_key.vals[s]));
        break;
      }
  }
  tex_reg.tex_alias = -1;
  tex_lock_leave();
  ImageWorld::TearDown();
}

// Zero layers asks for a plain 2D target; 1 already makes an array.
tex_t RegWorld::gpu_tex(i32 format, u32 w, u32 h, u32 levels, u32 layers, u64 off) {
  tex_t t = layers ? texture(QGX_TEXTURE_TARGET_2D_ARRAY, format, w, h, layers, levels, TEX_GPU_ONLY_LO + off)
                   : texture(QGX_TEXTURE_TARGET_2D, format, w, h, 1, levels, TEX_GPU_ONLY_LO + off);
  t.d.swizzle_r = 2, t.d.swizzle_g = 3, t.d.swizzle_b = 4, t.d.swizzle_a = 5;
  return t;
}

tex_t RegWorld::swizzled(tex_t t) {
  t.d.swizzle_r = 4, t.d.swizzle_b = 2;
  return t;
}

Tex *RegWorld::lookup(const tex_t &t) {
  tex_lock_enter();
  Tex *e = entry_of(&t);
  tex_lock_leave();
  return e;
}

void RegWorld::paint(Tex *e, const tex_t &t, const float rgba[4]) {
  VkClearColorValue v{};
  memcpy(v.float32, rgba, sizeof v.float32);
  const VkImageSubresourceRange all{VK_IMAGE_ASPECT_COLOR_BIT, 0, e->pub.levels, 0, e->pub.layers};
  VkCommandBuffer cb = vk_upload_begin();
  // Orders the clear after earlier writes; the barrier after it makes the colour visible to later
  // work.
  rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_WRITE_BIT,
                    VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT);
  rc_vkCmdClearColorImage(cb, e->pub.image, VK_IMAGE_LAYOUT_GENERAL, &v, 1, &all);
  rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                    VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT);
  vk_upload_end();
  // Tells the registry that the GPU drew here, as the clear alone would not.
  vk_texture_gpu_written(&t);
}

std::vector<u32> RegWorld::texels(const Tex *e) {
  // Expects 4-byte texels: 16x16 gives 256 words.
  const u64 n = (u64)e->pub.width * e->pub.height;
  const std::vector<u8> bytes = read_back(e, n * 4);
  std::vector<u32> out(n);
  memcpy(out.data(), bytes.data(), n * 4);
  return out;
}

u64 RegWorld::entries(void) {
  tex_lock_enter();
  const u64 n = tex_reg.by_key.n;
  tex_lock_leave();
  return n;
}
