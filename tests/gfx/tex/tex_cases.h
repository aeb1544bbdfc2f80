// Texture descriptions with their known storage layouts, shared by the layout tests and the
// layout fuzz target's seeds.
#pragma once

#include <vector>

#include "gfx/qgx/tex/qgx_tex.h"

// A 2D description of one format, size and level count; everything else at its default.
inline qgx_texdesc tex_2d(i32 format, u32 w, u32 h, u32 levels = 1) {
  qgx_texdesc d{};
  d.target = QGX_TEXTURE_TARGET_2D;
  d.format = format;
  d.samples = 1;
  d.width = w;
  d.height = h;
  d.depth = 1;
  d.levels = levels;
  d.swizzle_r = 2, d.swizzle_g = 3, d.swizzle_b = 4, d.swizzle_a = 5;
  return d;
}

// The same with another target, depth or layer count.
inline qgx_texdesc tex_of(i32 target, i32 format, u32 w, u32 h, u32 depth, u32 levels = 1) {
  qgx_texdesc d = tex_2d(format, w, h, levels);
  d.target = target;
  d.depth = depth;
  return d;
}


inline qgx_texdesc with_samples(qgx_texdesc d, i32 n) {
  d.samples = n;
  return d;
}
inline qgx_texdesc with_flags(qgx_texdesc d, i32 f) {
  d.flags = f;
  return d;
}
inline qgx_texdesc with_pkg(qgx_texdesc d, u32 p) {
  d.pkg_block_h = p;
  return d;
}

// Textures of every shape the copies meet: partial GOB columns, rows of several GOBs, BC and
// ASTC blocks, 3D tiles, layers, packaged and minimal layouts.
inline std::vector<qgx_texdesc> tex_shapes() {
  return {
      tex_2d(37, 40, 9, 6),
      tex_2d(37, 40, 128, 8),
      tex_2d(72, 160, 160, 8),
      tex_2d(66, 100, 60, 3),
      tex_2d(37, 18, 20),  // 72-byte rows
      tex_2d(25, 21, 13, 2),  // 3-byte texels: 63-byte rows
      tex_2d(34, 7, 9),
      tex_of(QGX_TEXTURE_TARGET_RECTANGLE, 50, 33, 17, 1),
      tex_of(QGX_TEXTURE_TARGET_3D, 37, 32, 32, 16, 5),
      with_pkg(tex_of(QGX_TEXTURE_TARGET_3D, 46, 20, 12, 7, 3), 0x22),
      tex_of(QGX_TEXTURE_TARGET_2D_ARRAY, 37, 64, 64, 3, 3),
      tex_of(QGX_TEXTURE_TARGET_CUBEMAP, 37, 16, 16, 1, 2),
      tex_of(QGX_TEXTURE_TARGET_CUBEMAP_ARRAY, 46, 24, 24, 12, 2),
      tex_of(QGX_TEXTURE_TARGET_1D, 37, 300, 1, 1, 2),
      tex_of(QGX_TEXTURE_TARGET_1D_ARRAY, 37, 50, 4, 1),
      tex_2d(128, 100, 100, 3),
      tex_2d(133, 50, 50),
      with_flags(tex_2d(37, 40, 40), QGX_TEXTURE_FLAGS_MINIMAL_LAYOUT),
      with_pkg(tex_2d(72, 160, 160, 8), 4),
      with_samples(tex_2d(37, 30, 30, 2), 0),
      tex_2d(72, 0, 3),  // one block
  };
}
