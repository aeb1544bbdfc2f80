#include "tests/vk/exec/desc/desc_world.h"

#include <cstdlib>
#include <cstring>

#include "gfx/qgx/tex/qgx_tex.h"
#include "gfx/vk/exec/desc/vk_exec_desc.h"
#include "gfx/vk/tex/install/vk_tex_install.h"
#include "gfx/vk/tex/slots/slots_int.h"

void DescWorld::SetUp() {
  ImageWorld::SetUp();
  up();
  vk_tex_install();
  vk_exec_desc_install();
  tex_slots_test_reset();
  // Textures in the GPU-only range need no check of guest memory.
  tex_slot_fresh = [](Tex *) {};
  desc_test_reread();
  vk_exec_bind_thread();
  memset(TD, 0, sizeof(TexMemo) * TEX_MEMO_N);
  memset(td_stat, 0, sizeof td_stat);
  dummies_init();
  ex = (VkExec *)calloc(1, sizeof(VkExec));
}

void DescWorld::TearDown() {
  if (c) {
    destroy_all();
    settle();
    vk_exec_draw_shutdown();
    settle();
  }
  tex_slots_test_reset();
  tex_slot_fresh = make_fresh_snap;
  free(ex);
  ImageWorld::TearDown();
}

void DescWorld::destroy_all(void) {
  tex_lock_enter();
  std::vector<Tex *> all;
  for (u32 i = 0; i < tex_reg.by_key.cap; i++)
    if (tex_reg.by_key.vals && tex_reg.by_key.vals[i]) all.push_back((Tex *)tex_reg.by_key.vals[i]);
  for (Tex *e : all) destroy_tex(e);
  tex_lock_leave();
}

GfxShaderRes DescWorld::res(u16 type, u8 format, u8 separate) {
  GfxShaderRes r{};
  r.binding = 1;
  r.slot = 0;
  r.type = type;
  r.format = format;
  r.separate = separate;
  r.cbuf_slot = -1;
  r.count = 1;
  return r;
}

tex_t DescWorld::gpu(i32 target, i32 format, u32 w, u32 h, u32 depth, u32 levels, u64 off) {
  tex_t t = texture(target, format, w, h, depth, levels, TEX_GPU_ONLY_LO + off);
  t.d.swizzle_r = 2, t.d.swizzle_g = 3, t.d.swizzle_b = 4, t.d.swizzle_a = 5;
  return t;
}

u64 DescWorld::reg(int id, const tex_t &t, const view_t *v, int sid) {
  vk_texture_register(id, &t, v);
  samp_par p{};
  p.lod_max = 1000.0f;
  vk_sampler_register(sid, &p);
  return (u64)(u32)id | (u64)(u32)sid << 20;
}

VkDescriptorImageInfo DescWorld::full(const GfxShaderRes &r, u64 h, int storage, VkImage *image, int separate) {
  VkDescriptorImageInfo out{};
  VkImage im = VK_NULL_HANDLE;
  tex_lock_enter();
  tex_info_full(ex, &r, h, storage, separate, &out, &im);
  tex_lock_leave();
  if (image) *image = im;
  return out;
}

VkTexImage *DescWorld::slot_image(int id) { return vk_texture_by_id(id, nullptr, nullptr); }
