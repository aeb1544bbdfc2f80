// The texture probe's reader of texture containers: textures of several footprints and block
// heights come back as the rows of blocks they were written from, and every damaged container
// names its fault instead of reading past its bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "probes/texpre_probe_int.h"
#include "tests/title/romfs/romfs_writer.h"
#include "tests/title/tex/tex_container.h"

namespace {

using texw::Bytes;

// A texture of footprint i whose blocks are numbered bytes, so that a misplaced one shows.
texw::Texture numbered(int i, bool srgb, u32 w, u32 h) {
  texw::Texture t;
  t.format = texw::astc_format(i, srgb);
  t.width = w, t.height = h;
  t.bw = texw::kFootprints[i][0], t.bh = texw::kFootprints[i][1];
  const u64 n = (u64)(w + t.bw - 1) / t.bw * ((h + t.bh - 1) / t.bh) * 16;
  for (u64 k = 0; k < n; ++k) t.blocks.push_back((u8)(k * 7 + k / 251 + i));
  return t;
}

std::string read(const Bytes &file, int index, TexpreTexture *t) {
  const char *why = texpre_read(file.data(), file.size(), index, t);
  return why ? why : "";
}

TEST(TexpreRead, TexturesComeBackAsTheirRowsOfBlocks) {
  // Sizes that give one GOB column and several, block heights 0 to 4, partial tiles.
  const std::vector<texw::Texture> textures = {numbered(0, false, 9, 7), numbered(4, true, 131, 61),
                                               numbered(7, false, 37, 200), numbered(13, true, 301, 1023),
                                               numbered(2, false, 63, 83)};
  texw::Layout l;
  const Bytes file = romfsw::zstd_frame(texw::container(textures, &l));
  for (size_t i = 0; i < textures.size(); ++i) {
    const texw::Texture &want = textures[i];
    TexpreTexture got;
    ASSERT_EQ(read(file, (int)i, &got), "") << "texture " << i;
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.height, want.height);
    EXPECT_EQ(got.bw, want.bw);
    EXPECT_EQ(got.bh, want.bh);
    EXPECT_EQ(got.srgb, (want.format & 0xFF) == 6);
    EXPECT_TRUE(got.blocks == want.blocks) << "texture " << i << " (" << want.width << "x" << want.height << ")";
  }
}

// One damaged container: what is done to the plain container (or to the file), and the start of
// the reason the reader must give.
struct Damage {
  const char *what;
  std::function<void(Bytes &plain, const texw::Layout &l)> plain;
  std::function<Bytes(const Bytes &plain)> file;
  int index;
  const char *reason;
};

void put32(Bytes &b, u64 at, u32 v) { memcpy(&b[at], &v, 4); }
void put64(Bytes &b, u64 at, u64 v) { memcpy(&b[at], &v, 8); }

// A frame header that states a content size of 2^40 bytes and holds nothing.
Bytes huge_frame(const Bytes &) {
  Bytes b = {0x28, 0xB5, 0x2F, 0xFD, 0xE0};
  for (int i = 0; i < 8; ++i) b.push_back(i == 5 ? 1 : 0);
  return b;
}

