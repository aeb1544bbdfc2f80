// The source record of a texture, as recording writes it and the offline encoder reads it: a
// header, the region table and the texture's guest storage.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "gfx/qgx/tex/tex_deswizzle.h"
#include "gfx/vk/tex/store/texpre_int.h"
#include "gfx/vk/tex/tex.h"

namespace {

// Packs a texture into one flat record and reads it back with its sizes checked against the
// texture's description. Parsing checks the length before it reads regions, computes the regions
// again from the description and compares them, and fills the result only at the end. The parsed
// storage still points into the record, so the record must outlive the result.
constexpr char kMagic[8] = {'K', 'Z', 'V', 'T', 'X', 'P', 'R', '1'};

VkTexpreRegion region_at(const u8 *rec, u32 i) {
  VkTexpreRegion r;
  memcpy(&r, rec + TEXPRE_HEAD_BYTES + (u64)i * sizeof r, sizeof r);
  return r;
}

}  // namespace

u8 *texpre_src_build(const qgx_texdesc *d, const VkTexpreRegion *r, u32 n, const void *storage, u64 size, u64 *len) {
  const u64 table = (u64)n * sizeof *r, total = TEXPRE_HEAD_BYTES + table + size;
  u8 *rec = (u8 *)malloc(total);
  if (!rec) return nullptr;
  // Zeroing also clears pad, which the parser requires to be 0.
  TexpreSrcHead h{};
  memcpy(h.magic, kMagic, sizeof kMagic);
  h.size = size;
  h.d = *d;
  h.d.swizzle_pad = 0;
  h.n = n;
  memcpy(rec, &h, sizeof h);
  // memcpy must not get a null pointer even for 0 bytes, and an empty table or storage may come
  // with one.
  if (table) memcpy(rec + TEXPRE_HEAD_BYTES, r, table);
  if (size) memcpy(rec + TEXPRE_HEAD_BYTES + table, storage, size);
  *len = total;
  return rec;
}

int texpre_src_parse(const u8 *rec, u64 len, TexpreSrc *out, char *cause, size_t cap) {
  *out = TexpreSrc{};
  if (len < TEXPRE_HEAD_BYTES)
    return rt_cause(cause, cap, "it is %llu bytes, shorter than the 64-byte header", (unsigned long long)len);
  TexpreSrcHead h;
  memcpy(&h, rec, sizeof h);
  if (memcmp(h.magic, kMagic, sizeof kMagic) != 0) return rt_cause(cause, cap, "it does not begin with KZVTXPR1");
  u64 want;
  // The table's part cannot overflow, since n has 32 bits; only adding the header's own size can.
  // The exact match keeps every later region_at inside the record.
  if (__builtin_add_overflow(TEXPRE_HEAD_BYTES + (u64)h.n * sizeof(VkTexpreRegion), h.size, &want) || want != len)
    return rt_cause(cause, cap, "the record is %llu bytes, its header gives 64 + 20 x %u regions + %llu of storage",
                (unsigned long long)len, h.n, (unsigned long long)h.size);
  if (h.pad) return rt_cause(cause, cap, "its padding word is %u, not 0", h.pad);
  const qgx_texdesc &d = h.d;
  TexVkFormat f;
  if (!tex_vk_format(d.format, &f) || !f.astc_bw)
    return rt_cause(cause, cap, "format %d is not an ASTC format the program decodes", d.format);
  if (d.flags & (QGX_TEXTURE_FLAGS_LINEAR | QGX_TEXTURE_FLAGS_LINEAR_RENDER_TARGET))
    return rt_cause(cause, cap, "its storage is pitch-linear");
  // The storage and the regions must be what the description makes of them: the deswizzle
  // writes the level the description gives into a buffer sized from the region.
  qgx_texlayout L;
  qgx_tex_layout(&d, &L);
  if (!L.size) return rt_cause(cause, cap, "its description has no storage layout");
  if (h.size != L.size)
    return rt_cause(cause, cap, "it holds %llu bytes of storage, its description %llu", (unsigned long long)h.size,
                (unsigned long long)L.size);
  if (!h.n) return rt_cause(cause, cap, "it has no regions");
  // Regions run level by level, so the leading ones of level 0 count the layers: 18 regions whose
  // first 6 are level 0 give 6 layers and 3 levels.
  u32 layers = 0;
  while (layers < h.n && region_at(rec, layers).level == 0) layers++;
  const u32 levels = layers ? h.n / layers : 0;
  // The test for zero layers comes first, because the remainder would divide by zero.
  if (!layers || h.n % layers || levels > std::max(d.levels, 1u) || layers > std::max(L.layers, 1u))
    return rt_cause(cause, cap, "its %u regions are not whole levels of the description's %u levels of %u layers", h.n,
                std::max(d.levels, 1u), std::max(L.layers, 1u));
  auto *regions = (VkTexpreRegion *)malloc((size_t)h.n * sizeof(VkTexpreRegion));
  if (!regions) return rt_cause(cause, cap, "out of memory for %u regions", h.n);
  vk_texpre_regions(&d, levels, layers, regions);
  const u32 bw = f.astc_bw, bh = f.astc_bh;
  u64 bytes = 0;
  for (u32 i = 0; i < h.n; i++) {
    const VkTexpreRegion r = region_at(rec, i), &e = regions[i];
    // Comparing bytes works because a region is five 32-bit values without padding.
    if (memcmp(&r, &e, sizeof r) != 0) {
      rt_cause(cause, cap, "region %u is %ux%ux%u level %u layer %u, its description gives %ux%ux%u level %u layer %u", i,
           r.w, r.h, r.slices, r.level, r.layer, e.w, e.h, e.slices, e.level, e.layer);
      free(regions);
      return 0;
    }
    u64 texels;
    // A saturated region size is caught here, by the sum's overflow or by the limit. A slice of
    // 1024 x 1024 takes 1 MiB of BC7 and 4 MiB of texels.
    if (__builtin_add_overflow(bytes, vk_texpre_region_bytes(&r), &bytes) || bytes > TEXPRE_MAX_BYTES ||
        __builtin_mul_overflow((u64)r.w * 4, (u64)r.h, &texels) || texels > TEXPRE_MAX_BYTES) {
      free(regions);
      return rt_cause(cause, cap, "its BC7 or a slice of its texels would pass 1 GiB");
    }
    u64 row_bytes, base;
    u32 rows, slices, th, td, bpb;
    // Sizes are counted in ASTC blocks of 16 bytes, rounded up: a width of 100 with 8-texel blocks
    // needs 13 blocks, or 208 bytes a row.
    if (qgx_deswizzle_geom(&d, r.level, r.layer, &row_bytes, &rows, &slices, &base, &th, &td, &bpb) ||
        row_bytes != ((u64)r.w + bw - 1) / bw * 16 || rows != ((u64)r.h + bh - 1) / bh || slices != r.slices) {
      free(regions);
      return rt_cause(cause, cap, "level %u layer %u has no storage layout of its size", r.level, r.layer);
    }
  }
  out->d = d;
  out->n = h.n;
  out->regions = regions;
  out->storage = rec + TEXPRE_HEAD_BYTES + (u64)h.n * sizeof(VkTexpreRegion);
  out->size = h.size;
  out->bw = bw;
  out->bh = bh;
  out->srgb = f.astc_srgb;
  out->out_bytes = bytes;
  return 1;
}

void texpre_src_free(TexpreSrc *s) {
  // A failed parse leaves regions null, so calling this after one, or twice, frees nothing more.
  free(s->regions);
  s->regions = nullptr;
}
