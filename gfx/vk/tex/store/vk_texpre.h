// The store of precomputed BC7 textures: BC7 versions of the game's ASTC textures, made offline by
// the --texpre mode with a careful CPU encoder and kept as "%016llx.bc7.zst" files named by a key
// of each texture's shape and storage. An upload that finds its key fills the image from the file;
// one that does not records the texture's ASTC storage and regions as a source ("src/%016llx.astc.zst")
// for the next offline run.
#pragma once

#include "gfx/qgx/tex/qgx_tex.h"
#include "platform/plat_types.h"

// One region of a texture: one level of one layer, in texels (slices 1 unless the texture is 3D).
struct VkTexpreRegion {
  u32 w, h, slices, level, layer;
};
static_assert(sizeof(VkTexpreRegion) == 20, "a region is five 32-bit values in the source record");

// Starts the store once (settings, the index of its BC7 files) and says whether it is on.
int vk_texpre_on(void);

// XXH3 (64-bit, seed 0) of n bytes.
u64 vk_texpre_hash(const void *p, u64 n);
// The store key of a texture: its storage bytes hashed together with its format and its regions
// (sizes, levels and layers), so that equal bytes of textures of another shape never share a file.
u64 vk_texpre_key(i32 format, const VkTexpreRegion *regions, u32 n, const void *storage, u64 size);

// The regions an upload of levels x layers of the description forms, level by level and, within a
// level, layer by layer; out holds levels * layers records. Heights are 1 for one-dimensional
// targets, slices follow the depth only for 3D ones. Returns the count.
u32 vk_texpre_regions(const qgx_texdesc *d, u32 levels, u32 layers, VkTexpreRegion *out);
// Bytes of BC7 blocks of a region: ceil(w / 4) x ceil(h / 4) x slices x 16.
u64 vk_texpre_region_bytes(const VkTexpreRegion *r);

// The store is on and held a BC7 file of this key when it started.
int vk_texpre_has(u64 key);
// Decodes the key's BC7 file into dst, which takes exactly size bytes; 1 on success. A file that
// does not hold exactly that is not used (logged, at most 16 times) and stays where it is.
int vk_texpre_load(u64 key, void *dst, u64 size);
// Records a texture's source for the next offline run, once per key and run, written by a
// thread of its own; nothing when the store or recording is off. Fatal when the record cannot
// be had in memory.
void vk_texpre_record(u64 key, const qgx_texdesc *desc, const VkTexpreRegion *regions, u32 n, const void *storage,
                      u64 size);

// The --texpre mode: encodes the recorded sources into BC7 files and splits old one-frame BC7
// files into 4 MiB frames. 0 when every file succeeded, 1 when the store is off or a file failed.
int vk_texpre_encode(void);
