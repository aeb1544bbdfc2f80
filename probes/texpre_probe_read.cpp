// The one texture of a game texture container that a --probe-texpre list line names: the zstd
// frame, the texture table, the record's fields and level 0, moved from block-linear storage into
// rows of blocks. Every offset and size is checked against the decompressed bytes before use.
#include <zstd.h>

#include <cstdio>
#include <cstring>

#include "gfx/qgx/tex/tex_deswizzle.h"
#include "probes/texpre_probe_int.h"

namespace {

// Record fields (offsets from the record's start).
constexpr u64 kDim = 0x11, kFormat = 0x1C, kWidth = 0x24, kHeight = 0x28, kOne = 0x30, kBlockHeight = 0x34,
              kLevels = 0x70, kRecordEnd = 0x78;
// The container's offset of its texture table.
constexpr u64 kTableAt = 40;
// Block sizes of the ASTC formats 0x2D00.. 0x3AFF, by (format >> 8) - 0x2D.
constexpr u8 kFootprints[14][2] = {{4, 4}, {5, 4}, {5, 5}, {6, 5}, {6, 6}, {8, 5}, {8, 6},
                                   {8, 8}, {10, 5}, {10, 6}, {10, 8}, {10, 10}, {12, 10}, {12, 12}};
// Block heights above 32 GOBs do not exist.
constexpr u32 kMaxBlockHeight = 5;

u64 u64_at(const std::vector<u8> &c, u64 at) {
  u64 v;
  memcpy(&v, c.data() + at, 8);
  return v;
}
u32 u32_at(const std::vector<u8> &c, u64 at) {
  u32 v;
  memcpy(&v, c.data() + at, 4);
  return v;
}

// Room for n bytes at `at` inside the content.
bool fits(const std::vector<u8> &c, u64 at, u64 n) { return at <= c.size() && n <= c.size() - at; }

thread_local char g_why[160];
template <class... A>
const char *why(const char *fmt, A... a) {
  snprintf(g_why, sizeof g_why, fmt, a...);
  return g_why;
}

}  // namespace

const char *texpre_read(const u8 *file, u64 n, int index, TexpreTexture *out) {
  const unsigned long long size = ZSTD_getFrameContentSize(file, n);
  if (size == ZSTD_CONTENTSIZE_ERROR) return "it is not a zstd frame";
  if (size == ZSTD_CONTENTSIZE_UNKNOWN) return "its zstd frame does not state its content size";
  if (size > kTexpreMaxContent) return why("its content size %llu is above %llu", size, kTexpreMaxContent);
  std::vector<u8> c(size);
  const size_t got = ZSTD_decompress(c.data(), c.size(), file, n);
  if (ZSTD_isError(got) || got != size) return why("it does not decompress to its stated %llu bytes", size);

  if (!fits(c, 0, kTableAt + 8)) return why("the container has %llu bytes, fewer than its header", size);
  const u64 table = u64_at(c, kTableAt);
  if (index < 0 || !fits(c, table, 8 * ((u64)index + 1)))
    return why("texture %d is not in the texture table at %#llx", index, (unsigned long long)table);
  const u64 rec = u64_at(c, table + 8 * (u64)index);
  if (!fits(c, rec, kRecordEnd)) return why("the record at %#llx runs past the end", (unsigned long long)rec);
  if (c[rec + kDim] != 2) return why("the texture has dimension %u, not 2", c[rec + kDim]);
  const u32 format = u32_at(c, rec + kFormat);
  if (format < 0x2D00 || format > 0x3AFF) return why("its format %#x is not ASTC", format);
  const u32 w = u32_at(c, rec + kWidth), h = u32_at(c, rec + kHeight);
  if (!w || !h || w > kTexpreMaxSide || h > kTexpreMaxSide) return why("its size %ux%u is outside 1..16384", w, h);
  if (u32_at(c, rec + kOne) != 1) return why("its field at +0x30 is %u, not 1", u32_at(c, rec + kOne));
  const u32 th = u32_at(c, rec + kBlockHeight);
  if (th > kMaxBlockHeight) return why("its block height 2^%u is above 32 GOBs", th);
  const u64 levels = u64_at(c, rec + kLevels);
  if (!fits(c, levels, 8)) return why("its level table at %#llx runs past the end", (unsigned long long)levels);
  const u64 data = u64_at(c, levels);

  const u8 *fp = kFootprints[(format >> 8) - 0x2D];
  const u32 bx = (w + fp[0] - 1) / fp[0], by = (h + fp[1] - 1) / fp[1];
  const u64 row_bytes = (u64)bx * 16, tile_rows = 8ull << th;
  const u64 bl_bytes = (row_bytes + 63) / 64 * ((by + tile_rows - 1) / tile_rows) * (512ull << th);
  if (!fits(c, data, bl_bytes))
    return why("level 0 (%llu bytes at %#llx) runs past the end", (unsigned long long)bl_bytes,
               (unsigned long long)data);

  out->width = w, out->height = h, out->bw = fp[0], out->bh = fp[1];
  out->srgb = (format & 0xFF) == 6;
  out->blocks.assign(row_bytes * by, 0);
  tex_bl_copy(c.data() + data, out->blocks.data(), row_bytes, row_bytes, by, 1, th, 0, 1);
  return nullptr;
}
