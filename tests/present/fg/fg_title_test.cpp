// The generator on the title's two pictures (a textured square 8 px further right in b): the
// made picture is nearer the true half-way picture than either input, and the finest flow reads
// the square's motion.
#include <algorithm>
#include <string>

#include "core/diag/diag_png.h"
#include "tests/present/fg/fg_fixture.h"
#include "tests/support/child.h"

namespace {

TEST_F(FgGpu, MadePictureIsNearerTheTrueMiddleThanEitherInput) {
  const FgPic a = fg_title_pic("a.rgba"), b = fg_title_pic("b.rgba"), half = fg_title_pic("half.rgba");
  ASSERT_EQ(a.w, 640);
  ASSERT_EQ(half.h, 360);
  const FsrImage ia = upload(a), ib = upload(b);
  VkImage pics[4];
  int ow = 0, oh = 0;
  ASSERT_EQ(w->record(ia, 1, pics, &ow, &oh), 1);  // history only
  ASSERT_EQ(w->record(ib, 1, pics, &ow, &oh), 2);
  EXPECT_EQ(ow, 640);
  EXPECT_EQ(oh, 360);
  const FgPic mid = w->read_rgba(pics[0], ow, oh);
  const double to_mid = fg_psnr(mid, half), to_a = fg_psnr(a, half), to_b = fg_psnr(b, half);
  EXPECT_GT(to_mid, to_a + 3) << "made " << to_mid << " dB, a " << to_a << " dB";
  EXPECT_GT(to_mid, to_b + 3) << "made " << to_mid << " dB, b " << to_b << " dB";
  if (HasFailure()) {
    // The made picture and its difference from the true middle, for a look.
    const std::string dir = test_dir("fg_title_mid");
    FgPic diff = mid;
    for (size_t i = 0; i < diff.px.size(); ++i)
      diff.px[i] = i % 4 == 3 ? 255 : (u8)std::min(255, 4 * std::abs((int)mid.px[i] - half.px[i]));
    char err[256];
    diag_png_write((dir + "/mid.png").c_str(), mid.px.data(), 640, 360, err, sizeof err);
    diag_png_write((dir + "/diff.png").c_str(), diff.px.data(), 640, 360, err, sizeof err);
    ADD_FAILURE() << "pictures in " << dir;
  }
  // The last picture is the copy of the game's.
  const FgPic copy = w->read_rgba(pics[1], ow, oh);
  EXPECT_EQ(copy.px, b.px);
}

TEST_F(FgGpu, FinestFlowReadsTheSquaresMotion) {
  const FsrImage ia = upload(fg_title_pic("a.rgba")), ib = upload(fg_title_pic("b.rgba"));
  VkImage pics[4];
  int ow = 0, oh = 0;
  ASSERT_EQ(w->record(ia, 1, pics, &ow, &oh), 1);
  ASSERT_EQ(w->record(ib, 1, pics, &ow, &oh), 2);
  int gw = 0, gh = 0;
  const VkImage fl = vk_fg_flow(5, &gw, &gh);
  ASSERT_NE(fl, VK_NULL_HANDLE);
  EXPECT_EQ(gw, 40);
  EXPECT_EQ(gh, 23);
  int cw = 0, ch = 0;
  ASSERT_NE(vk_fg_flow(0, &cw, &ch), VK_NULL_HANDLE);
  EXPECT_EQ(cw, 20);
  EXPECT_EQ(ch, 12);
  EXPECT_EQ(vk_fg_flow(6, &cw, &ch), VK_NULL_HANDLE);
  EXPECT_EQ(vk_fg_flow(-1, &cw, &ch), VK_NULL_HANDLE);
  const std::vector<float> f = w->read_halves(fl, gw, gh, 2);
  // Blocks whose 16 x 16 pixels lie inside the square in both pictures (x 264..383, y 116..243),
  // one block in from its edges.
  int inside = 0;
  for (int gy = 9; gy <= 13; ++gy)
    for (int gx = 18; gx <= 22; ++gx) {
      const float vx = f[((size_t)gy * gw + gx) * 2], vy = f[((size_t)gy * gw + gx) * 2 + 1];
      EXPECT_NEAR(vx, 8.0f, 0.5f) << gx << "," << gy;
      EXPECT_NEAR(vy, 0.0f, 0.5f) << gx << "," << gy;
      ++inside;
    }
  EXPECT_EQ(inside, 25);
  // The still background far from the square does not move.
  for (int gx : {1, 38}) {
    EXPECT_NEAR(f[((size_t)2 * gw + gx) * 2], 0.0f, 0.5f) << gx;
    EXPECT_NEAR(f[((size_t)2 * gw + gx) * 2 + 1], 0.0f, 0.5f) << gx;
  }
}

}  // namespace

namespace {

// The grid of each picture size; a new size makes the images again and its first picture is a
// copy only, the same size keeps them.
TEST_F(FgGpu, ImagesFollowThePictureSize) {
  struct Case {
    int w, h;
    int gw, gh, cw, ch;
  } cases[] = {
      {1920, 1080, 120, 68, 60, 34},
      {640, 360, 40, 23, 20, 12},
      {17, 33, 2, 3, 1, 2},
      {2, 2, 1, 1, 1, 1},
  };
  for (const Case &c : cases) {
    const FsrImage pic = w->picture(c.w, c.h, std::vector<u8>((size_t)c.w * c.h * 4, 90));
    const u64 makes = fg_seams.image_makes;
    VkImage pics[4];
    int ow = 0, oh = 0;
    EXPECT_EQ(w->record(pic, 1, pics, &ow, &oh), 1) << c.w;  // a new size: a copy only
    EXPECT_EQ(w->record(pic, 1, pics, &ow, &oh), 2) << c.w;
    EXPECT_EQ(fg_seams.image_makes, makes + 1) << c.w;
    int gw = 0, gh = 0, cw = 0, ch = 0;
    ASSERT_NE(vk_fg_flow(5, &gw, &gh), VK_NULL_HANDLE);
    ASSERT_NE(vk_fg_flow(1, &cw, &ch), VK_NULL_HANDLE);
    EXPECT_EQ(gw, c.gw) << c.w;
    EXPECT_EQ(gh, c.gh) << c.w;
    EXPECT_EQ(cw, c.cw) << c.w;
    EXPECT_EQ(ch, c.ch) << c.w;
    EXPECT_EQ(ow, c.w);
    EXPECT_EQ(oh, c.h);
    w->destroy(const_cast<FsrImage &>(pic));
  }
}

}  // namespace
