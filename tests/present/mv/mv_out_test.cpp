// The output pass on the software driver with validation: the motion vectors of a frame against a
// CPU reprojection of every pixel, the link record's images and the bias of a first frame.
#include <gtest/gtest.h>
#include <vk_mem_alloc.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gfx/present/mv/mv_dlss_out.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "tests/present/fsr/fsr_world.h"
#include "tests/present/mv/mv_gpu.h"
#include "tests/present/mv/mv_world.h"

namespace {

constexpr u32 W = 64, H = 36;

using mvgpu::Buf;
using mvgpu::half_to_float;
using mvgpu::host;

// The depth of pixel (x, y): a gently sloped surface (neighbours differ far less than the
// pass's nearest-surface threshold).
float depth_of(u32 x, u32 y) { return 0.35f + 0.0011f * (float)x + 0.0007f * (float)y; }

class MvOut : public mvgpu::DepthTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(up(W, H, depth_of));
  }
  // The motion-vector and bias images of the frame, read back.
  int output(VkMvFrame *f, std::vector<float> *mv, std::vector<float> *bias) {
    const int crop[4] = {0, 0, (int)W, (int)H};
    int rc = 0;
    Buf b = host((u64)W * H * 6);
    w->submit([&](VkCommandBuffer cb) {
      rc = vk_mv_frame_inputs(cb, 0, crop, f);
      if (!rc) return;
      VkBufferImageCopy r{};
      r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      r.imageExtent = {W, H, 1};
      vkCmdCopyImageToBuffer(cb, f->mv, VK_IMAGE_LAYOUT_GENERAL, b.b, 1, &r);
      r.bufferOffset = (u64)W * H * 4;
      vkCmdCopyImageToBuffer(cb, f->bias, VK_IMAGE_LAYOUT_GENERAL, b.b, 1, &r);
    });
    vmaInvalidateAllocation(vk_ctx()->vma, b.a, 0, VK_WHOLE_SIZE);
    const u16 *h = (const u16 *)b.map;
    mv->resize((size_t)W * H * 2);
    bias->resize((size_t)W * H);
    for (size_t i = 0; i < mv->size(); i++) (*mv)[i] = half_to_float(h[i]);
    for (size_t i = 0; i < bias->size(); i++) (*bias)[i] = half_to_float(h[W * H * 2 + i]);
    vmaDestroyBuffer(vk_ctx()->vma, b.b, b.a);
    return rc;
  }
};

// A camera block whose view-projection is C and previous view-projection P.
CamBlock camera(const double C[4][4], const double P[4][4]) {
  CamBlock b = CamBlock::basic(W, H);
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) b.at(48 + 16 * r + 4 * c) = (float)C[r][c], b.at(384 + 16 * r + 4 * c) = (float)P[r][c];
  return b;
}

TEST_F(MvOut, ReprojectionMatchesTheCpuWithinAHundredthOfAPixel) {
  // This frame's camera has some perspective; the previous one was slid and turned a little.
  const double C[4][4] = {{1.1, 0.02, 0.1, 0.0}, {0.0, 1.3, -0.05, 0.02}, {0.0, 0.0, 1.0, 0.1}, {0.0, 0.0, 0.1, 1.0}};
  const double P[4][4] = {{1.1, 0.0, 0.16, 0.05}, {0.01, 1.3, -0.02, 0.0}, {0.0, 0.0, 1.0, 0.1}, {0.0, 0.0, 0.12, 1.0}};
  const CamBlock b = camera(C, P);
  const FsrImage pic = w->picture(W, H, std::vector<u8>((size_t)W * H * 4, 90));
  frame(b, 1, pic);
  VkMvFrame f{};
  std::vector<float> mv, bias;
  ASSERT_EQ(output(&f, &mv, &bias), 1);
  EXPECT_EQ(f.reset, 1);
  EXPECT_EQ(f.w, W);
  EXPECT_EQ(f.depth, depth);
  EXPECT_NE(f.depth_view, VK_NULL_HANDLE);
  EXPECT_NE(f.color_view, VK_NULL_HANDLE);
  // The CPU's reprojection: this frame's clip position of the pixel, back through C to the world
  // and forward through P.
  double Ci[4][4];
  ASSERT_EQ(mv_invert(C, Ci), 1);
  double worst = 0, largest = 0;
  for (u32 y = 0; y < H; y++)
    for (u32 x = 0; x < W; x++) {
      const double u = (x + 0.5) / W, v = (y + 0.5) / H, z = depth_of(x, y);
      const double clip[4] = {2 * u - 1, 1 - 2 * v, 2 * z - 1, 1};
      double world[4] = {}, prev[4] = {};
      for (int r = 0; r < 4; r++)
        for (int k = 0; k < 4; k++) world[r] += Ci[r][k] * clip[k];
      for (int r = 0; r < 4; r++)
        for (int k = 0; k < 4; k++) prev[r] += P[r][k] * world[k];
      const double mx = (prev[0] / prev[3] * 0.5 + 0.5 - u) * W, my = (0.5 - prev[1] / prev[3] * 0.5 - v) * H;
      largest = std::max(largest, std::max(std::fabs(mx), std::fabs(my)));
      const size_t i = (size_t)(y * W + x);
      worst = std::max(worst, std::max(std::fabs(mv[2 * i] - mx), std::fabs(mv[2 * i + 1] - my)));
      EXPECT_EQ(bias[i], 0.0f);  // a first frame has no history to distrust
    }
  EXPECT_GT(largest, 1.0);  // the camera really moved
  EXPECT_LT(largest, 8.0);  // and half floats hold the motion to better than 0.01 px
  EXPECT_LT(worst, 0.01) << "largest motion " << largest;
}

