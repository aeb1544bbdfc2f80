/*
 * Puts the descriptor code into a known empty state and takes it down again. desc_rig_up must come
 * before any registration, since it forgets the slots, and the state it returns must go back to
 * desc_rig_down, which frees it.
 */
#include "tests/vk/exec/desc/desc_rig.h"

#include <cstdlib>
#include <cstring>

#include "gfx/qgx/tex/qgx_tex.h"
#include "gfx/vk/exec/desc/vk_exec_desc.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/tex/image/tex_image_int.h"
#include "gfx/vk/tex/install/vk_tex_install.h"
#include "gfx/vk/tex/slots/slots_int.h"
#include "tests/vk/tex/image/image_tex.h"

VkExec *desc_rig_up(void) {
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
  return (VkExec *)calloc(1, sizeof(VkExec));
}

void desc_rig_down(VkExec *ex, int device_up) {
  if (device_up) {
    // Texture entries go first, then the draw code's own objects, with a settle after each so that
    // deferred destruction is finished.
    desc_rig_destroy_all();
    desc_rig_settle();
    vk_exec_draw_shutdown();
    desc_rig_settle();
  }
  tex_slots_test_reset();
  // Restores the hook desc_rig_up replaced with an empty one.
  tex_slot_fresh = make_fresh_snap;
  free(ex);
}

tex_t desc_rig_gpu(i32 target, i32 format, u32 w, u32 h, u32 depth, u32 levels, u64 off) {
  tex_t t = image_tex(target, format, w, h, depth, levels, TEX_GPU_ONLY_LO + off);
  t.d.swizzle_r = 2, t.d.swizzle_g = 3, t.d.swizzle_b = 4, t.d.swizzle_a = 5;
  return t;
}

u64 desc_rig_reg(int id, const tex_t &t, const view_t *v, int sid) {
  vk_texture_register(id, &t, v);
  samp_par p{};
  p.lod_max = 1000.0f;
  vk_sampler_register(sid, &p);
  // Slot id in the low bits, sampler slot from bit 20: id 1 with sid 1 gives 0x100001.
  return (u64)(u32)id | (u64)(u32)sid << 20;
}

void desc_rig_destroy_all(void) { image_tex_destroy_all(); }

void desc_rig_settle(void) {
  vk_upload_flush(1);
  vk_mem_collect();
}
