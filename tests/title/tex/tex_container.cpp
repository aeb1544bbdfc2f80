/*
 * Builds a texture container in one growing byte vector. container() first lays down the header,
 * the table and the fixed-size records; a second loop appends each texture's level table and tiles
 * and patches their offsets into its record. block_linear() reorders the block rows and must get
 * the same block height the record states.
 */
#include "tests/title/tex/tex_container.h"

#include <cstring>

namespace texw {

namespace {

// Bytes added by growing are zero, so the gaps that alignment leaves read as zero.
void put(Bytes &b, u64 at, const void *v, size_t n) {
  if (b.size() < at + n) b.resize(at + n);
  memcpy(b.data() + at, v, n);
}
void put32(Bytes &b, u64 at, u32 v) { put(b, at, &v, 4); }
void put64(Bytes &b, u64 at, u64 v) { put(b, at, &v, 8); }
u64 align(u64 v, u64 a) { return (v + a - 1) / a * a; }

// Offset inside a GOB (64 bytes by 8 rows) of byte x of row y.
u64 gob_offset(u64 x, u64 y) {
  // Interleaves bits of both coordinates: x = 20, y = 5 gives 4 + 16 + 64 + 128 = 212.
  return (x & 15) | ((y & 3) << 4) | ((x & 16) << 2) | ((y & 4) << 5) | ((x & 32) << 3);
}

}  // namespace

u32 astc_format(int i, bool srgb) { return (u32)(0x2D + i) << 8 | (srgb ? 6 : 1); }

u32 block_height_log2(u32 rows) {
  u32 gobs = (rows + 7) / 8, th = 0;
  while (th < 4 && (1u << th) < gobs) ++th;
  return th;
}

Bytes block_linear(const Bytes &lin, u64 row_bytes, u32 rows, u32 th) {
  const u64 tile_rows = 8ull << th;
  const u64 tx = (row_bytes + 63) / 64, ty = (rows + tile_rows - 1) / tile_rows;
  Bytes out(tx * ty * (512ull << th));
  for (u64 y = 0; y < rows; ++y)
    for (u64 x = 0; x < row_bytes; ++x) {
      // A tile takes 512 << th bytes. With th = 1, tx = 2, x = 70, y = 20, tile 3 starts at 3072,
      // the GOB adds 0 and gob_offset(6, 4) adds 134.
      const u64 tile = ((y >> (3 + th)) * tx + (x >> 6)) << (9 + th);
      const u64 gob = ((y >> 3) & ((1ull << th) - 1)) * 512;
      out[tile + gob + gob_offset(x & 63, y & 7)] = lin[y * row_bytes + x];
    }
  return out;
}

Bytes container(const std::vector<Texture> &textures, Layout *layout) {
  Layout l;
  Bytes b(64, 0);
  memcpy(b.data(), "KZTC", 4);
  put32(b, 8, (u32)textures.size());
  l.table = 64;
  put64(b, kTableAt, l.table);
  u64 at = align(l.table + 8 * textures.size(), 16);
  for (size_t i = 0; i < textures.size(); ++i) {
    const Texture &t = textures[i];
    l.records.push_back(at);
    put64(b, l.table + 8 * i, at);
    b.resize(at + kRecordBytes, 0);
    put(b, at, "TREC", 4);
    b[at + kDim] = 2;
    put32(b, at + kFormat, t.format);
    put32(b, at + kWidth, t.width);
    put32(b, at + kHeight, t.height);
    put32(b, at + 0x2C, 1);  // depth
    put32(b, at + kOne, 1);
    put32(b, at + 0x38, 1);  // levels
    at += kRecordBytes;
  }
  for (size_t i = 0; i < textures.size(); ++i) {
    const Texture &t = textures[i];
    const u64 row_bytes = (u64)(t.width + t.bw - 1) / t.bw * t.bpb;
    const u32 rows = (t.height + t.bh - 1) / t.bh;
    const u32 th = block_height_log2(rows);
    put32(b, l.records[i] + kBlockHeight, th);
    const Bytes bl = block_linear(t.blocks, row_bytes, rows, th);
    l.level_tables.push_back(at);
    put64(b, l.records[i] + kLevels, at);
    // With a single texture the record lies at 80, its level table at 336 and its data at 512.
    const u64 data = align(at + 8, 512);
    put64(b, at, data);
    put64(b, l.records[i] + 0x50, bl.size());
    put(b, data, bl.data(), bl.size());
    l.data.push_back(data);
    l.data_bytes.push_back(bl.size());
    at = align(data + bl.size(), 16);
  }
  b.resize(at);
  if (layout) *layout = l;
  return b;
}

}  // namespace texw
