// The debug view on the software driver with validation: nothing recorded while no view is
// chosen, the warped previous picture and a new history after a size change, and which frames
// of a shot range are saved.
#include <gtest/gtest.h>
#include <unistd.h>
#include <vk_mem_alloc.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "core/diag/diag_png.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "tests/present/fsr/fsr_world.h"
#include "tests/present/mv/mv_gpu.h"
#include "tests/present/mv/mv_world.h"

namespace {

constexpr u32 W = 64, H = 36;

using mvgpu::Buf;
using mvgpu::host;

float depth_of(u32 x, u32 y) { return 0.35f + 0.0011f * (float)x + 0.0007f * (float)y; }

// A picture whose pixels differ across it and from one frame's picture to the next.
std::vector<u8> pattern(u64 frame) {
  std::vector<u8> px((size_t)W * H * 4);
  for (u32 y = 0; y < H; y++)
    for (u32 x = 0; x < W; x++) {
      u8 *p = &px[(y * W + x) * 4];
      p[0] = (u8)(x * 4), p[1] = (u8)(y * 7), p[2] = (u8)(40 * frame), p[3] = 255;
    }
  return px;
}

class MvDebug : public mvgpu::DepthTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(up(W, H, depth_of));
    g_mvcfg.debug = 4;
    // A still camera: every pixel's motion is zero.
    cam = CamBlock::basic(W, H);
  }
  // Frame f drawn: the camera taken, the picture before the HUD copied, the frame turned over.
  FsrImage frame(u64 f) {
    const FsrImage pic = w->picture(W, H, pattern(f));
    DepthTest::frame(cam, f, pic);
    return pic;
  }
  // The debug view of pic presented with crop; its pixels read back when an image came out.
  VkImage record(const FsrImage &pic, const int crop[4], std::vector<u8> *px = nullptr) {
    VkImage out = VK_NULL_HANDLE;
    const u64 n = (u64)crop[2] * crop[3] * 4;
    Buf b = host(px ? n : 4);
    w->submit([&](VkCommandBuffer cb) {
      out = vk_mv_record(cb, 0, pic.img, VK_FORMAT_R8G8B8A8_UNORM, crop);
      if (!out || !px) return;
      VkBufferImageCopy r{};
      r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      r.imageExtent = {(u32)crop[2], (u32)crop[3], 1};
      vkCmdCopyImageToBuffer(cb, out, VK_IMAGE_LAYOUT_GENERAL, b.b, 1, &r);
    });
    if (px) {
      vmaInvalidateAllocation(vk_ctx()->vma, b.a, 0, VK_WHOLE_SIZE);
      px->assign((const u8 *)b.map, (const u8 *)b.map + n);
    }
    vmaDestroyBuffer(vk_ctx()->vma, b.b, b.a);
    return out;
  }
  CamBlock cam;
};

const int kWhole[4] = {0, 0, (int)W, (int)H};

// The first difference between the view (cw x ch) and the picture of frame f from (0, 0) (frame
// 0: black), or "".
std::string differs(const std::vector<u8> &px, int cw, int ch, u64 f) {
  const std::vector<u8> want = f ? pattern(f) : std::vector<u8>((size_t)W * H * 4, 0);
  for (int y = 0; y < ch; y++)
    for (int x = 0; x < cw; x++)
      for (int k = 0; k < 3; k++) {
        const int a = px[(size_t)(y * cw + x) * 4 + k], b = want[(size_t)(y * (int)W + x) * 4 + k];
        if (std::abs(a - b) > 1)
          return "pixel " + std::to_string(x) + "," + std::to_string(y) + " channel " + std::to_string(k) + ": " +
                 std::to_string(a) + " instead of " + std::to_string(b);
      }
  return "";
}

TEST_F(MvDebug, WithoutAViewNothingIsRecorded) {
  g_mvcfg.debug = 0;
  const FsrImage pic = frame(1);
  EXPECT_EQ(record(pic, kWhole), VK_NULL_HANDLE);
  EXPECT_EQ(mv_debug_state().tried, 0);  // not even the set-up ran
  // The same frame with a view chosen does give an image.
  g_mvcfg.debug = 4;
  EXPECT_NE(record(pic, kWhole), VK_NULL_HANDLE);
  EXPECT_EQ(mv_debug_state().have_hist, 1);
}

TEST_F(MvDebug, WithoutACameraNothingIsRecorded) {
  const FsrImage pic = w->picture(W, H, pattern(1));
  vk_mv_frame(1);  // a frame whose camera was not found
  EXPECT_EQ(record(pic, kWhole), VK_NULL_HANDLE);
}

