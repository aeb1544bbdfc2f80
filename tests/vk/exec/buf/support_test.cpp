// The support buffer's bytes: viewport or pass size, and the point size.
#include <ostream>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "gfx/vk/exec/buf/buf_int.h"

namespace {

// Checks the support buffer in two steps: support_in picks width, height and point size from the
// draw state, and support_fill turns those three floats into bytes. The picked values are compared
// first, then read back from the filled buffer through f_at. Bytes with an expected value are
// marked as seen, and the others must be zero.
float f_at(const u8 *b, u32 at) {
  float v;
  memcpy(&v, b + at, 4);
  return v;
}

struct SupCase {
  int in_pass, has_vp;
  float vw, vh, point;
  float want_w, want_h, want_point;
};
void PrintTo(const SupCase &c, std::ostream *os) {
  *os << (c.in_pass ? "in pass" : "outside") << (c.has_vp ? ", viewport " : ", no viewport ") << c.vw << "x" << c.vh
      << ", point " << c.point;
}
class Support : public ::testing::TestWithParam<SupCase> {};

TEST_P(Support, SizeAndPointSizeAreWrittenWhereTheShadersReadThem) {
  const SupCase &c = GetParam();
  std::unique_ptr<VkExec> ex = std::make_unique<VkExec>();
  ex->in_pass = c.in_pass, ex->has_vp = c.has_vp;
  ex->vp[0][2] = c.vw, ex->vp[0][3] = c.vh;
  // The pass size differs from every viewport in the cases, so the result shows which of the two
  // was picked.
  ex->pass_w = 1280, ex->pass_h = 720;
  ex->point_size = c.point;
  float in[3];
  support_in(ex.get(), in);
  EXPECT_EQ(in[0], c.want_w);
  EXPECT_EQ(in[1], c.want_h);
  EXPECT_EQ(in[2], c.want_point);
  u8 b[SUP_BYTES];
  memset(b, 0xee, sizeof b);
  support_fill(b, in[0], in[1], in[2]);
  // The scale is 2 / size, so a width of 320 gives 0.00625. A size of 0 or -5 gives scale 0
  // instead of a division, while the raw size is still stored at 160 and 164.
  EXPECT_EQ(f_at(b, 144), c.want_w > 0 ? 2.0f / c.want_w : 0.0f);
  EXPECT_EQ(f_at(b, 148), c.want_h > 0 ? 2.0f / c.want_h : 0.0f);
  EXPECT_EQ(f_at(b, 160), c.want_w);
  EXPECT_EQ(f_at(b, 164), c.want_h);
  EXPECT_EQ(f_at(b, 1392), c.want_point);
  bool seen[SUP_BYTES] = {};
  for (u32 i = 144; i < 168; i++) seen[i] = true;
  for (u32 i = 1392; i < 1396; i++) seen[i] = true;
  // Each 1.0 fills the first 4 bytes of a 16-byte step, the last at 192 + 16 * 72 = 1344; the
  // other 12 bytes stay zero.
  for (u32 r = 0; r < 73; r++) {
    EXPECT_EQ(f_at(b, 192 + 16 * r), 1.0f) << r;
    for (u32 i = 0; i < 4; i++) seen[192 + 16 * r + i] = true;
  }
  // Bytes 152 to 159 were marked with the block from 144, so the second condition brings them back
  // under the zero check.
  for (u32 i = 0; i < SUP_BYTES; i++)
    if (!seen[i] || (i >= 152 && i < 160)) ASSERT_EQ(b[i], 0) << "byte " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Support,
    ::testing::Values(SupCase{1, 1, 320, 200, 4, 320, 200, 4},     // the viewport inside a pass
                      SupCase{0, 1, 320, 200, 4, 1280, 720, 4},    // outside a pass: the pass size
                      SupCase{1, 0, 320, 200, 0, 1280, 720, 1},    // no viewport; point size 0 is 1
                      SupCase{1, 1, 0, -5, -2, 0, -5, 1}));        // sizes not above 0 give 0 scales

}  // namespace
