// The camera: which blocks are taken, the jitter sequence and its patch, the frame turnover and
// the cut decision, the settings read at the first present.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "core/diag/diag_png.h"
#include "platform/plat_file.h"
#include "tests/present/mv/mv_world.h"
#include "tests/support/child.h"

namespace {

TEST(MvJitter, HaltonTable) {
  vk_mv_set_jitter(1);
  struct Row {
    u64 frame;
    float x, y;
  } rows[] = {
      {0, 0.0f, 0.0f},                          // frame 0 never jitters
      {1, -0.25f, 2.0f / 3 - 0.5f},             // position 2
      {3, -0.375f, 4.0f / 9 - 0.5f},            // position 4
      {15, 1.0f / 32 - 0.5f, 16.0f / 27 - 0.5f},  // position 16
      {16, 0.0f, 1.0f / 3 - 0.5f},              // the cycle starts again at position 1
      {31, 1.0f / 32 - 0.5f, 16.0f / 27 - 0.5f},  // 15 + 16
  };
  for (const Row &r : rows) {
    float x = 9, y = 9;
    vk_mv_jitter_px(r.frame, &x, &y);
    EXPECT_NEAR(x, r.x, 1e-6) << r.frame;
    EXPECT_NEAR(y, r.y, 1e-6) << r.frame;
  }
  // Every position lies in [-0.5, 0.5).
  for (u64 f = 1; f <= 16; f++) {
    float x, y;
    vk_mv_jitter_px(f, &x, &y);
    EXPECT_TRUE(x >= -0.5f && x < 0.5f && y >= -0.5f && y < 0.5f) << f;
  }
  vk_mv_set_jitter(0);
  float x = 9, y = 9;
  vk_mv_jitter_px(1, &x, &y);
  EXPECT_EQ(x, 0.0f);
  EXPECT_EQ(y, 0.0f);
}

TEST(MvCut, Table) {
  const float p0[3] = {10, 2, -5}, f0[3] = {0, 0, 1};
  const CamBlock last = CamBlock::make(p0, f0, 1.5f, 64, 36);
  struct Row {
    const char *what;
    float dx;      // camera moved along x
    float dot;     // facing axes' dot product
    float zoom;    // vertical scale factor
    float vpdiff;  // error in the block's previous view-projection
    u64 last_frame;
    int cut;
  } rows[] = {
      {"unchanged", 0, 1, 1, 0, 9, 0},
      {"moved 79", 79, 1, 1, 0, 9, 0},
      {"teleport 81", 81, 1, 1, 0, 9, 1},
      {"turn 0.71", 0, 0.71f, 1, 0, 9, 0},
      {"turn 0.69", 0, 0.69f, 1, 0, 9, 1},
      {"zoom in 24%", 0, 1, 1.24f, 0, 9, 0},
      {"zoom in 26%", 0, 1, 1.26f, 0, 9, 1},
      {"zoom out 24%", 0, 1, 0.76f, 0, 9, 0},
      {"zoom out 26%", 0, 1, 0.74f, 0, 9, 1},
      {"previous matrix off by 0.04", 0, 1, 1, 0.04f, 9, 0},
      {"previous matrix off by 0.06", 0, 1, 1, 0.06f, 9, 1},
      {"a frame without camera between", 0, 1, 1, 0, 8, 1},
      {"no camera before", 0, 1, 1, 0, 0, 1},
  };
  for (const Row &r : rows) {
    const float p[3] = {p0[0] + r.dx, p0[1], p0[2]};
    const float f[3] = {std::sqrt(1 - r.dot * r.dot), 0, r.dot};
    CamBlock cur = CamBlock::make(p, f, 1.5f * r.zoom, 64, 36);
    cur.at(384 + 20) += r.vpdiff;
    EXPECT_EQ(mv_is_cut(cur.f, 10, last.f, r.last_frame), r.cut) << r.what;
  }
}

// A draw seen with the given view, then the frame turned over: whether the camera was taken.
int taken(const VkMvView &v) {
  vk_mv_draw(&v);
  vk_mv_frame(v.frame);
  return mv_ready_camera().frame == v.frame;
}

TEST(MvCamera, WhichBlocksAreTaken) {
  CamBlock b = CamBlock::basic(64, 36);
  CamBlock zero_h = CamBlock::basic(64, 0);
  struct Row {
    const char *what;
    void (*change)(VkMvView &);
    const CamBlock *block;
    int taken;
  } rows[] = {
      {"the camera", [](VkMvView &) {}, &b, 1},
      {"2431 bytes", [](VkMvView &v) { v.ub1.size = 2431; }, &b, 0},
      {"2433 bytes", [](VkMvView &v) { v.ub1.size = 2433; }, &b, 0},
      {"at slot 3", [](VkMvView &v) { v.ub3 = v.ub1, v.ub1 = {}; }, &b, 0},
      {"no address", [](VkMvView &v) { v.ub1.addr = 0; }, &b, 0},
      {"no depth target", [](VkMvView &v) { v.depth = {}; }, &b, 0},
      {"depth of another width", [](VkMvView &v) { v.depth.w = 65; }, &b, 0},
      {"depth of another height", [](VkMvView &v) { v.depth.h = 35; }, &b, 0},
      {"block height 0", [](VkMvView &v) { v.depth.h = 0; }, &zero_h, 0},
  };
  u64 frame = 1;
  for (const Row &r : rows) {
    MvFakes fk;
    vk_mv_set_jitter(1);
    VkMvView v = draw_view(r.block, frame, 64, r.block == &zero_h ? 0 : 36);
    r.change(v);
    EXPECT_EQ(taken(v), r.taken) << r.what;
    // A block that is not this pass's camera gets no jitter either.
    EXPECT_EQ(fk.patched, r.taken) << r.what;
    frame += 2;
  }
}

TEST(MvCamera, JitterOncePerCopyAndFrameGameMemoryUntouched) {
  MvFakes fk;
  vk_mv_set_jitter(1);
  CamBlock b = CamBlock::basic(64, 36);
  const CamBlock orig = b;
  VkMvView v = draw_view(&b, 1, 64, 36);
  vk_mv_draw(&v);
  vk_mv_draw(&v);  // a second draw sharing the copy
  EXPECT_EQ(fk.patched, 1);
  std::vector<float> &copy = fk.copies[(u64)(uintptr_t)&b];
  // The copy holds the block with this frame's jitter added once.
  CamBlock want = orig;
  float jx, jy;
  vk_mv_jitter_px(1, &jx, &jy);
  mv_jitter_patch(want.f, jx, jy);
  for (int i = 0; i < 128; i++) EXPECT_FLOAT_EQ(copy[i], want.f[i]) << i;
  EXPECT_NE(copy[12], orig.f[12]);  // row 0 of the view-projection moved
  // The game's memory and the camera taken are the unjittered block.
  EXPECT_EQ(memcmp(b.f, orig.f, sizeof b.f), 0);
  vk_mv_frame(1);
  EXPECT_EQ(memcmp(mv_ready_camera().r, orig.f, 512), 0);
  // The next frame patches again (the snapshot gives a fresh copy of the same address).
  fk.copies.clear();
  v.frame = 2;
  vk_mv_draw(&v);
  EXPECT_EQ(fk.patched, 2);
  // Without a copy nothing is patched.
  fk.with_copies = 0;
  v.frame = 3;
  vk_mv_draw(&v);
  EXPECT_EQ(fk.patched, 2);
}

TEST(MvCamera, JitterPatchMovesClipPositionByJitter) {
  // A point's clip position after the patch lands (jx, jy) pixels further on the screen (y down).
  CamBlock b = CamBlock::basic(640, 360);
  b.at(48 + 48) = 0.1f;  // a non-trivial row 3 of the view-projection
  b.at(48 + 60) = 2.0f;
  CamBlock p = b;
  mv_jitter_patch(p.f, 0.25f, -0.375f);
  const float X[4] = {3, -2, 5, 1};
  auto ndc = [&](const CamBlock &c, float *o) {
    float cl[4];
    for (int r = 0; r < 4; r++) {
      cl[r] = 0;
      for (int k = 0; k < 4; k++) cl[r] += c.f[(48 + 16 * r) / 4 + k] * X[k];
    }
    o[0] = cl[0] / cl[3], o[1] = cl[1] / cl[3];
  };
  float a[2], c[2];
  ndc(b, a);
  ndc(p, c);
  EXPECT_NEAR((c[0] - a[0]) * 0.5f * 640, 0.25f, 1e-3);
  EXPECT_NEAR(-(c[1] - a[1]) * 0.5f * 360, -0.375f, 1e-3);
}

TEST(MvCamera, TurnoverReadyAndCuts) {
  MvFakes fk;
  CamBlock b = CamBlock::basic(64, 36);
  VkMvView v = draw_view(&b, 1, 64, 36);
  EXPECT_TRUE(taken(v));
  EXPECT_EQ(mv_ready_camera().cut, 1);  // nothing before
  v.frame = 2;
  EXPECT_TRUE(taken(v));
  EXPECT_EQ(mv_ready_camera().cut, 0);
  vk_mv_frame(3);  // no camera this frame
  EXPECT_EQ(mv_ready_camera().frame, 0u);
  v.frame = 4;
  EXPECT_TRUE(taken(v));
  EXPECT_EQ(mv_ready_camera().cut, 1);  // first frame after one without a camera
  // Only the first draw of a frame is taken.
  v.frame = 5;
  vk_mv_draw(&v);
  CamBlock other = CamBlock::basic(64, 36);
  other.at(188) = 1;
  VkMvView v2 = draw_view(&other, 5, 64, 36, img(9));
  vk_mv_draw(&v2);
  vk_mv_frame(5);
  EXPECT_EQ(mv_ready_camera().depth, img(1));
  EXPECT_EQ(mv_ready_camera().r[188 / 4], 0.0f);
}

TEST(MvMath, InverseAndReprojection) {
  CamBlock cur = CamBlock::basic();
  CamBlock prev = CamBlock::basic();
  prev.at(48 + 12) += 0.3f;  // the camera slid along x
  double C[4][4], P[4][4], Ci[4][4];
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) C[r][c] = cur.at(48 + 16 * r + 4 * c), P[r][c] = prev.at(48 + 16 * r + 4 * c);
  ASSERT_EQ(mv_invert(C, Ci), 1);
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) {
      double s = 0;
      for (int k = 0; k < 4; k++) s += C[r][k] * Ci[k][c];
      EXPECT_NEAR(s, r == c ? 1.0 : 0.0, 1e-12);
    }
  // P C^-1 takes this frame's clip position of a world point to the previous frame's.
  const double X[4] = {1.5, -0.5, 4, 1};
  double c[4] = {}, p[4] = {}, m[4] = {};
  for (int r = 0; r < 4; r++)
    for (int k = 0; k < 4; k++) c[r] += C[r][k] * X[k], p[r] += P[r][k] * X[k];
  for (int r = 0; r < 4; r++)
    for (int k = 0; k < 4; k++) {
      double pc = 0;
      for (int j = 0; j < 4; j++) pc += P[r][j] * Ci[j][k];
      m[r] += pc * c[k];
    }
  for (int r = 0; r < 4; r++) EXPECT_NEAR(m[r], p[r], 1e-9);
  // Singular matrices are refused.
  double S[4][4] = {{1, 2, 3, 4}, {2, 4, 6, 8}, {0, 1, 0, 0}, {0, 0, 1, 0}}, o[4][4];
  EXPECT_EQ(mv_invert(S, o), 0);
  double Z[4][4] = {}, I[4][4] = {{1e-13, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  EXPECT_EQ(mv_invert(Z, o), 0);
  EXPECT_EQ(mv_invert(I, o), 0);
}

// The settings at the first present decide once.
class MvSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char *k : {"KZV_MV_DEBUG", "KZV_UPSCALER", "KZV_MV_JITTER", "KZV_MV_SHOT", "KZV_MV_SHOT_DIR"}) unsetenv(k);
    mv_test_reset();
  }
  void TearDown() override { SetUp(); }
};