// View 4 shows the previous frame's picture warped by the vectors: with a still camera, the
// previous picture itself. A new size starts a new, empty history (black), never what the new
// image's memory held or the old size's pictures.
TEST_F(MvDebug, TheWarpedPictureIsThePreviousOneAndANewSizeStartsAFreshHistory) {
  std::vector<u8> px;
  ASSERT_NE(record(frame(1), kWhole, &px), VK_NULL_HANDLE);
  EXPECT_EQ(differs(px, W, H, 0), "") << "first frame: an empty history";
  ASSERT_NE(record(frame(2), kWhole, &px), VK_NULL_HANDLE);
  EXPECT_EQ(differs(px, W, H, 1), "") << "second frame: the first frame's picture";
  const MvDebugState before = mv_debug_state();
  EXPECT_EQ(before.have_hist, 1);

  const int half[4] = {0, 0, (int)W / 2, (int)H / 2};
  ASSERT_NE(record(frame(3), half, &px), VK_NULL_HANDLE);
  const MvDebugState after = mv_debug_state();
  EXPECT_EQ(after.w, W / 2);
  EXPECT_EQ(after.h, H / 2);
  EXPECT_EQ(differs(px, W / 2, H / 2, 0), "") << "first frame at the new size: a new history";
  ASSERT_NE(record(frame(4), half, &px), VK_NULL_HANDLE);
  EXPECT_EQ(differs(px, W / 2, H / 2, 3), "") << "the history goes on at the new size";
}

// ---- What each view draws ----

struct Rgb {
  int r, g, b;
};
struct ViewCase {
  const char *name;
  int view;
  float slide;  // the previous camera's clip-space x offset (0.125: the scene moved 4 px right)
  Rgb (*want)(u32 x, u32 y, u64 frame);
};
void PrintTo(const ViewCase &c, std::ostream *os) { *os << c.name; }

int byte_of(float v) { return (int)(v * 255.0f + 0.5f); }

const ViewCase kViews[] = {
    // Motion as colour: 0.5 + motion / 32 px; 4 px to the right in red, none in green.
    {"MotionAsColour", 1, 0.125f, [](u32, u32, u64) { return Rgb{byte_of(0.5f + 4.0f / 32.0f), 128, 0}; }},
    {"StillMotionIsMidGrey", 1, 0.0f, [](u32, u32, u64) { return Rgb{128, 128, 0}; }},
    {"Depth", 2, 0.0f,
     [](u32 x, u32 y, u64) {
       const int d = byte_of(depth_of(x, y));
       return Rgb{d, d, d};
     }},
    // Without object motion the velocity image is empty.
    {"NoObjectMotion", 3, 0.125f, [](u32, u32, u64) { return Rgb{128, 128, 0}; }},
    {"PictureBeforeTheHud", 6, 0.125f,
     [](u32 x, u32 y, u64 f) {
       const std::vector<u8> pic = pattern(f);
       const u8 *p = &pic[(y * W + x) * 4];
       return Rgb{p[0], p[1], p[2]};
     }},
};

class MvDebugViews : public MvDebug, public ::testing::WithParamInterface<ViewCase> {};

