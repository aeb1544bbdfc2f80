#include "gfx/vk/tex/install/vk_tex_install.h"

#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/tex/evict/vk_tex_evict.h"
#include "gfx/vk/tex/image/vk_tex_image.h"
#include "gfx/vk/tex/reg/tex_reg_int.h"
#include "gfx/vk/tex/texels/vk_tex_texels.h"
#include "gfx/vk/tex/reg/vk_tex_reg.h"
#include "gfx/vk/tex/slots/vk_tex_slots.h"
#include "gfx/vk/tex/sparse/vk_sparse.h"
#include "gfx/vk/tex/upload/vk_tex_upload.h"
#include "gfx/vk/tex/vk_astc.h"

void vk_tex_install(void) {
  VkHooks &h = vk_hooks;
  h.sampler_register = vk_sampler_register;
  h.texture_get = vk_texture_get;
  h.texture_release = vk_texture_release;
  h.texture_range_gone = vk_texture_range_gone;
  h.texture_register = [](int id, tex_t *t, const view_t *v) { vk_texture_register(id, t, v); };
  h.texture_reg_serial = vk_texture_reg_serial;
  h.texture_new_submit = vk_texture_new_submit;
  h.texture_epoch = vk_texture_epoch;
  h.texture_cpu_stale = vk_texture_cpu_stale;
  h.texture_dirty_fence = vk_texture_dirty_fence;
  h.read_texels = vk_read_texels;
  h.write_texels = vk_write_texels;
  h.texture_texel_span = vk_texture_texel_span;
  h.texture_last_write = vk_texture_last_write;
  h.texture_write_back = vk_texture_write_back;
  h.texture_small_dirty = vk_texture_small_dirty;
  h.texture_write_back_small = vk_texture_write_back_small;
  h.glyphs_due = vk_glyphs_due;
  h.glyphs_redo = vk_glyphs_redo;
  h.texture_trim = vk_texture_trim;
  h.texture_census = vk_texture_census;
  // The memory code's shutdown: every texture and sampler goes with the device.
  h.texture_shutdown = vk_texture_shutdown;
  // The ASTC mode is decided (and logged) at the back end's first operations; the decoder goes
  // with the device.
  h.astc_mode = []() { (void)vk_astc_mode(); };
  h.astc_release = vk_astc_release;
  // Sparse residency: binds before every submission and upload batch, remaps after MapVirtual,
  // and its memory at device teardown.
  h.sparse_order = [](VkSparseOrder *order, u64 value, int mode) { *order = vk_sparse_order(value, mode); };
  h.sparse_remap = vk_sparse_remap;
  h.sparse_shutdown = vk_sparse_shutdown;
  vk_tex_image_install();
}
