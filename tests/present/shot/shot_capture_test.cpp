// Captures and screenshots of the presented image: the bytes a probe gets, the PNG a player gets,
// for each kind of swapchain format, and what happens when the GPU never finishes.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "gfx/present/gfx_hdr_pick.h"
#include "tests/present/shot/shot_world.h"

namespace {

std::string tmp_dir(const char *name) {
  std::string d = std::string(KZV_TEST_TMP) + "/shot_" + name + "_" + std::to_string(getpid());
  mkdir(KZV_TEST_TMP, 0755);
  mkdir(d.c_str(), 0755);
  return d;
}

bool exists(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

struct FormatCase {
  const char *name;
  VkFormat fmt;
  VkFormat reported;  // what the capture says it holds
  bool as_rgba8;      // the capture's bytes are the 8-bit RGBA picture (else the pattern itself)
};

void PrintTo(const FormatCase &c, std::ostream *os) { *os << c.name; }

const FormatCase kFormats[] = {
    {"Rgba8", VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM, false},
    {"Bgra8", VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_B8G8R8A8_UNORM, false},
    {"Bgra8Srgb", VK_FORMAT_B8G8R8A8_SRGB, VK_FORMAT_B8G8R8A8_SRGB, false},
    // 10-bit SDR (a depth-30 display, or the first format offered): 8-bit RGBA out.
    {"A2b10g10r10Sdr", VK_FORMAT_A2B10G10R10_UNORM_PACK32, VK_FORMAT_R8G8B8A8_UNORM, true},
    {"A2r10g10b10Sdr", VK_FORMAT_A2R10G10B10_UNORM_PACK32, VK_FORMAT_R8G8B8A8_UNORM, true},
};

class ShotFormat : public ShotWorld, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(ShotFormat, CaptureAndShotHoldThePresentedPicture) {
  const FormatCase &fc = GetParam();
  make_image(fc.fmt, 37, 23);
  const std::vector<u8> mem = shot_pattern(fc.fmt, 37, 23);
  const std::vector<u8> rgba = shot_expected_rgba(fc.fmt, mem);
  const std::string png = tmp_dir(fc.name) + "/one.png";
  unlink(png.c_str());
  vk_present_capture(1);
  EXPECT_EQ(present(png.c_str()), SHOT_CAPTURE);

  const void *px = nullptr;
  int w = 0, h = 0;
  VkFormat f = VK_FORMAT_UNDEFINED;
  ASSERT_TRUE(vk_present_captured(&px, &w, &h, &f));
  EXPECT_EQ(w, 37);
  EXPECT_EQ(h, 23);
  EXPECT_EQ(f, fc.reported);
  const std::vector<u8> got(static_cast<const u8 *>(px), static_cast<const u8 *>(px) + mem.size());
  EXPECT_TRUE(got == (fc.as_rgba8 ? rgba : mem));

  DecodedPng d = decode_png(png);
  ASSERT_EQ(d.w, 37) << log();
  ASSERT_EQ(d.h, 23);
  EXPECT_TRUE(d.rgba == rgba);
  EXPECT_NE(log().find("gfx: swapchain shot " + png + " (37x23)"), std::string::npos) << log();

  vk_present_capture(0);
  EXPECT_FALSE(vk_present_captured(&px, &w, &h, &f));
}

INSTANTIATE_TEST_SUITE_P(Formats, ShotFormat, ::testing::ValuesIn(kFormats),
                         [](const auto &i) { return std::string(i.param.name); });

using ShotCapture = ShotWorld;

TEST_F(ShotCapture, Hdr10ShotIsSrgbWithOpaqueAlpha) {
  make_image(VK_FORMAT_A2B10G10R10_UNORM_PACK32, 40, 20, 1);
  const std::vector<u8> mem = shot_pattern(VK_FORMAT_A2B10G10R10_UNORM_PACK32, 40, 20);
  std::vector<u8> want(mem.size());
  gfx_hdr_to_srgb8(reinterpret_cast<const u32 *>(mem.data()), want.data(), 40 * 20, 0);
  const std::string png = tmp_dir("hdr") + "/hdr.png";
  vk_present_capture(1);
  present(png.c_str());
  const void *px = nullptr;
  int w = 0, h = 0;
  VkFormat f = VK_FORMAT_UNDEFINED;
  ASSERT_TRUE(vk_present_captured(&px, &w, &h, &f));
  EXPECT_EQ(f, VK_FORMAT_A2B10G10R10_UNORM_PACK32);  // the probe gets the HDR10 words
  EXPECT_EQ(memcmp(px, mem.data(), mem.size()), 0);
  DecodedPng d = decode_png(png);
  ASSERT_EQ(d.w, 40) << log();
  EXPECT_TRUE(d.rgba == want);
  for (size_t i = 3; i < d.rgba.size(); i += 4) ASSERT_EQ(d.rgba[i], 255);
}

// A fence that never signals: after the wait runs out nothing of the copy is trusted.
TEST_F(ShotCapture, FenceTimeOutLeavesCaptureInvalidAndShotUnwritten) {
  make_image(VK_FORMAT_R8G8B8A8_UNORM, 16, 8);
  const std::string png = tmp_dir("timeout") + "/late.png";
  unlink(png.c_str());
  vk_present_capture(1);
  present();  // one good capture first
  const void *px = nullptr;
  int w = 0, h = 0;
  VkFormat f;
  ASSERT_TRUE(vk_present_captured(&px, &w, &h, &f));
  gfx_shot_test_fence_wait(20000000);  // 20 ms
  EXPECT_EQ(present(png.c_str(), true, false), SHOT_CAPTURE);
  EXPECT_FALSE(vk_present_captured(&px, &w, &h, &f));
  EXPECT_FALSE(exists(png));
  EXPECT_NE(log().find("gfx: capture fence wait failed (2): no capture, shot not written: " + png), std::string::npos)
      << log();
}

// Play goes on after a shot that cannot be written; the capture itself is good.
TEST_F(ShotCapture, UnwritableShotLogsAndReturns) {
  make_image(VK_FORMAT_B8G8R8A8_UNORM, 8, 8);
  const std::string file = tmp_dir("unwritable") + "/plain";
  FILE *fp = fopen(file.c_str(), "w");
  ASSERT_NE(fp, nullptr);
  fclose(fp);
  const std::string png = file + "/x.png";  // below a plain file
  present(png.c_str());
  const void *px = nullptr;
  int w = 0, h = 0;
  VkFormat f;
  EXPECT_TRUE(vk_present_captured(&px, &w, &h, &f));
  EXPECT_NE(log().find("gfx: swapchain shot " + png + " not written: "), std::string::npos) << log();
  EXPECT_EQ(present(), 0);  // captures off, no shot due: nothing copied
}

TEST_F(ShotCapture, NewSizeMakesTheBufferAgainAndDropForgetsIt) {
  vk_present_capture(1);
  make_image(VK_FORMAT_R8G8B8A8_UNORM, 16, 8);
  present();
  make_image(VK_FORMAT_R8G8B8A8_UNORM, 24, 10);
  present();
  const void *px = nullptr;
  int w = 0, h = 0;
  VkFormat f;
  ASSERT_TRUE(vk_present_captured(&px, &w, &h, &f));
  EXPECT_EQ(w, 24);
  EXPECT_EQ(h, 10);
  const std::vector<u8> mem = shot_pattern(VK_FORMAT_R8G8B8A8_UNORM, 24, 10);
  EXPECT_EQ(memcmp(px, mem.data(), mem.size()), 0);
  plat_rmutex_lock(&g_pl);
  gfx_shot_drop_capture();
  plat_rmutex_unlock(&g_pl);
  EXPECT_FALSE(vk_present_captured(&px, &w, &h, &f));
}

}  // namespace
