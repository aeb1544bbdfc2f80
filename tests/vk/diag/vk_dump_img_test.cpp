// The image readback without a device: the copies it refuses and why, and what a finished copy
// becomes (its pictures and its line in images.txt).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "gfx/qgx/host/gfx.h"
#include "gfx/vk/diag/vk_dump_img.h"
#include "gfx/vk/diag/vk_dump_img_int.h"
#include "tests/support/child.h"
#include "tests/support/png_check.h"

namespace {


// Tests the readback in two halves that never meet here: copy_out is called only with input it
// refuses, and dump_img_process is given a hand-filled Job as if a copy had finished. The results
// are then read back from disk as decoded PNGs and the text of images.txt, in a directory named
// after the test. The byte counters and the dumped frame number are globals, so they are zeroed
// before and after each test.
class DumpImg : public testing::Test {
 protected:
  std::string dir;
  // job.map points into this buffer, so it is a member and must not be resized while
  // dump_img_process runs.
  std::vector<u8> bytes;
  dimg::Job job{};
  void SetUp() override {
    dir = test_dir(std::string("dump_img_") + testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_EQ(dump_img_open(dir.c_str()), 1);
    png_bytes = 0;
    inflight = 0;
    dump_frame = 0;
  }
  void TearDown() override {
    dump_img_close();
    png_bytes = 0;
    inflight = 0;
    dump_frame = 0;
  }
  // A finished copy of w x h x d texels of format vf, holding `texels`.
  template <typename T>
  void process(VkFormat vf, u32 w, u32 h, u32 d, const std::vector<T> &texels, const char *name) {
    bytes.resize(texels.size() * sizeof(T));
    memcpy(bytes.data(), texels.data(), bytes.size());
    // Start from an empty job so nothing carries over from an earlier call.
    job = {};
    job.map = bytes.data();
    job.f = fmt_of(vf);
    ASSERT_NE(job.f, nullptr);
    // Catches a texel type that does not fit the format: the 4x4x8 R8 volume must bring 4 * 4 * 8
    // * 1 = 128 bytes.
    ASSERT_EQ(bytes.size(), (size_t)w * h * d * job.f->bytes);
    job.w = w, job.h = h, job.d = d;
    snprintf(job.name, sizeof job.name, "%s", name);
    snprintf(job.path, sizeof job.path, "%s/%s", dir.c_str(), name);
    dump_img_process(&job);
  }
  // Decoded to four channels whatever the image's format was, so pixel i starts at px[i * 4].
  PngDecoded picture(const std::string &name) { return png_decode(dir + "/" + name + ".png", 4); }
  std::string lines() { return file_text(dir + "/images.txt"); }
};

TEST_F(DumpImg, RefusalsNameTheirReason) {
  struct Case {
    VkFormat format;
    VkImageAspectFlags aspect;
    u32 w, h, d;
    bool dumped;       // in the dumped frame
    // Chosen to sit just under a limit. A 16x16 RGBA8 copy is 1024 bytes with only 100 left below
    // 2^31 or 2^30. For the 8x8 half-float row 500 are left: one picture of 8 * 8 * 4 = 256 bytes
    // would fit, two (512) do not.
    u64 png, flight;   // bytes already counted
    const char *why;
  } cases[] = {
      {VK_FORMAT_BC1_RGB_UNORM_BLOCK, VK_IMAGE_ASPECT_COLOR_BIT, 4, 4, 1, true, 0, 0, "format not decoded"},
      {VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_COLOR_BIT, 0, 4, 1, true, 0, 0, "empty region"},
      {VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_COLOR_BIT, 257, 256, 1, false, 0, 0, "logged frame, large image"},
      {VK_FORMAT_D24_UNORM_S8_UINT, VK_IMAGE_ASPECT_STENCIL_BIT, 4, 4, 1, true, 0, 0, "stencil only"},
      {VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_COLOR_BIT | VK_IMAGE_ASPECT_PLANE_0_BIT, 4, 4, 1, true, 0, 0,
       "stencil only"},
      {VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_COLOR_BIT, 16, 16, 1, true, (1ull << 31) - 100, 0, "PNG cap reached"},
      // A float image counts two pictures against the cap.
      {VK_FORMAT_R16_SFLOAT, VK_IMAGE_ASPECT_COLOR_BIT, 8, 8, 1, true, (1ull << 31) - 500, 0, "PNG cap reached"},
      {VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_COLOR_BIT, 16, 16, 1, true, 0, (1ull << 30) - 100,
       "too many copies in flight"},
  };
  for (const Case &c : cases) {
    // With dump_frame at the current frame the copy belongs to the dumped frame; with 0 it does
    // not, which is what lets the 257x256 row be refused for its size.
    dump_frame = c.dumped ? frame_now() : 0;
    png_bytes = c.png;
    inflight = c.flight;
    // The command buffer and the image are null, so each row has to be refused before anything is
    // recorded.
    const char *why = copy_out(nullptr, VK_NULL_HANDLE, c.format, c.aspect, 0, 0, c.w, c.h, c.d, "x");
    EXPECT_STREQ(why, c.why) << c.why;
    // Both counters must come back as they were set, or refused copies would use up the room of
    // later ones.
    EXPECT_EQ(png_bytes.load(), c.png) << c.why << ": a refused copy counts nothing";
    EXPECT_EQ(inflight.load(), c.flight) << c.why;
  }
}

// Slice z is filled with z * 30, so the eight 4x4 slices become one 32x4 picture in which column x
// shows slice x / 4.
TEST_F(DumpImg, AVolumesSlicesLieSideBySide) {
  std::vector<u8> v(4 * 4 * 8);
  for (u32 z = 0; z < 8; z++)
    for (u32 i = 0; i < 16; i++) v[z * 16 + i] = (u8)(z * 30);
  process(VK_FORMAT_R8_UNORM, 4, 4, 8, v, "vol");
  const PngDecoded p = picture("vol");
  ASSERT_EQ(p.w, 32);
  ASSERT_EQ(p.h, 4);
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 32; x++) {
      const u8 *px = &p.px[((size_t)y * 32 + x) * 4];
      EXPECT_EQ(px[0], (x / 4) * 30) << x << "," << y;
      EXPECT_EQ(px[0], px[1]);
      EXPECT_EQ(px[0], px[2]) << "one channel is grey";
      EXPECT_EQ(px[3], 255);
    }
  // The largest value is 7 * 30 = 210, and 210 / 255 = 0.823529. Channels the format lacks read 0,
  // 0 and 1 here, although the picture shows grey. The top quarter holds all 8 values because it
  // is the first row of each slice, not the first quarter of the bytes, which would hold only 2.
  EXPECT_EQ(lines(), "vol 4x4x8 min 0 0 0 1 max 0.823529 0 0 1 distinct 8 top-quarter 8 nan 0\n");
}

TEST_F(DumpImg, AFloatImageGivesASecondToneMappedPicture) {
  const u16 three = 0x4200;  // 3.0 as a half float
  process(VK_FORMAT_R16_SFLOAT, 2, 2, 1, std::vector<u16>(4, three), "half");
  const PngDecoded a = picture("half"), b = picture("half_tm");
  ASSERT_FALSE(a.px.empty());
  ASSERT_FALSE(b.px.empty());
  // 3.0 is clamped to 1 in the plain picture. In the tone-mapped one it gives 191, which is 3 / (1
  // + 3) = 0.75 of 255.
  EXPECT_EQ(a.px[0], 255);
  EXPECT_EQ(b.px[0], 191);
  // Two pictures but one line, and the line keeps the unclamped 3.
  EXPECT_EQ(lines(), "half 2x2x1 min 3 0 0 1 max 3 0 0 1 distinct 1 top-quarter 1 nan 0\n");
}

TEST_F(DumpImg, IntegersAreShownAgainstTheirLargestValue) {
  process(VK_FORMAT_R32_UINT, 3, 1, 1, std::vector<u32>{0, 500, 1000}, "ints");
  const PngDecoded p = picture("ints");
  ASSERT_EQ(p.w, 3);
  EXPECT_EQ(p.px[0], 0);
  // 500 of 1000 is 127.5 of 255, rounded up to 128. The pixels start at bytes 0, 4 and 8.
  EXPECT_EQ(p.px[4], 128);
  EXPECT_EQ(p.px[8], 255);
}

// With the smallest and largest depth equal there is no range to spread over the greys. The
// picture comes out black, and only the line in images.txt still tells that the depth was 0.5.
TEST_F(DumpImg, AConstantDepthIsBlack) {
  process(VK_FORMAT_D32_SFLOAT, 4, 4, 1, std::vector<float>(16, 0.5f), "depth");
  const PngDecoded p = picture("depth");
  ASSERT_EQ(p.px.size(), 64u);
  // The OR of red, green and blue is 0 only when all three are; alpha is left out.
  for (size_t i = 0; i < p.px.size(); i += 4) EXPECT_EQ(p.px[i] | p.px[i + 1] | p.px[i + 2], 0) << i / 4;
  EXPECT_EQ(lines(), "depth 4x4x1 min 0.5 0 0 1 max 0.5 0 0 1 distinct 1 top-quarter 1 nan 0\n");
}

TEST_F(DumpImg, NansAreCountedBoxedAndShownAsZero) {
  std::vector<float> v(8 * 8 * 4, 0.25f);
  // The index is (y * 8 + x) * 4 + channel: green at x 2, y 3 here, then red and alpha at x 5, y
  // 6. The line therefore counts 3 NaN channels in 2 texels, boxed by the inclusive corners 2,3
  // and 5,6, while min and max stay at 0.25.
  v[(3 * 8 + 2) * 4 + 1] = NAN;
  v[(6 * 8 + 5) * 4 + 0] = NAN;
  v[(6 * 8 + 5) * 4 + 3] = NAN;
  process(VK_FORMAT_R32G32B32A32_SFLOAT, 8, 8, 1, v, "nan");
  const PngDecoded p = picture("nan");
  ASSERT_EQ(p.w, 8);
  EXPECT_EQ(p.px[(3 * 8 + 2) * 4 + 1], 0) << "the NaN channel";
  // 0.25 * 255 = 63.75, rounded to 64.
  EXPECT_EQ(p.px[(3 * 8 + 2) * 4 + 0], 64) << "the others as they are";
  // Three texel values: plain, NaN in green, NaN in red and alpha; the top two rows are plain.
  EXPECT_EQ(lines(),
            "nan 8x8x1 min 0.25 0.25 0.25 0.25 max 0.25 0.25 0.25 0.25 distinct 3 top-quarter 1 nan 3 in 2,3-5,6\n");
}

TEST_F(DumpImg, DistinctValuesOfEveryTexelSize) {
  struct Case {
    u32 bytes;
    u64 n, expect;
  } cases[] = {{1, 5000, 256}, {4, 3000, 3000}, {8, 100, 100}, {16, 2500, 2500}};
  for (const Case &c : cases) {
    std::vector<u8> p(c.bytes * c.n);
    for (u64 i = 0; i < c.n; i++) {
      // The multiplier is odd, so the low 32 bits differ for each i below 2^32.
      const u64 v = i * 0x9E3779B1u;  // distinct in every size above one byte
      memcpy(&p[i * c.bytes], &v, c.bytes < 8 ? c.bytes : 8);
      if (c.bytes == 16) memcpy(&p[i * 16 + 8], &i, 8);
    }
    // One byte has only 256 values, so 5000 texels running through them all must count as 256.
    if (c.bytes == 1)
      for (u64 i = 0; i < c.n; i++) p[i] = (u8)i;
    EXPECT_EQ(dump_img_distinct(p.data(), c.n, c.bytes), c.expect) << c.bytes;
    // Repeated values count once.
    std::vector<u8> twice(p);
    // The copy goes behind the whole original, so each repeat lies n texels after its first
    // occurrence rather than next to it.
    twice.insert(twice.end(), p.begin(), p.end());
    EXPECT_EQ(dump_img_distinct(twice.data(), 2 * c.n, c.bytes), c.expect) << c.bytes;
  }
  // Would fail for a count that takes zero bytes as the mark of an empty slot.
  const std::vector<u8> zeros(64, 0);
  EXPECT_EQ(dump_img_distinct(zeros.data(), 16, 4), 1u) << "an all-zero texel is a value too";
}

TEST_F(DumpImg, AfterTheFileIsClosedPicturesComeWithoutALine) {
  // TearDown closes again after this, so closing twice has to work.
  dump_img_close();
  process(VK_FORMAT_R8G8B8A8_UNORM, 2, 2, 1, std::vector<u8>(16, 7), "late");
  EXPECT_FALSE(picture("late").px.empty());
  EXPECT_EQ(lines(), "");
}

}  // namespace