TEST_P(MvDebugViews, DrawWhatTheyShow) {
  const ViewCase &c = GetParam();
  g_mvcfg.debug = c.view;
  // This frame's view-projection the identity; the previous one slid in clip-space x.
  for (int r = 0; r < 4; r++)
    for (int k = 0; k < 4; k++) cam.at(48 + 16 * r + 4 * k) = cam.at(384 + 16 * r + 4 * k) = r == k ? 1.0f : 0.0f;
  cam.at(384 + 12) = c.slide;  // row 0, column 3
  std::vector<u8> px;
  ASSERT_NE(record(frame(1), kWhole, &px), VK_NULL_HANDLE);
  for (u32 y = 0; y < H; y++)
    for (u32 x = 0; x < W; x++) {
      const Rgb want = c.want(x, y, 1);
      const u8 *p = &px[(y * W + x) * 4];
      ASSERT_LE(std::abs(p[0] - want.r), 1) << x << "," << y;
      ASSERT_LE(std::abs(p[1] - want.g), 1) << x << "," << y;
      ASSERT_LE(std::abs(p[2] - want.b), 1) << x << "," << y;
      ASSERT_EQ(p[3], 255) << x << "," << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, MvDebugViews, ::testing::ValuesIn(kViews),
                         [](const ::testing::TestParamInfo<ViewCase> &i) { return std::string(i.param.name); });

// ---- Shots ----

struct ShotCase {
  const char *name;
  u64 lo, hi, step;
  int cw, ch;  // the crop
  u64 first, last;  // frames drawn
  std::set<std::string> files;
};
void PrintTo(const ShotCase &c, std::ostream *os) { *os << c.name; }

const ShotCase kShots[] = {
    {"EveryFifthOfTenToTwenty", 10, 20, 5, (int)W, (int)H, 8, 22, {"mv_10.png", "mv_15.png", "mv_20.png"}},
    {"StepZeroTakesNone", 10, 20, 0, (int)W, (int)H, 8, 22, {}},
    {"EveryFrameOfARange", 10, 11, 1, (int)W, (int)H, 9, 12, {"mv_10.png", "mv_11.png"}},
    // More than 3840 x 2160 pixels do not fit the shot buffer: no shot even inside the range.
    {"CropAboveTheLimitTakesNone", 10, 11, 1, 3842, 2160, 9, 12, {}},
};

class MvDebugShots : public MvDebug, public ::testing::WithParamInterface<ShotCase> {};

TEST_P(MvDebugShots, WriteExactlyTheFramesOfTheRange) {
  const ShotCase &c = GetParam();
  const std::string dir =
      std::string(KZV_TEST_TMP) + "/mv_shots_" + c.name + "_" + std::to_string(getpid()) + "/nested";
  std::filesystem::remove_all(std::filesystem::path(dir).parent_path());
  g_mvcfg.debug = 1;
  g_mvcfg.shot_lo = c.lo, g_mvcfg.shot_hi = c.hi, g_mvcfg.shot_step = c.step;
  snprintf(g_mvcfg.shot_dir, sizeof g_mvcfg.shot_dir, "%s", dir.c_str());
  const int crop[4] = {0, 0, c.cw, c.ch};
  testing::internal::CaptureStderr();
  for (u64 f = c.first; f <= c.last; f++) {
    if (record(frame(f), crop) == VK_NULL_HANDLE) {
      testing::internal::GetCapturedStderr();
      FAIL() << "no view for frame " << f;
    }
  }
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(mv_debug_state().shots, c.step ? 1 : 0);
  // Each shot's sums: every pixel of the view is scene (drawn depth, still camera).
  for (const std::string &name : c.files)
    EXPECT_NE(log.find("mv: saved " + dir + "/" + name + "; scene pixels " + std::to_string(c.cw * c.ch) + ": "),
              std::string::npos)
        << log;
  std::set<std::string> got;
  if (std::filesystem::exists(dir))
    for (const auto &e : std::filesystem::directory_iterator(dir)) got.insert(e.path().filename().string());
  EXPECT_EQ(got, c.files);
  // Each shot is a PNG of the view's size.
  for (const std::string &name : c.files) {
    FILE *fp = fopen((dir + "/" + name).c_str(), "rb");
    ASSERT_NE(fp, nullptr) << name;
    u8 head[24] = {};
    EXPECT_EQ(fread(head, 1, sizeof head, fp), sizeof head);
    fclose(fp);
    EXPECT_EQ(memcmp(head + 1, "PNG", 3), 0) << name;
    const u32 pw = (u32)head[16] << 24 | (u32)head[17] << 16 | (u32)head[18] << 8 | head[19];
    const u32 ph = (u32)head[20] << 24 | (u32)head[21] << 16 | (u32)head[22] << 8 | head[23];
    EXPECT_EQ(pw, (u32)c.cw) << name;
    EXPECT_EQ(ph, (u32)c.ch) << name;
  }
  std::filesystem::remove_all(std::filesystem::path(dir).parent_path());
}

INSTANTIATE_TEST_SUITE_P(Table, MvDebugShots, ::testing::ValuesIn(kShots),
                         [](const ::testing::TestParamInfo<ShotCase> &i) { return std::string(i.param.name); });

// A shot that cannot be written costs its file only: the view goes on and later shots are taken.
TEST_F(MvDebug, AShotThatCannotBeWrittenLeavesTheRunGoing) {
  const std::string dir = std::string(KZV_TEST_TMP) + "/mv_shots_fail_" + std::to_string(getpid());
  std::filesystem::remove_all(dir);
  g_mvcfg.debug = 1;
  g_mvcfg.shot_lo = 10, g_mvcfg.shot_hi = 12, g_mvcfg.shot_step = 1;
  snprintf(g_mvcfg.shot_dir, sizeof g_mvcfg.shot_dir, "%s", dir.c_str());
  static int calls;
  calls = 0;
  mv_seams.png_write = [](const char *path, const u8 *rgba, u32 pw, u32 ph, char *err, size_t n) {
    if (++calls == 1) {
      snprintf(err, n, "disk full");
      return 0;
    }
    return diag_png_write(path, rgba, pw, ph, err, n);
  };
  for (u64 f = 9; f <= 13; f++) ASSERT_NE(record(frame(f), kWhole), VK_NULL_HANDLE) << f;
  EXPECT_EQ(calls, 3);
  EXPECT_FALSE(std::filesystem::exists(dir + "/mv_10.png"));
  EXPECT_TRUE(std::filesystem::exists(dir + "/mv_11.png"));
  EXPECT_TRUE(std::filesystem::exists(dir + "/mv_12.png"));
  std::filesystem::remove_all(dir);
}

}  // namespace
