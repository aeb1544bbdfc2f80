// Reads of a decoded picture into the game's buffers: the rectangle, the blanking, the pitch and
// size limits and the chroma pairs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/ov/ov_vp9_int.h"

namespace {

// An 8 x 4 picture: luma 10 * row + column; chroma pair k of row r is U = 100 + 10 r + k,
// V = 200 + 10 r + k.
struct Picture {
  std::vector<u8> nv12;
  Vp9Pic pic;
  Picture() {
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 8; ++c) nv12.push_back((u8)(10 * r + c));
    for (int r = 0; r < 2; ++r)
      for (int k = 0; k < 4; ++k) {
        nv12.push_back((u8)(100 + 10 * r + k));
        nv12.push_back((u8)(200 + 10 * r + k));
      }
    pic = Vp9Pic{nv12.data(), 8, 4};
  }
};

constexpr u8 kGuard = 0xAB;

// A buffer of size bytes followed by guard bytes that no read may touch.
struct Guarded {
  std::vector<u8> b;
  u64 size;
  explicit Guarded(u64 n) : b(n + 64, kGuard), size(n) {}
  u8 *p() { return b.data(); }
  bool guard_intact() const {
    for (u64 i = size; i < b.size(); ++i)
      if (b[i] != kGuard) return false;
    return true;
  }
};

TEST(Vp9Read, Nv12RowsStayInsideThePitchAndTheBuffer) {
  const Picture f;
  struct Case {
    const char *what;
    u64 w, h, pitch, size;
  } cases[] = {
      {"pitch narrower than the rectangle", 8, 4, 4, 16},
      {"buffer ends inside the last row", 8, 4, 8, 28},
      {"pitch zero", 8, 4, 0, 16},
      {"exact fit", 8, 4, 8, 32},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Guarded luma(k.size), chroma(k.size / 2);
    vp9_read_nv12(&f.pic, 0, 0, k.w, k.h, luma.p(), k.pitch, k.size, chroma.p(), k.pitch, k.size / 2);
    EXPECT_TRUE(luma.guard_intact());
    EXPECT_TRUE(chroma.guard_intact());
    if (k.pitch) {
      EXPECT_EQ(luma.b[0], 0);
      EXPECT_EQ(luma.b[k.pitch], 10) << "row 1 starts one pitch in";
      EXPECT_EQ(chroma.b[0], 100);
    }
  }
}

TEST(Vp9Read, ChromaStartsAtTheUOfThePairHoldingColumnX) {
  const Picture f;
  for (u64 x : {0, 1, 2, 3, 5}) {
    SCOPED_TRACE(x);
    std::vector<u8> luma(8 * 4), chroma(8 * 2);
    vp9_read_nv12(&f.pic, x, 2, 2, 2, luma.data(), 8, luma.size(), chroma.data(), 8, chroma.size());
    EXPECT_EQ(luma[0], 20 + x);
    EXPECT_EQ(luma[8 + 1], 30 + x + 1);
    EXPECT_EQ(chroma[0], 110 + x / 2) << "U first";
    EXPECT_EQ(chroma[1], 210 + x / 2);
    if (x % 2) {  // two columns from an odd x span two pairs
      EXPECT_EQ(chroma[2], 110 + x / 2 + 1);
      EXPECT_EQ(chroma[3], 210 + x / 2 + 1);
    }
    EXPECT_EQ(chroma[8], 128) << "one chroma row for two luma rows";
  }
}

TEST(Vp9Read, OutsideThePictureOrWithoutOneTheBuffersAreOnlyBlanked) {
  const Picture f;
  struct Case {
    const char *what;
    const Vp9Pic *pic;
    u64 x, y;
  } cases[] = {{"x beyond the width", &f.pic, 8, 0}, {"y beyond the height", &f.pic, 0, 4}, {"no picture", nullptr, 0, 0}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<u8> luma(32, 1), chroma(16, 1), rgba(128, 1);
    vp9_read_nv12(k.pic, k.x, k.y, 8, 4, luma.data(), 8, 32, chroma.data(), 8, 16);
    vp9_read_rgba(k.pic, k.x, k.y, 8, 4, rgba.data(), 32, 128);
    EXPECT_EQ(luma, std::vector<u8>(32, 16));
    EXPECT_EQ(chroma, std::vector<u8>(16, 128));
    EXPECT_EQ(rgba, std::vector<u8>(128, 0));
  }
}

TEST(Vp9Read, RgbaConvertsStudioRangeAndStaysInsideThePitchAndTheBuffer) {
  // Black and white from neutral chroma, then a pair towards red (clamped at both ends).
  const u8 nv12[] = {16, 235, 81, 41, /* chroma */ 128, 128, 90, 240};
  const Vp9Pic pic{nv12, 4, 1};
  Guarded out(4 * 4);
  vp9_read_rgba(&pic, 0, 0, 4, 1, out.p(), 16, out.size);
  const u8 want[] = {0, 0, 0, 255, 255, 255, 255, 255, 255, 24, 0, 255, 230, 0, 0, 255};
  EXPECT_EQ(std::vector<u8>(out.b.begin(), out.b.begin() + 16), std::vector<u8>(want, want + 16));
  // A pitch of 3 pixels for a 4-pixel rectangle and a buffer that ends inside row 1.
  Guarded narrow(12 + 8);
  const u8 two_rows[] = {16, 16, 16, 16, 16, 16, 16, 16, 128, 128, 128, 128};
  const Vp9Pic p2{two_rows, 4, 2};
  vp9_read_rgba(&p2, 0, 0, 4, 2, narrow.p(), 12, narrow.size);
  EXPECT_TRUE(narrow.guard_intact());
  EXPECT_EQ(narrow.b[11], 255) << "three pixels of row 0";
  EXPECT_EQ(narrow.b[15], 0) << "row 1 does not fit";
}

}  // namespace
