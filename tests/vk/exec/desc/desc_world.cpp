/*
 * Builds the state the descriptor tests run on and hands most of the work to the desc_rig
 * functions. SetUp puts the rig on top of ImageWorld, and TearDown takes it down first, in reverse
 * order. The ex made in between is what full() resolves handles with.
 */
#include "tests/vk/exec/desc/desc_world.h"

#include "tests/vk/exec/desc/desc_rig.h"

void DescWorld::SetUp() {
  ImageWorld::SetUp();
  up();
  ex = desc_rig_up();
}

void DescWorld::TearDown() {
  desc_rig_down(ex, c != nullptr);
  ex = nullptr;
  ImageWorld::TearDown();
}

void DescWorld::destroy_all(void) { desc_rig_destroy_all(); }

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
  return desc_rig_gpu(target, format, w, h, depth, levels, off);
}

u64 DescWorld::reg(int id, const tex_t &t, const view_t *v, int sid) { return desc_rig_reg(id, t, v, sid); }

VkDescriptorImageInfo DescWorld::full(const GfxShaderRes &r, u64 h, int storage, VkImage *image, int separate) {
  VkDescriptorImageInfo out{};
  VkImage im = VK_NULL_HANDLE;
  // The lock spans the whole lookup; im starts null, so *image is written whatever the lookup
  // finds.
  tex_lock_enter();
  tex_info_full(ex, &r, h, storage, separate, &out, &im);
  tex_lock_leave();
  if (image) *image = im;
  return out;
}

VkTexImage *DescWorld::slot_image(int id) { return vk_texture_by_id(id, nullptr, nullptr); }