// The device's end takes the ring, the output's images and the depth view along (the validation
// layer names every object a device is destroyed with), and a new device makes them again.
TEST_F(MvOut, DeviceEndGivesBackWhatTheFrameMade) {
  const double I[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0.1, 1}};
  const CamBlock b = camera(I, I);
  {
    const FsrImage pic = w->picture(W, H, std::vector<u8>((size_t)W * H * 4, 90));
    frame(b, 1, pic);
    VkMvFrame f{};
    std::vector<float> mv, bias;
    EXPECT_EQ(output(&f, &mv, &bias), 1);
    EXPECT_NE(g_ring.img[1], VK_NULL_HANDLE);
    FsrImage p = pic;
    w->destroy(p);
  }
  delete w;
  w = nullptr;
  vmaDestroyImage(vk_ctx()->vma, depth, depth_a);
  depth = VK_NULL_HANDLE;
  vk_shutdown();
  EXPECT_EQ(vk_validation_errors_total() - errors_before, 0);
  EXPECT_EQ(g_ring.img[1], VK_NULL_HANDLE);
  ASSERT_EQ(vk_init(), 1);
  w = new FsrWorld();
}

TEST_F(MvOut, AStillCameraGivesZeroAndTheNextFrameChains) {
  const double C[4][4] = {{1.1, 0.0, 0.1, 0.0}, {0.0, 1.3, 0.0, 0.0}, {0.0, 0.0, 1.0, 0.1}, {0.0, 0.0, 0.1, 1.0}};
  const CamBlock b = camera(C, C);
  const FsrImage pic = w->picture(W, H, std::vector<u8>((size_t)W * H * 4, 90));
  VkMvFrame f{};
  std::vector<float> mv, bias;
  for (u64 fr = 1; fr <= 2; fr++) {
    frame(b, fr, pic);
    ASSERT_EQ(output(&f, &mv, &bias), 1);
    EXPECT_EQ(f.reset, fr == 1 ? 1 : 0);
    for (size_t i = 0; i < mv.size(); i++) ASSERT_NEAR(mv[i], 0.0f, 1e-3) << fr << " " << i;
    // With history and an unchanged picture nothing is distrusted.
    for (size_t i = 0; i < bias.size(); i++) ASSERT_EQ(bias[i], 0.0f) << fr << " " << i;
  }
}

// A quad that moved 8 pixels to the right between two frames of a still camera: its pixels get
// the object's velocity (the motion back to the previous frame is 8 pixels to the left), the rest
// the camera's zero motion.
TEST_F(MvOut, AMovedQuadsVelocityIsItsDisplacement) {
  const double C[4][4] = {{1.0, 0.0, 0.0, 0.0}, {0.0, 1.0, 0.0, 0.0}, {0.0, 0.0, 1.0, 0.0}, {0.0, 0.0, 0.0, 1.0}};
  const CamBlock b = camera(C, C);
  const FsrImage pic = w->picture(W, H, std::vector<u8>((size_t)W * H * 4, 90));
  VkBuffer bufs[MV_SLOTS];
  ASSERT_EQ(mv_xfb_buffers(bufs), 1);
  // The quad's clip positions as the capture writes them: two triangles, at the scene's depth.
  auto quad = [](float x0, float* out) {
    const float x1 = x0 + 0.5f, y0 = -0.5f, y1 = 0.5f, z = 0.38f;
    const float v[6][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y0}, {x1, y1}, {x0, y1}};
    for (int i = 0; i < 6; i++) out[4 * i] = v[i][0], out[4 * i + 1] = v[i][1], out[4 * i + 2] = z, out[4 * i + 3] = 1;
  };
  float prev[24], cur[24];
  quad(-0.25f, prev);
  quad(0.0f, cur);  // 0.25 in clip space: 8 of 64 pixels
  std::vector<float> mv, bias;
  VkMvFrame f{};
  for (u64 fr = 1; fr <= 2; fr++) {
    frame(b, fr, pic);
    w->submit([&](VkCommandBuffer cb) {
      vkCmdUpdateBuffer(cb, bufs[fr % MV_SLOTS], 0, sizeof cur, fr == 1 ? prev : cur);
    });
    plat_mutex_lock(&g_mv.ml);
    MvSlot &s = g_mv.slot[fr % MV_SLOTS];
    s.frame = fr;
    s.n = 1;
    s.used = 6;
    s.caps[0] = MvCap{};
    s.caps[0].key = mv_geom_key(0x1000, 6, 0, 0x2000);
    s.caps[0].count = 6;
    plat_mutex_unlock(&g_mv.ml);
    ASSERT_EQ(output(&f, &mv, &bias), 1);
  }
  EXPECT_EQ(f.reset, 0);
  int inside = 0, outside = 0;
  for (u32 y = 0; y < H; y++)
    for (u32 x = 0; x < W; x++) {
      const size_t i = (size_t)(y * W + x);
      const bool in = x >= 34 && x <= 45 && y >= 11 && y <= 24;
      const bool out = x < 28 || x > 52 || y < 6 || y > 29;
      if (in) {
        inside++;
        EXPECT_NEAR(mv[2 * i], -8.0f, 0.01) << x << "," << y;
        EXPECT_NEAR(mv[2 * i + 1], 0.0f, 0.01) << x << "," << y;
      } else if (out) {
        outside++;
        EXPECT_NEAR(mv[2 * i], 0.0f, 1e-3) << x << "," << y;
        EXPECT_NEAR(mv[2 * i + 1], 0.0f, 1e-3) << x << "," << y;
      }
    }
  EXPECT_GT(inside, 100);
  EXPECT_GT(outside, 1000);
}

}  // namespace
