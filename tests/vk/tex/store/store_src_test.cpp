// The source record reader and the BC7 encoding of what it reads: every damaged or foreign
// record refused with its cause, and textures of every shape encoded block by block.
#include <cstring>
#include <functional>

#include "gfx/qgx/tex/tex_astc.h"
#include "gfx/vk/tex/bc7/bc7enc_c.h"
#include "tests/vk/tex/store/store_world.h"

namespace {

// Builds source records in memory, damages them one field at a time and checks that
// texpre_src_parse names the right cause, then encodes sound records and compares the result with
// BC7 blocks made separately. record_of produces the bytes, and encoded takes them through
// parsing, encoder set-up, encoding and release. The expected blocks come from the same bc7enc
// encoder fed with texels laid out by hand, or from bc7_of_4x4, so what is tested is which texels
// reach which block and in what order.
std::vector<u8> record_of(const qgx_texdesc &d, const std::vector<VkTexpreRegion> &r, const std::vector<u8> &storage) {
  u64 len = 0;
  u8 *rec = texpre_src_build(&d, r.data(), (u32)r.size(), storage.data(), storage.size(), &len);
  std::vector<u8> v(rec, rec + len);
  free(rec);
  return v;
}
std::vector<u8> record_of(const AstcTex &t) { return record_of(t.d, t.regions, t.storage); }

// Overwrites bytes in place and never grows the vector, so the caller must keep off + sizeof v
// within it. memcpy makes any offset usable, aligned or not.
template <typename T>
void put(std::vector<u8> &b, size_t off, T v) {
  memcpy(b.data() + off, &v, sizeof v);
}

// The BC7 bytes the encoder makes of a record, or the cause it gives.
std::vector<u8> encoded(const std::vector<u8> &rec, u64 *texels, std::string *cause) {
  TexpreSrc s;
  char why[256] = "";
  // A refused record gives an empty result and holds nothing to free, whereas a failure in the
  // encoder below sets the cause but still returns the buffer.
  if (!texpre_src_parse(rec.data(), rec.size(), &s, why, sizeof why)) {
    *cause = why;
    return {};
  }
  std::vector<u8> out(s.out_bytes);
  const char *fail = "";
  // The encoder's tables must be set up before its first block; doing it here lets each test run
  // on its own.
  bc7enc_c_init();
  if (!texpre_encode_src(&s, out.data(), texels, &fail)) *cause = fail;
  texpre_src_free(&s);
  return out;
}

TEST(TexpreSource, DamagedAndForeignRecordsAreRefusedWithTheirCause) {
  // Two levels of a 32x16 array of two layers in 4x4 blocks: four regions.
  const AstcTex t = astc_tex(desc_of(QGX_TEXTURE_TARGET_2D_ARRAY, ASTC_4x4, 32, 16, 2, 2), 2, 2);
  const std::vector<u8> good = record_of(t);
  const u64 size = t.storage.size();
  // Every edit starts from a fresh copy of the good record, so a case carries its own damage and
  // no other.
  auto edit = [&](const std::function<void(std::vector<u8> &)> &fn) {
    std::vector<u8> r = good;
    fn(r);
    return r;
  };
  // The description is the 40 bytes at offset 16. It is copied out, changed and copied back, which
  // leaves regions and storage as they were and so at odds with it.
  auto with_desc = [&](const std::function<void(qgx_texdesc &)> &fn) {
    return edit([&](std::vector<u8> &r) {
      qgx_texdesc d;
      memcpy(&d, r.data() + 16, 40);
      fn(d);
      memcpy(r.data() + 16, &d, 40);
    });
  };
  // Fields are numbered w, h, slices, level, layer. Region 2, field 1 is at 64 + 40 + 4 = 108, the
  // height of level 1 in layer 0.
  auto region_field = [&](u32 region, u32 field, u32 v) {
    return edit([&](std::vector<u8> &r) { put<u32>(r, 64 + 20 * region + 4 * field, v); });
  };
  // One level and one layer. The region added to each copy goes beyond that while the storage
  // still fits the description, so the region count is what gets refused.
  const AstcTex flat = astc_tex(desc_of(QGX_TEXTURE_TARGET_2D, ASTC_4x4, 32, 16, 1, 1), 1, 1);
  std::vector<VkTexpreRegion> two_layers = flat.regions, two_levels = flat.regions, three = t.regions;
  two_layers.push_back({32, 16, 1, 0, 1});
  two_levels.push_back({16, 8, 1, 1, 0});
  // Leaves three of four regions: level 1 then has layer 0 but not layer 1.
  three.pop_back();
  const std::string gives = "its header gives 64 + 20 x 4 regions + " + std::to_string(size) + " of storage";
  // The cause is searched for as a part of the message. Two cases aim at overflow: 4294967295
  // regions of 20 bytes pass 32 bits, and a storage size of 2^64 - 11 plus the 144 bytes before
  // the storage would wrap round to 133.
  struct Case {
    const char *name;
    std::vector<u8> rec;
    std::string cause;
  } cases[] = {
      {"shorter than its header", std::vector<u8>(good.begin(), good.begin() + 63),
       "it is 63 bytes, shorter than the 64-byte header"},
      {"another magic", edit([](std::vector<u8> &r) { r[7] = '2'; }), "it does not begin with KZVTXPR1"},
      {"one byte short", std::vector<u8>(good.begin(), good.end() - 1),
       "the record is " + std::to_string(good.size() - 1) + " bytes, " + gives},
      {"one byte more", edit([](std::vector<u8> &r) { r.push_back(0); }),
       "the record is " + std::to_string(good.size() + 1) + " bytes, " + gives},
      {"a region count past its end", edit([](std::vector<u8> &r) { put<u32>(r, 56, 0xFFFFFFFFu); }),
       "the record is " + std::to_string(good.size()) + " bytes, its header gives 64 + 20 x 4294967295 regions"},
      {"a storage size past 64 bits", edit([](std::vector<u8> &r) { put<u64>(r, 8, ~0ull - 10); }),
       "the record is " + std::to_string(good.size()) + " bytes"},
      {"padding", edit([](std::vector<u8> &r) { put<u32>(r, 60, 1); }), "its padding word is 1, not 0"},
      {"not ASTC", with_desc([](qgx_texdesc &d) { d.format = RGBA8; }), "format 37 is not an ASTC format the program decodes"},
      {"no format", with_desc([](qgx_texdesc &d) { d.format = 999; }), "format 999 is not an ASTC format"},
      {"pitch-linear", with_desc([](qgx_texdesc &d) { d.flags = QGX_TEXTURE_FLAGS_LINEAR; }), "its storage is pitch-linear"},
      {"no layout", record_of(desc_of(QGX_TEXTURE_TARGET_3D, ASTC_4x4, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu), {{1, 1, 1, 0, 0}}, {}),
       "its description has no storage layout"},
      // The storage and regions must be those of the description (a record of another texture
      // under this description made the deswizzle write past its buffer).
      {"more storage than its description", edit([&](std::vector<u8> &r) {
         r.resize(r.size() + 512);
         // The size in the header grows with the storage, so the record agrees with itself and
         // gets as far as the comparison with its description.
         put<u64>(r, 8, size + 512);
       }),
       "it holds " + std::to_string(size + 512) + " bytes of storage, its description " + std::to_string(size)},
      {"less storage than its description", edit([&](std::vector<u8> &r) {
         r.resize(r.size() - 512);
         put<u64>(r, 8, size - 512);
       }),
       "it holds " + std::to_string(size - 512) + " bytes of storage, its description " + std::to_string(size)},
      {"a region larger than its level", region_field(0, 0, 64),
       "region 0 is 64x16x1 level 0 layer 0, its description gives 32x16x1 level 0 layer 0"},
      {"a region taller than its level", region_field(2, 1, 16),
       "region 2 is 16x16x1 level 1 layer 0, its description gives 16x8x1 level 1 layer 0"},
      {"a region of slices", region_field(3, 2, 4), "region 3 is 16x8x4 level 1 layer 1"},
      {"regions out of order", region_field(1, 4, 0), "region 1 is 32x16x1 level 0 layer 0, its description gives 32x16x1 level 0 layer 1"},
      {"more layers than the description", record_of(flat.d, two_layers, flat.storage),
       "its 2 regions are not whole levels of the description's 1 levels of 1 layers"},
      {"more levels than the description", record_of(flat.d, two_levels, flat.storage),
       "its 2 regions are not whole levels of the description's 1 levels of 1 layers"},
      {"regions that are not whole levels", record_of(t.d, three, t.storage),
       "its 3 regions are not whole levels of the description's 2 levels of 2 layers"},
      {"no regions", record_of(t.d, {}, t.storage), "it has no regions"},
  };
  for (const Case &c : cases) {
    TexpreSrc s;
    char cause[256] = "";
    EXPECT_EQ(texpre_src_parse(c.rec.data(), c.rec.size(), &s, cause, sizeof cause), 0) << c.name;
    EXPECT_NE(std::string(cause).find(c.cause), std::string::npos) << c.name << ": " << cause;
    // Callers such as encoded() return without freeing after a refusal, so no region list may be
    // left behind.
    EXPECT_EQ(s.regions, nullptr) << c.name;
  }
  TexpreSrc s;
  char cause[256] = "";
  // The unedited record is accepted, which shows that the refusals above come from the edits.
  ASSERT_EQ(texpre_src_parse(good.data(), good.size(), &s, cause, sizeof cause), 1) << cause;
  EXPECT_EQ(s.n, 4u);
  EXPECT_EQ(s.bw, 4u);
  EXPECT_EQ(s.bh, 4u);
  EXPECT_EQ(s.size, size);
  // 32x16 is 32 blocks and 16x8 is 8; with two layers and 16 bytes a block that makes 1280 bytes.
  EXPECT_EQ(s.out_bytes, t.bc7_bytes());
  EXPECT_EQ(memcmp(s.storage, t.storage.data(), size), 0);
  texpre_src_free(&s);
}

// A 10x6 texture of 5x5 blocks: four ASTC blocks, each one colour; BC7 blocks past the right
// edge repeat texel column 9, those past the bottom repeat texel row 5.
TEST(TexpreEncode, TenBySixInFiveByFiveBlocksGivesThreeByTwoBlocks) {
  int bw = 0, bh = 0;
  bool srgb = true;
  ASSERT_TRUE(astc_format_footprint(ASTC_5x5, &bw, &bh, &srgb));
  // Checks both sides in one number: 5 * 10 + 5.
  ASSERT_EQ(bw * 10 + bh, 55);
  const AstcTex t = astc_tex(desc_of(QGX_TEXTURE_TARGET_2D, ASTC_5x5, 10, 6), 1, 1);
  // A and B are the upper two ASTC blocks, C and D the lower two. The second BC7 block covers
  // columns 4 to 7: column 4 still belongs to A and 5 to 7 to B, hence A B B B. The lower BC7
  // blocks begin at texel row 4, the last row of A and B, and then repeat row 5.
  const u32 A = colour_of(0, 0, 0, 0, 0, 0), B = colour_of(1, 0, 0, 0, 0, 0), C = colour_of(0, 1, 0, 0, 0, 0),
            D = colour_of(1, 1, 0, 0, 0, 0);
  // Each BC7 block as its four texel rows of four colours.
  const u32 want[6][4][4] = {
      {{A, A, A, A}, {A, A, A, A}, {A, A, A, A}, {A, A, A, A}},
      {{A, B, B, B}, {A, B, B, B}, {A, B, B, B}, {A, B, B, B}},
      {{B, B, B, B}, {B, B, B, B}, {B, B, B, B}, {B, B, B, B}},
      {{A, A, A, A}, {C, C, C, C}, {C, C, C, C}, {C, C, C, C}},
      {{A, B, B, B}, {C, D, D, D}, {C, D, D, D}, {C, D, D, D}},
      {{B, B, B, B}, {D, D, D, D}, {D, D, D, D}, {D, D, D, D}},
  };
  // Ten texels need three blocks across and six need two down: 6 blocks of 16 bytes.
  std::vector<u8> expect(96);
  bc7enc_c_init();
  for (int b = 0; b < 6; b++) bc7enc_c_block(&expect[b * 16], (const u8 *)want[b]);
  u64 texels = 0;
  std::string cause;
  EXPECT_EQ(encoded(record_of(t), &texels, &cause), expect) << cause;
  // 10 x 6: the texels repeated to fill the edge blocks are not counted.
  EXPECT_EQ(texels, 60u);
}

TEST(TexpreEncode, SlicesRepeatTheirLastColumnAndRow) {
  const u32 w = 10, h = 6;
  std::vector<u32> texels(w * h);
  // Each texel has a value of its own, with x in the lowest byte, y in the next and both in the
  // top one (at most 9 * 16 + 5 = 149), so a wrong column or row changes the block.
  for (u32 y = 0; y < h; y++)
    for (u32 x = 0; x < w; x++) texels[y * w + x] = x | y << 8 | 0xAB0000u | (x * 16 + y) << 24;
  // The texel columns and rows each block reads. The third block across has only columns 8 and 9
  // and repeats 9 twice; the second down has rows 4 and 5 and repeats 5.
  const u32 cols[3][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9, 9, 9}}, rows[2][4] = {{0, 1, 2, 3}, {4, 5, 5, 5}};
  std::vector<u8> expect;
  bc7enc_c_init();
  // Blocks are written row by row and left to right, the order in which the encoder's output is
  // compared.
  for (const auto &ys : rows)
    for (const auto &xs : cols) {
      u32 block[16];
      for (int j = 0; j < 4; j++)
        for (int i = 0; i < 4; i++) block[j * 4 + i] = texels[ys[j] * w + xs[i]];
      u8 out[16];
      bc7enc_c_block(out, (const u8 *)block);
      expect.insert(expect.end(), out, out + 16);
    }
  std::vector<u8> got(96);
  texpre_bc7_slice((const u8 *)texels.data(), w, h, got.data());
  EXPECT_EQ(got, expect);
}