TEST_F(MvSettings, UpscalerCountsAtTheFirstPresent) {
  vk_mv_frame(1);
  EXPECT_EQ(vk_mv_armed.load(), 0);
  setenv("KZV_UPSCALER", "dlss", 1);
  vk_mv_frame(2);
  EXPECT_EQ(vk_mv_armed.load(), 0);
  mv_test_reset();
  testing::internal::CaptureStderr();
  vk_mv_frame(1);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(vk_mv_armed.load(), 1);
  EXPECT_NE(log.find("mv: captures on, debug view 0 (flip y 0, depth [-1,1]), jitter off"), std::string::npos) << log;
  unsetenv("KZV_UPSCALER");
  vk_mv_frame(2);
  EXPECT_EQ(vk_mv_armed.load(), 1);
}

TEST_F(MvSettings, DebugViewAndShotParsing) {
  struct Row {
    const char *text;
    int view;
  } views[] = {{"0", 0}, {"1", 1}, {"6", 6}, {"7", 0}, {"-1", 0}, {"x", 0}, {"", 0}, {"12", 0}};
  for (const Row &r : views) EXPECT_EQ(mv_parse_debug(r.text), r.view) << r.text;
  struct Shot {
    const char *text;
    int ok;
    u64 lo, hi, step;
  } shots[] = {{"10-20:5", 1, 10, 20, 5}, {"0-0:1", 1, 0, 0, 1}, {"10-20:0", 0, 0, 0, 0},
               {"10-20", 0, 0, 0, 0},     {"a-b:c", 0, 0, 0, 0}, {"", 0, 0, 0, 0}};
  for (const Shot &s : shots) {
    u64 lo = 0, hi = 0, st = 0;
    EXPECT_EQ(mv_parse_shot(s.text, &lo, &hi, &st), s.ok) << s.text;
    if (s.ok) EXPECT_TRUE(lo == s.lo && hi == s.hi && st == s.step) << s.text;
  }
  setenv("KZV_MV_DEBUG", "3", 1);
  setenv("KZV_MV_JITTER", "1", 1);
  vk_mv_frame(1);
  EXPECT_EQ(vk_mv_armed.load(), 1);
  EXPECT_EQ(g_mvcfg.debug, 3);
  float x, y;
  vk_mv_jitter_px(1, &x, &y);
  EXPECT_EQ(x, -0.25f);
}