TEST(TexpreRead, DamagedContainersNameTheirFault) {
  const std::vector<texw::Texture> textures = {numbered(4, false, 61, 43), numbered(0, true, 17, 9)};
  texw::Layout layout;
  const Bytes good = texw::container(textures, &layout);
  const u64 rec = layout.records[0];
  auto none = [](Bytes &, const texw::Layout &) {};
  auto zst = [](const Bytes &p) { return romfsw::zstd_frame(p); };
  const Damage table[] = {
      {"plain bytes, no frame", none, [](const Bytes &p) { return p; }, 0, "it is not a zstd frame"},
      {"a frame without its size", none, [](const Bytes &p) { return romfsw::zstd_frame_unsized(p); }, 0,
       "its zstd frame does not state its content size"},
      {"a frame cut short", none,
       [](const Bytes &p) {
         Bytes f = romfsw::zstd_frame(p);
         f.resize(f.size() - 9);
         return f;
       },
       0, "it does not decompress to its stated"},
      {"two frames", none,
       [](const Bytes &p) {
         Bytes f = romfsw::zstd_frame(p);
         Bytes g = f;
         f.insert(f.end(), g.begin(), g.end());
         return f;
       },
       0, "it does not decompress to its stated"},
      {"a content size of 1 TiB", none, huge_frame, 0, "its content size 1099511627776 is above"},
      {"shorter than the header", [](Bytes &p, const texw::Layout &) { p.resize(47); }, zst, 0,
       "the container has 47 bytes, fewer than its header"},
      {"table past the end", [](Bytes &p, const texw::Layout &) { put64(p, texw::kTableAt, p.size() - 4); }, zst, 0,
       "texture 0 is not in the texture table"},
      {"table offset wrapping around", [](Bytes &p, const texw::Layout &) { put64(p, texw::kTableAt, ~0ull - 3); },
       zst, 0, "texture 0 is not in the texture table"},
      {"a negative index", none, zst, -1, "texture -1 is not in the texture table"},
      {"an index far past the table", none, zst, 1 << 28, "texture 268435456 is not in the texture table"},
      {"record past the end", [](Bytes &p, const texw::Layout &l) { put64(p, l.table, p.size() - 0x40); }, zst, 0,
       "the record at"},
      {"a 3D texture", [rec](Bytes &p, const texw::Layout &) { p[rec + texw::kDim] = 3; }, zst, 0,
       "the texture has dimension 3, not 2"},
      {"RGBA8", [rec](Bytes &p, const texw::Layout &) { put32(p, rec + texw::kFormat, texw::kFormatRgba8); }, zst, 0,
       "its format 0xb01 is not ASTC"},
      {"format past the ASTC range",
       [rec](Bytes &p, const texw::Layout &) { put32(p, rec + texw::kFormat, 0x3B01); }, zst, 0,
       "its format 0x3b01 is not ASTC"},
      {"width 0", [rec](Bytes &p, const texw::Layout &) { put32(p, rec + texw::kWidth, 0); }, zst, 0,
       "its size 0x43 is outside 1..16384"},
      {"height 16385", [rec](Bytes &p, const texw::Layout &) { put32(p, rec + texw::kHeight, 16385); }, zst, 0,
       "its size 61x16385 is outside 1..16384"},
      {"an array of 2", [rec](Bytes &p, const texw::Layout &) { put32(p, rec + texw::kOne, 2); }, zst, 0,
       "its field at +0x30 is 2, not 1"},
      {"block height 2^6", [rec](Bytes &p, const texw::Layout &) { put32(p, rec + texw::kBlockHeight, 6); }, zst, 0,
       "its block height 2^6 is above 32 GOBs"},
      {"level table past the end",
       [rec](Bytes &p, const texw::Layout &) { put64(p, rec + texw::kLevels, p.size() - 7); }, zst, 0,
       "its level table at"},
      {"level 0 past the end",
       [](Bytes &p, const texw::Layout &l) { put64(p, l.level_tables[0], p.size() - 16); }, zst, 0, "level 0 ("},
      // The size the blocks are read for comes from the record: a larger one must not read
      // past the bytes the container holds.
      {"a width larger than its data", [rec](Bytes &p, const texw::Layout &) { put32(p, rec + texw::kWidth, 4000); },
       zst, 0, "level 0 ("},
      {"a taller block height than its data",
       [rec](Bytes &p, const texw::Layout &) { put32(p, rec + texw::kBlockHeight, 5); }, zst, 0, "level 0 ("},
  };
  for (const Damage &d : table) {
    Bytes plain = good;
    d.plain(plain, layout);
    TexpreTexture t;
    EXPECT_EQ(read(d.file(plain), d.index, &t).rfind(d.reason, 0), 0u)
        << d.what << ": " << read(d.file(plain), d.index, &t);
  }
  // Undamaged, both textures read.
  TexpreTexture t;
  EXPECT_EQ(read(zst(good), 0, &t), "");
  EXPECT_EQ(read(zst(good), 1, &t), "");
}

}  // namespace
