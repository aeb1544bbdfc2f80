// Texture descriptors on the software driver with validation on: textures registered in slots as
// the game registers them, their handles resolved as a draw resolves them, the zero buffer and
// dummies made for the test and every entry and dummy destroyed at its end.
#pragma once

#include <vector>

#include "gfx/vk/exec/desc/desc_int.h"
#include "tests/vk/tex/image/image_world.h"

class DescWorld : public ImageWorld {
 public:
  // A shader resource of type bits type (storage format code format).
  static GfxShaderRes res(u16 type, u8 format = 0, u8 separate = 0);
  // A texture in the GPU-only range at offset off.
  static tex_t gpu(i32 target, i32 format, u32 w, u32 h, u32 depth, u32 levels = 1, u64 off = 0);

 protected:
  void SetUp() override;
  void TearDown() override;
  // Registers t at texture slot id (with view v when given) and a default sampler at slot sid;
  // the handle a binding holds.
  static u64 reg(int id, const tex_t &t, const view_t *v = nullptr, int sid = 1);
  // tex_info_full under the lock.
  VkDescriptorImageInfo full(const GfxShaderRes &r, u64 h, int storage, VkImage *image = nullptr, int separate = 0);
  // The image a slot resolves to.
  static VkTexImage *slot_image(int id);
  // Destroys every texture entry now, as the texture code does.
  static void destroy_all(void);

  VkExec *ex = nullptr;
};
