// Resource type bits as dummy kinds and view types: the table every missing image goes through.
#include <gtest/gtest.h>

#include "gfx/vk/exec/desc/desc_int.h"

namespace {

TEST(DescKinds, TypeBitsChooseTheDummyAndTheViewType) {
  struct Case {
    u32 type;
    int kind;
    VkImageViewType view;
  } cases[] = {
      {0x000, DV_2D, VK_IMAGE_VIEW_TYPE_2D},
      {0x002, DV_2D, VK_IMAGE_VIEW_TYPE_2D},
      {0x003, DV_2D, VK_IMAGE_VIEW_TYPE_2D},  // any other dimension is 2D
      {0x102, DV_2D_ARRAY, VK_IMAGE_VIEW_TYPE_2D_ARRAY},
      {0x001, DV_1D, VK_IMAGE_VIEW_TYPE_1D},
      {0x101, DV_1D_ARRAY, VK_IMAGE_VIEW_TYPE_1D_ARRAY},
      {0x201, DV_1D, VK_IMAGE_VIEW_TYPE_1D},  // no multisample 1D
      {0x004, DV_3D, VK_IMAGE_VIEW_TYPE_3D},
      {0x104, DV_3D, VK_IMAGE_VIEW_TYPE_3D},  // no 3D arrays
      {0x005, DV_CUBE, VK_IMAGE_VIEW_TYPE_CUBE},
      {0x105, DV_CUBE_ARRAY, VK_IMAGE_VIEW_TYPE_CUBE_ARRAY},
      {0x205, DV_CUBE, VK_IMAGE_VIEW_TYPE_CUBE},
      {0x202, DV_2D_MS, VK_IMAGE_VIEW_TYPE_2D},
      {0x302, DV_2D_MS_ARRAY, VK_IMAGE_VIEW_TYPE_2D_ARRAY},
      {0x402, DV_2D, VK_IMAGE_VIEW_TYPE_2D},  // the comparison bit changes only the sampler
      {0x505, DV_CUBE_ARRAY, VK_IMAGE_VIEW_TYPE_CUBE_ARRAY},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(dummy_index(c.type), c.kind) << std::hex << c.type;
    EXPECT_EQ(res_view_type(c.type), c.view) << std::hex << c.type;
    // The dummy a resource shows has the view type its shader expects.
    EXPECT_EQ(dinfo[dummy_index(c.type)].view, c.view) << std::hex << c.type;
  }
}

TEST(DescKinds, DummiesMatchTheirViews) {
  for (int k = 0; k < DV_N_; k++) {
    const DummyInfo &d = dinfo[k];
    const int cube = d.view == VK_IMAGE_VIEW_TYPE_CUBE || d.view == VK_IMAGE_VIEW_TYPE_CUBE_ARRAY;
    EXPECT_EQ(d.layers, cube ? 6u : 1u) << k;
    EXPECT_EQ((d.flags & VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT) != 0, cube) << k;
    EXPECT_EQ(d.samples, k >= DV_2D_MS ? VK_SAMPLE_COUNT_4_BIT : VK_SAMPLE_COUNT_1_BIT) << k;
  }
}

TEST(DescKinds, StorageFormatCodes) {
  EXPECT_EQ(tex_format_of(0), VK_FORMAT_R8G8B8A8_UNORM);
  EXPECT_EQ(tex_format_of(11), VK_FORMAT_R32_UINT);
  EXPECT_EQ(tex_format_of(29), VK_FORMAT_R16G16B16A16_SFLOAT);
  EXPECT_EQ(tex_format_of(39), VK_FORMAT_B10G11R11_UFLOAT_PACK32);
  EXPECT_EQ(tex_format_of(40), VK_FORMAT_R8G8B8A8_UNORM);
  EXPECT_EQ(tex_format_of(255), VK_FORMAT_R8G8B8A8_UNORM);
  EXPECT_TRUE(texel32(VK_FORMAT_R8G8B8A8_UNORM));
  EXPECT_TRUE(texel32(VK_FORMAT_R32_SFLOAT));
  EXPECT_TRUE(texel32(VK_FORMAT_B10G11R11_UFLOAT_PACK32));
  EXPECT_FALSE(texel32(VK_FORMAT_R16G16B16A16_SFLOAT));
  EXPECT_FALSE(texel32(VK_FORMAT_R8_UNORM));
}

}  // namespace