TEST(MvShots, FramesOfARange) {
  std::vector<u64> got;
  for (u64 f = 0; f <= 30; f++)
    if (mv_shot_due(f, 10, 20, 5)) got.push_back(f);
  EXPECT_EQ(got, (std::vector<u64>{10, 15, 20}));
  for (u64 f = 0; f <= 30; f++) EXPECT_FALSE(mv_shot_due(f, 10, 20, 0));
}

TEST(MvShots, AWriteFailureLogsOneLineAndTheRunGoesOn) {
  MvFakes fk;
  mv_seams.png_write = diag_png_write;
  const std::string dir = test_dir("mv_shots");
  // A file where the shot folder should be: the shot cannot be written.
  const std::string blocker = dir + "/blocker";
  ASSERT_TRUE(plat_file_write(blocker.c_str(), "x", 1));
  snprintf(g_mvcfg.shot_dir, sizeof g_mvcfg.shot_dir, "%s/sub", blocker.c_str());
  const u8 px[4 * 4] = {10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255, 1, 2, 3, 255};
  const u64 st[7] = {500, 1000, 4, 2000, 2000, 2000, 2000};
  testing::internal::CaptureStderr();
  EXPECT_EQ(mv_shot_write(10, px, 2, 2, st, VK_FORMAT_B8G8R8A8_SRGB), 0);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("mv: shot " + blocker + "/sub/mv_10.png not written: "), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  // The next shot into a usable folder is written with its statistics.
  snprintf(g_mvcfg.shot_dir, sizeof g_mvcfg.shot_dir, "%s/shots", dir.c_str());
  testing::internal::CaptureStderr();
  EXPECT_EQ(mv_shot_write(15, px, 2, 2, st, VK_FORMAT_B8G8R8A8_SRGB), 1);
  log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("mv_15.png; scene pixels 4: mean error 0.1250 warped by the vectors, 0.2500 unwarped (50% less)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("presented 0.5000 (view format 50)"), std::string::npos) << log;
  const std::string png = dir + "/shots/mv_15.png";
  EXPECT_TRUE(plat_file_exists(png.c_str()));
  // A 4K picture's sums pass 32 bits: the means stay right.
  const u64 big[7] = {800000000ull, 1600000000ull, 8000000, 6000000000ull, 6000000000ull, 7000000000ull,
                      4000000000ull};
  testing::internal::CaptureStderr();
  EXPECT_EQ(mv_shot_write(16, px, 2, 2, big, VK_FORMAT_R8G8B8A8_UNORM), 1);
  log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("scene pixels 8000000: mean error 0.1000 warped by the vectors, 0.2000 unwarped (50% less)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("presented 0.7500 (view format 37); copy as stored 0.7500, sRGB-encoded 0.8750, sRGB-decoded "
                     "0.5000"),
            std::string::npos)
      << log;
}

}  // namespace