TEST(TexpreEncode, EveryShapeEncodesItsRegionsInOrder) {
  // The last case records three of the five levels its description has and must be accepted: a
  // record may hold fewer levels as long as each is whole.
  struct Case {
    const char *name;
    qgx_texdesc d;
    u32 levels, layers;
  } cases[] = {
      {"3D region of four slices", desc_of(QGX_TEXTURE_TARGET_3D, ASTC_4x4, 8, 8, 4), 1, 1},
      {"3D levels", desc_of(QGX_TEXTURE_TARGET_3D, ASTC_4x4, 12, 8, 4, 3), 3, 1},
      {"2D levels of odd sizes", desc_of(QGX_TEXTURE_TARGET_2D, ASTC_4x4, 20, 13, 1, 5), 5, 1},
      {"array levels", desc_of(QGX_TEXTURE_TARGET_2D_ARRAY, ASTC_4x4, 24, 16, 3, 2), 2, 3},
      {"cube", desc_of(QGX_TEXTURE_TARGET_CUBEMAP, ASTC_4x4, 16, 16, 1, 2), 2, 6},
      {"1D", desc_of(QGX_TEXTURE_TARGET_1D, ASTC_4x4, 40, 1), 1, 1},
      {"fewer levels than the description", desc_of(QGX_TEXTURE_TARGET_2D, ASTC_4x4, 16, 16, 1, 5), 3, 1},
  };
  for (const Case &c : cases) {
    const AstcTex t = astc_tex(c.d, c.levels, c.layers);
    u64 texels = 0;
    std::string cause;
    const std::vector<u8> got = encoded(record_of(t), &texels, &cause);
    EXPECT_EQ(got, bc7_of_4x4(t)) << c.name << ": " << cause;
    // Counted over all regions: the array gives 3 * (24 * 16 + 12 * 8) = 1440.
    u64 want = 0;
    for (const VkTexpreRegion &r : t.regions) want += (u64)r.w * r.h * r.slices;
    EXPECT_EQ(texels, want) << c.name;
  }
  // The four slices differ, so their order shows.
  const AstcTex t = astc_tex(desc_of(QGX_TEXTURE_TARGET_3D, ASTC_4x4, 8, 8, 4), 1, 1);
  const std::vector<u8> b = bc7_of_4x4(t);
  // An 8x8 slice is four blocks, 64 bytes. Were two neighbours equal, the comparison above could
  // not tell whether they had been swapped.
  for (int z = 0; z + 1 < 4; z++) EXPECT_NE(memcmp(&b[z * 64], &b[(z + 1) * 64], 64), 0) << z;
}

}  // namespace
