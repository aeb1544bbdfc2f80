// The store's key and the regions of a texture.
#include "tests/vk/tex/store/store_world.h"

namespace {

// The vector is sized before the call, so vk_texpre_regions has room for levels * layers entries.
// The count is only an EXPECT: after a mismatch the vector still has its full size, with zeroed
// entries where nothing was written.
std::vector<VkTexpreRegion> regions_of(const qgx_texdesc &d, u32 levels, u32 layers) {
  std::vector<VkTexpreRegion> r((size_t)levels * layers);
  EXPECT_EQ(vk_texpre_regions(&d, levels, layers, r.data()), levels * layers);
  return r;
}

// The same storage bytes read as textures of other shapes must not share a key: their BC7
// differs, so one would be filled from the other's file.
TEST(TexpreKey, TheSameBytesOfAnotherShapeHaveAnotherKey) {
  // The copy has equal bytes at another address, so a key that depended on the pointer would fail
  // below.
  const std::vector<u8> bytes = pattern_bytes(4096, 1), copy = bytes;
  // 64x64 in 4x4 blocks is 16 * 16 blocks of 16 bytes, which is the 4096 bytes used here. 128x32
  // is 32 * 8 blocks, again 4096, so size alone can't tell those two apart. The last two cases
  // both have a depth of 2: the array gives two regions of one slice, the 3D texture one region of
  // two slices.
  struct Case {
    const char *name;
    i32 format;
    qgx_texdesc d;
    u32 levels, layers;
  } cases[] = {
      {"64x64 ASTC 4x4", ASTC_4x4, desc_of(QGX_TEXTURE_TARGET_2D, ASTC_4x4, 64, 64), 1, 1},
      {"another format", ASTC_8x8, desc_of(QGX_TEXTURE_TARGET_2D, ASTC_8x8, 64, 64), 1, 1},
      {"another width", ASTC_4x4, desc_of(QGX_TEXTURE_TARGET_2D, ASTC_4x4, 128, 32), 1, 1},
      {"another height", ASTC_4x4, desc_of(QGX_TEXTURE_TARGET_2D, ASTC_4x4, 64, 60), 1, 1},
      {"two levels", ASTC_4x4, desc_of(QGX_TEXTURE_TARGET_2D, ASTC_4x4, 64, 64, 1, 2), 2, 1},
      {"two layers", ASTC_4x4, desc_of(QGX_TEXTURE_TARGET_2D_ARRAY, ASTC_4x4, 64, 64, 2), 1, 2},
      {"3D of two slices", ASTC_4x4, desc_of(QGX_TEXTURE_TARGET_3D, ASTC_4x4, 64, 64, 2), 1, 1},
  };
  std::vector<u64> keys;
  for (const Case &c : cases) {
    const std::vector<VkTexpreRegion> r = regions_of(c.d, c.levels, c.layers);
    const u64 k = vk_texpre_key(c.format, r.data(), (u32)r.size(), bytes.data(), bytes.size());
    // One key is pushed per case, so keys[i] belongs to cases[i]. Pushing only after this loop
    // keeps a key from being compared with itself.
    for (size_t i = 0; i < keys.size(); i++) EXPECT_NE(k, keys[i]) << c.name << " and " << cases[i].name;
    keys.push_back(k);
    EXPECT_EQ(vk_texpre_key(c.format, r.data(), (u32)r.size(), copy.data(), copy.size()), k) << c.name;
  }
  EXPECT_EQ(vk_texpre_hash(bytes.data(), bytes.size()), vk_texpre_hash(copy.data(), copy.size()));
  std::vector<u8> other = bytes;
  // Flipping one bit of the very last byte catches a hash that leaves out the tail.
  other[4095] ^= 1;
  const std::vector<VkTexpreRegion> r = regions_of(cases[0].d, 1, 1);
  EXPECT_NE(vk_texpre_key(ASTC_4x4, r.data(), 1, other.data(), other.size()), keys[0]);
}

TEST(TexpreRegions, AreTheLevelsAndLayersOfTheDescription) {
  using R = VkTexpreRegion;
  // Regions run level by level, with the layers of a level side by side. Each level halves the
  // size, rounding down but not below 1: 10x6 becomes 5x3, then 2x1. A 1D array ignores its height
  // of 7, and a 2D texture its depth of 4.
  struct Case {
    const char *name;
    qgx_texdesc d;
    u32 levels, layers;
    std::vector<R> want;
  } cases[] = {
      {"2D", desc_of(QGX_TEXTURE_TARGET_2D, ASTC_4x4, 10, 6, 1, 3), 3, 1, {{10, 6, 1, 0, 0}, {5, 3, 1, 1, 0}, {2, 1, 1, 2, 0}}},
      {"2D array", desc_of(QGX_TEXTURE_TARGET_2D_ARRAY, ASTC_4x4, 8, 8, 2, 2), 2, 2,
       {{8, 8, 1, 0, 0}, {8, 8, 1, 0, 1}, {4, 4, 1, 1, 0}, {4, 4, 1, 1, 1}}},
      {"1D array", desc_of(QGX_TEXTURE_TARGET_1D_ARRAY, ASTC_4x4, 16, 7, 2, 2), 2, 2,
       {{16, 1, 1, 0, 0}, {16, 1, 1, 0, 1}, {8, 1, 1, 1, 0}, {8, 1, 1, 1, 1}}},
      {"3D", desc_of(QGX_TEXTURE_TARGET_3D, ASTC_4x4, 8, 8, 4, 3), 3, 1, {{8, 8, 4, 0, 0}, {4, 4, 2, 1, 0}, {2, 2, 1, 2, 0}}},
      {"2D with a depth", desc_of(QGX_TEXTURE_TARGET_2D, ASTC_4x4, 8, 8, 4), 1, 1, {{8, 8, 1, 0, 0}}},
      {"zero width", desc_of(QGX_TEXTURE_TARGET_2D, ASTC_4x4, 0, 4), 1, 1, {{1, 4, 1, 0, 0}}},
  };
  for (const Case &c : cases) {
    const std::vector<R> got = regions_of(c.d, c.levels, c.layers);
    // This must stop the test, because the loop below indexes c.want by the size of got.
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < got.size(); i++)
      EXPECT_EQ(memcmp(&got[i], &c.want[i], sizeof(R)), 0)
          << c.name << " region " << i << ": " << got[i].w << "x" << got[i].h << "x" << got[i].slices << " level "
          << got[i].level << " layer " << got[i].layer;
  }
}

TEST(TexpreRegions, BytesAreWholeBlocksOfEverySlice) {
  // Partial blocks round up: 10x6 takes 3 * 2 blocks, 96 bytes, and 5x4 takes 2 * 1, 32 bytes. The
  // largest region would need about 2^96 bytes, so the result has to stop at the highest u64
  // instead of wrapping to a small size.
  struct Case {
    VkTexpreRegion r;
    u64 bytes;
  } cases[] = {
      {{10, 6, 1, 0, 0}, 3 * 2 * 16}, {{1, 1, 1, 0, 0}, 16},          {{4, 4, 1, 0, 0}, 16},
      {{5, 4, 1, 0, 0}, 32},          {{8, 8, 4, 0, 0}, 4 * 4 * 16}, {{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0}, ~0ull},
  };
  for (const Case &c : cases) EXPECT_EQ(vk_texpre_region_bytes(&c.r), c.bytes) << c.r.w << "x" << c.r.h << "x" << c.r.slices;
}

}  // namespace
