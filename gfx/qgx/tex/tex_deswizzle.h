// Conversion between the console's block-linear texture storage and plain rows of blocks.
//
// Positions across a row are in bytes of block data (block column k starts at byte k * bytes
// per block); vertical positions are in block rows; z is the slice of a 3D level. Storage
// pointers are the start of the texture's storage (the layout's `size` bytes); the level and
// layer are found inside it. Pitch-linear textures go through the same entry points as plain
// row copies. The functions hold no state and only touch the memory they are given.
#pragma once

#include "gfx/qgx/tex/qgx_tex.h"

// Byte offset, from a level's start, of byte x of block row y of slice z in a block-linear level
// of row_bytes bytes per row and `rows` block rows, with tile shifts th and td (at most 15).
u64 qgx_bl_offset(u64 x, u32 y, u32 z, u64 row_bytes, u32 rows, u32 th, u32 td);

// A whole block-linear image at bl (row_bytes x rows x slices, tile shifts th and td taken as
// given) and rows at lin, pitch bytes apart: to_linear 1 copies to the rows, 0 into the image.
// Bytes of the image's tiles outside its rows, columns and slices are not touched.
void tex_bl_copy(void *bl, void *lin, u64 pitch, u64 row_bytes, u32 rows, u32 slices, u32 th, u32 td,
                 int to_linear);

// The geometry of one level and layer of a block-linear texture: bytes per row of blocks, block
// rows, slices, the level's byte offset in the storage, its tile shifts and bytes per block.
// -1 (nothing written) for a texture that cannot be converted: a multisample or buffer target,
// pitch-linear storage, more than one sample, an unknown format, a description without a
// layout, a level not below max(levels, 1) or a layer not below the layout's layers.
int qgx_deswizzle_geom(const qgx_texdesc *d, u32 level, u32 layer, u64 *row_bytes, u32 *rows,
                       u32 *slices, u64 *base, u32 *th, u32 *td, u32 *bpb);

// A whole level and layer from the storage at src into rows at dst, dst_pitch bytes apart (the
// slices of a 3D level follow each other). 0, or -1 when the texture is refused or the pitch is
// shorter than a row.
int qgx_deswizzle(const qgx_texdesc *d, u32 level, u32 layer, const void *src, void *dst,
                  u64 dst_pitch);
// The reverse: rows at src, src_pitch apart, into the storage at dst.
int qgx_swizzle(const qgx_texdesc *d, u32 level, u32 layer, const void *src, u64 src_pitch,
                void *dst);

// A box of wb bytes by h block rows at (x, y) of slice z, between the storage and rows at
// `rows`, pitch bytes apart: to_linear 1 reads the texture, 0 writes it. -1 when the texture is
// refused, the box leaves the level, or rows of the box would overlap (pitch < wb with h > 1).
int qgx_texels_box(const qgx_texdesc *d, u32 level, u32 layer, u64 x, u32 y, u32 z, u64 wb,
                   u32 h, void *storage, void *rows, u64 pitch, int to_linear);
