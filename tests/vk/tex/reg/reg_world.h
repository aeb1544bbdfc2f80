// Texture entries on the software driver with validation on: textures found or made through the
// registry, their images painted on the GPU as a replay would, the upload batch lent (as the
// program lends it outside a recording), and every entry destroyed at the end of the test.
#pragma once

#include <vector>

#include "tests/vk/tex/image/image_world.h"

class RegWorld : public ImageWorld {
 public:
  // A record of a description at a storage address (depth: slices of 3D, layers of arrays).
  static tex_t tex_at(i32 target, i32 format, u32 w, u32 h, u32 depth, u32 levels, u64 mem) {
    return texture(target, format, w, h, depth, levels, mem);
  }
  // A 2D (or, with layers, 2D-array) texture in the GPU-only range, at offset off.
  static tex_t gpu_tex(i32 format, u32 w, u32 h, u32 levels = 1, u32 layers = 0, u64 off = 0);
  // The same description with another swizzle (blue and red swapped).
  static tex_t swizzled(tex_t t);

 protected:
  void SetUp() override;
  void TearDown() override;
  // entry_of under the lock.
  static Tex *lookup(const tex_t &t);
  // Clears every level and layer of e's image to the bytes of rgba on the GPU, then tells the
  // registry that t was written there.
  void paint(Tex *e, const tex_t &t, const float rgba[4]);
  // The 32-bit texels of level 0, layer 0 of a 4-byte-per-texel image.
  std::vector<u32> texels(const Tex *e);
  static u64 entries(void);
};
