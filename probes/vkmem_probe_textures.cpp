// The textures case: mirrored textures uploaded from their block-linear storage and uploaded again
// after CPU writes, a compressed texture, a texture in a physical pool written and read through
// texels, a slot that follows the live texture at its storage, and sampler slots.
#include <cstdio>
#include <cstring>
#include <vector>

#include "gfx/qgx/tex/qgx_tex.h"
#include "gfx/qgx/tex/tex_deswizzle.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/tex/reg/vk_tex_reg.h"
#include "gfx/vk/tex/slots/vk_tex_slots.h"
#include "gfx/vk/tex/texels/vk_tex_texels.h"
#include "gfx/vk/tex/upload/vk_tex_upload.h"
#include "probes/vkmem_probe_gpu_int.h"
#include "probes/vkmem_probe_int.h"

namespace vkmem_probe {

namespace {


// The linear reference of each level of a texture.
using Levels = std::vector<std::vector<u8>>;

// Builds a texture record by hand. The description must be complete before qgx_tex_layout derives
// the layout from it. pool_rec is the guest address of the pool's copied record, not the host
// pointer, and the callers give each texture its own serial.
tex_t make_tex(const pool_t *pool, u64 pool_rec, u64 off, i32 format, u32 w, u32 h, u32 levels, u64 serial) {
  tex_t t{};
  t.magic = QGX_TEX_MAGIC;
  t.d.target = QGX_TEXTURE_TARGET_2D;
  t.d.format = format;
  t.d.width = w;
  t.d.height = h;
  t.d.depth = 1;
  t.d.levels = levels;
  qgx_tex_layout(&t.d, &t.L);
  t.mem = pool->mem + off;
  t.pool = pool_rec;
  t.off = (i64)off;
  t.serial = serial;
  return t;
}

// New random texels for every level, written into the storage in the reference layout.
int fill_storage(const tex_t &t, Levels *lin) {
  // A level count of 0 is treated as one level.
  const u32 levels = t.d.levels ? t.d.levels : 1;
  lin->resize(levels);
  for (u32 lv = 0; lv < levels; lv++) {
    u64 row_bytes = 0, base = 0;
    u32 rows = 0, slices = 0, th = 0, td = 0, bpb = 0;
    if (qgx_deswizzle_geom(&t.d, lv, 0, &row_bytes, &rows, &slices, &base, &th, &td, &bpb) != 0) {
      fail("geometry of level %u", lv);
      return 1;
    }
    std::vector<u8> &l = (*lin)[lv];
    l.resize(row_bytes * rows);
    rnd_fill(l.data(), l.size());
    // Writes straight through the CPU's mapping, using the reference layout rather than the tested
    // routines, so that an error in the upload's deswizzle can't cancel itself out.
    ref_swizzle(l.data(), (u8 *)(uintptr_t)(t.mem + base), row_bytes, rows, 1, th, td);
  }
  return 0;
}

// One whole level read through the image (gpu 1) or through ReadTexels (gpu 0), against the
// reference.
int read_back(tex_t &t, u32 lv, const Levels &lin, int gpu, const char *what) {
  // The view narrows the texture to the one level under test.
  view_t v{};
  v.flags = 1;
  v.base_level = (u8)lv;
  v.nlevels = 1;
  QGXcopyRegion r{};
  // Each level halves the size, rounded down but never below 1: 200x120 at level 2 is 50x30.
  r.width = (i32)(t.d.width >> lv ? t.d.width >> lv : 1);
  r.height = (i32)(t.d.height >> lv ? t.d.height >> lv : 1);
  r.depth = 1;
  u64 row_bytes = 0, base = 0;
  u32 rows = 0, slices = 0, th = 0, td = 0, bpb = 0;
  qgx_deswizzle_geom(&t.d, lv, 0, &row_bytes, &rows, &slices, &base, &th, &td, &bpb);
  std::vector<u8> got(row_bytes * rows, 0);
  // vk_read_texels gives no result that is used here, so on that path ok stays 1 and the byte
  // comparison alone decides.
  int ok = 1;
  if (gpu) ok = vk_texture_read_image(&t, &v, &r, got.data(), (i64)row_bytes, 0);
  else vk_read_texels(&t, &v, &r, got.data(), (i64)row_bytes, 0);
  if (!ok || got != lin[lv]) {
    fail("%s level %u (%ux%u, format %#x) read back %s the CPU reference", what, lv, (unsigned)r.width,
         (unsigned)r.height, (unsigned)t.d.format, ok ? "differs from" : "failed against");
    return 1;
  }
  g_gpu_checks++;
  return 0;
}

// The counter is a running total, so callers compare two readings instead of expecting an absolute
// value.
u64 reuploads(void) {
  u64 n = 0;
  vk_texture_stats(nullptr, nullptr, &n);
  return n;
}

}  // namespace

int test_textures(pool_t *tpool, pool_t *phys, u64 recs) {
  // The front end's texture records name their pool by its guest address: the records go into
  // the guest heap, where the texture code may read them.
  memcpy((void *)(uintptr_t)recs, tpool, sizeof *tpool);
  // The second record sits 64 bytes after the first, the address later passed to make_tex for the
  // physical pool. A pool_t must fit in 64 bytes, or this copy would overwrite the end of the
  // first record.
  memcpy((void *)(uintptr_t)(recs + 64), phys, sizeof *phys);
  tex_t t = make_tex(tpool, recs, 0, QGX_FORMAT_RGBA8, 200, 120, 3, 1);
  Levels lin, bl, gl;
  if (fill_storage(t, &lin)) return 1;
  const VkTexImage *img = vk_texture_get(&t);
  if (!img || !img->mirrored || img->levels != 3 || img->format != VK_FORMAT_R8G8B8A8_UNORM) {
    fail("RGBA8 texture image");
    return 1;
  }
  for (u32 lv = 0; lv < 3; lv++)
    if (read_back(t, lv, lin, 1, "RGBA8")) return 1;

  // Read before the storage is rewritten. The three level reads that follow must together cause
  // exactly one re-upload: none would mean the CPU's writes went unnoticed, and three that the
  // whole upload is repeated per level.
  const u64 before = reuploads();
  if (fill_storage(t, &lin)) return 1;
  for (u32 lv = 0; lv < 3; lv++)
    if (read_back(t, lv, lin, 1, "RGBA8 rewritten")) return 1;
  if (reuploads() - before != 1) {
    fail("storage rewritten: %llu re-uploads (want 1)", (unsigned long long)(reuploads() - before));
    return 1;
  }
  // The same reference as the image reads, but level 1 now comes through ReadTexels.
  if (read_back(t, 1, lin, 0, "RGBA8 ReadTexels from storage")) return 1;

  // Placed 256 KiB into the pool; b2 later reuses this very offset.
  tex_t b = make_tex(tpool, recs, 256 * KiB, QGX_FORMAT_RGBA_DXT1, 64, 48, 1, 2);
  if (fill_storage(b, &bl)) return 1;
  img = vk_texture_get(&b);
  if (!img || img->format != VK_FORMAT_BC1_RGBA_UNORM_BLOCK) {
    fail("BC1 texture image");
    return 1;
  }
  if (read_back(b, 0, bl, 1, "BC1")) return 1;

  // Unlike the two textures before it, this one must be bound and not mirrored.
  tex_t g = make_tex(phys, recs + 64, 0, QGX_FORMAT_RGBA8, 64, 64, 1, 3);
  img = vk_texture_get(&g);
  if (!img || img->mirrored || !img->bound) {
    fail("texture in a physical pool (mirrored %d, bound %d)", img ? img->mirrored : -1, img ? img->bound : -1);
    return 1;
  }
  // Here the texels go in through WriteTexels instead of fill_storage. A row is 64 * 4 = 256 bytes
  // and the image 256 * 64 = 16384, the two strides passed below.
  gl.assign(1, std::vector<u8>(64 * 64 * 4));
  rnd_fill(gl[0].data(), gl[0].size());
  const QGXcopyRegion whole{0, 0, 0, 64, 64, 1};
  vk_write_texels(&g, nullptr, &whole, gl[0].data(), 256, 16384);
  if (read_back(g, 0, gl, 0, "physical-pool RGBA8 WriteTexels")) return 1;

  // Slot 5 is registered with b, then b is released and b2 takes over its storage with another
  // format and size. Looking up slot 5 must now give b2's image, so this order of calls is the
  // test itself.
  vk_texture_register(5, &b, nullptr);
  vk_texture_release(&b);
  tex_t b2 = make_tex(tpool, recs, 256 * KiB, QGX_FORMAT_RGBA8, 16, 12, 1, 4);
  const VkTexImage *live = vk_texture_get(&b2);
  const VkTexImage *slot = vk_texture_by_id(5, nullptr, nullptr);
  if (!live || !slot || slot->image != live->image) {
    fail("slot 5 does not follow the live texture at its storage");
    return 1;
  }

  samp_par p{};
  p.minf = 5;
  p.magf = 1;
  p.ws = p.wt = p.wr = 1;
  p.lod_max = 1000;
  p.aniso = 16;
  vk_sampler_register(0, &p);
  const VkSampler s = vk_sampler_by_id(0);
  // Slot 0 must hand back the same sampler that a direct lookup by parameters finds, and slot 1,
  // which this case never registers, must be empty.
  if (!s || s != vk_sampler_for(&p) || vk_sampler_by_id(1)) {
    fail("sampler slots");
    return 1;
  }

  // Added to the nine that read_back counted on its own (3 + 3 + 1 + 1 + 1), which makes 16 for a
  // full pass.
  g_gpu_checks += 7;
  // b is not in this list because it was released in the slot step.
  vk_texture_release(&t);
  vk_texture_release(&b2);
  vk_texture_release(&g);
  u64 images = 0, uploads = 0, re = 0;
  vk_texture_stats(&images, &uploads, &re);
  printf("probe-vkmem: textures: RGBA8 3 levels and BC1 equal to the CPU reference after upload, re-upload after "
         "CPU writes, physical-pool alias WriteTexels/ReadTexels, slot redirect, samplers (%llu images, %llu uploads, "
         "%llu re-uploads)\n",
         (unsigned long long)images, (unsigned long long)uploads, (unsigned long long)re);
  return 0;
}

}  // namespace vkmem_probe
