// The thumbnail ring: where a frame's thumbnail goes, when it becomes readable, what it holds.
#include <cstdlib>

#include "tests/present/shot/shot_world.h"

namespace {

class ShotThumbs : public ShotWorld {
 protected:
  // A picture of one colour (memory bytes of the format).
  void fill(u32 word) {
    std::vector<u8> m((size_t)w_ * h_ * 4);
    for (size_t i = 0; i < m.size(); i += 4) memcpy(&m[i], &word, 4);
    set_contents(m);
  }
  void thumb_present(u64 frame, u32 word) {
    fill(word);
    vk_thumbs_frame(frame);
    EXPECT_EQ(present(), SHOT_THUMB) << frame;
  }
  u64 tag(int s) {
    plat_rmutex_lock(&g_pl);
    const u64 t = g_shot.th_tag[s];
    plat_rmutex_unlock(&g_pl);
    return t;
  }
  // Every pixel of a thumbnail within 1 of r, g, b and alpha a.
  static ::testing::AssertionResult uniform(const std::vector<u8> &t, int r, int g, int b, int a) {
    for (size_t i = 0; i < t.size(); i += 4) {
      const int want[4] = {r, g, b, a};
      for (int k = 0; k < 4; k++)
        if (std::abs(t[i + k] - want[k]) > 1)
          return ::testing::AssertionFailure() << "pixel " << i / 4 << " channel " << k << ": " << int(t[i + k])
                                               << " for " << want[k];
    }
    return ::testing::AssertionSuccess();
  }
};

TEST_F(ShotThumbs, RingOfEightWrapsAndReadsOnlyPublishedFrames) {
  make_image(VK_FORMAT_R8G8B8A8_UNORM, 64, 36);
  vk_thumbs_enable(8);
  vk_thumbs_enable(3);  // once only
  std::vector<u8> t(TH_SLOT_BYTES);
  for (u64 f = 1; f <= 9; f++) {
    thumb_present(f, 0xFF000000u | (u32)(f * 20) | (u32)(255 - f * 20) << 8 | 0x33u << 16);
    // Right after its present the frame is not readable: its slot has not come round yet.
    EXPECT_FALSE(vk_thumbs_read(f, t.data())) << f;
  }
  EXPECT_EQ(tag(1), 0u);  // frame 9 is being written into slot 1
  present();              // reuses frame 8's slot
  EXPECT_FALSE(vk_thumbs_read(9, t.data()));
  present();  // reuses frame 9's slot: published
  EXPECT_EQ(tag(1), 9u);
  ASSERT_TRUE(vk_thumbs_read(9, t.data()));
  EXPECT_TRUE(uniform(t, 180, 75, 0x33, 255));
  EXPECT_FALSE(vk_thumbs_read(1, t.data()));  // overwritten by frame 9
  ASSERT_TRUE(vk_thumbs_read(8, t.data()));
  EXPECT_TRUE(uniform(t, 160, 95, 0x33, 255));
  EXPECT_FALSE(vk_thumbs_read(0, t.data()));
  EXPECT_FALSE(vk_thumbs_read(17, t.data()));  // slot 1 holds 9, not 17
  EXPECT_EQ(present(), 0);                     // no thumbnail due
}

TEST_F(ShotThumbs, OffWithoutEnable) {
  make_image(VK_FORMAT_R8G8B8A8_UNORM, 16, 16);
  vk_thumbs_frame(1);
  EXPECT_EQ(present(), 0);
  std::vector<u8> t(TH_SLOT_BYTES);
  EXPECT_FALSE(vk_thumbs_read(1, t.data()));
}

struct ThumbCase {
  const char *name;
  VkFormat fmt;
  u32 word;          // the picture's colour in memory
  int r, g, b;       // the thumbnail's
  VkFormat th_fmt;   // the thumbnail image's format
};

void PrintTo(const ThumbCase &c, std::ostream *os) { *os << c.name; }

const ThumbCase kThumbs[] = {
    {"Bgra8Swapped", VK_FORMAT_B8G8R8A8_UNORM, 0xFF102030u, 0x10, 0x20, 0x30, VK_FORMAT_B8G8R8A8_UNORM},
    // 10-bit SDR: R 1023, G 512, B 100 through an RGBA8 image.
    {"A2b10g10r10Sdr", VK_FORMAT_A2B10G10R10_UNORM_PACK32, 1023u | 512u << 10 | 100u << 20 | 3u << 30, 255, 128, 25,
     VK_FORMAT_R8G8B8A8_UNORM},
    {"A2r10g10b10Sdr", VK_FORMAT_A2R10G10B10_UNORM_PACK32, 100u | 512u << 10 | 1023u << 20 | 3u << 30, 255, 128, 25,
     VK_FORMAT_R8G8B8A8_UNORM},
};

class ShotThumbFormat : public ShotThumbs, public ::testing::WithParamInterface<ThumbCase> {};

TEST_P(ShotThumbFormat, ThumbnailIsRgba) {
  const ThumbCase &tc = GetParam();
  make_image(tc.fmt, 50, 30);
  vk_thumbs_enable(4);
  VkFormatProperties fp{};
  vkGetPhysicalDeviceFormatProperties(c_->phys, tc.fmt, &fp);
  if (!(fp.optimalTilingFeatures & VK_FORMAT_FEATURE_BLIT_SRC_BIT)) {
    // A driver that cannot blit from the format: thumbnails go off, once, with the cause.
    fill(tc.word);
    vk_thumbs_frame(2);
    EXPECT_EQ(present(), 0);
    vk_thumbs_frame(3);
    EXPECT_EQ(present(), 0);
    const std::string line = "gfx: flight thumbnails off: no linear blit from format " + std::to_string(tc.fmt);
    const std::string out = log();
    EXPECT_NE(out.find(line), std::string::npos) << out;
    EXPECT_EQ(out.find(line), out.rfind(line));
    return;
  }
  thumb_present(2, tc.word);
  present();
  present();
  std::vector<u8> t(TH_SLOT_BYTES);
  ASSERT_TRUE(vk_thumbs_read(2, t.data()));
  EXPECT_TRUE(uniform(t, tc.r, tc.g, tc.b, 255));
  plat_rmutex_lock(&g_pl);
  EXPECT_EQ(g_shot.th_fmt, tc.th_fmt);
  plat_rmutex_unlock(&g_pl);
}

INSTANTIATE_TEST_SUITE_P(Formats, ShotThumbFormat, ::testing::ValuesIn(kThumbs),
                         [](const auto &i) { return std::string(i.param.name); });

}  // namespace
