// The BC7 encoder block by block: the error it reports is what a decoder gives back, single
// colours come back exactly, every mode is chosen for some block of the test pictures (modes 4
// and 5 with every rotation, mode 4 with both index selections), and the same blocks come out
// on every thread.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <thread>
#include <vector>

#include "gfx/vk/tex/bc7/bc7_int.h"
#include "gfx/vk/tex/bc7/bc7enc_c.h"
#include "tests/vk/tex/bc7/bc7_decode.h"
#include "tests/vk/tex/bc7/bc7_images.h"

namespace {

// Blocks of the test pictures of every class: every fourth block of a 64 x 48 picture.
std::vector<std::vector<u8>> picture_blocks(void) {
  std::vector<std::vector<u8>> out;
  for (int cls = 0; cls < BC7_IMG_CLASSES; cls++) {
    const std::vector<u8> img = bc7_test_image(cls, 64, 48, 7);
    EXPECT_FALSE(img.empty()) << bc7_image_class_name(cls);
    // The failure is already recorded; skipping the class keeps an empty picture from being read.
    if (img.empty()) continue;
    // Each row has 16 blocks, so this takes columns 0, 4, 8 and 12 of all 12 rows: 48 blocks per
    // class.
    for (int b = 0; b < 16 * 12; b += 4) {
      std::vector<u8> px(64);
      bc7_test_gather(img.data(), 64, 48, b % 16, b / 16, px.data());
      out.push_back(px);
    }
  }
  return out;
}

// The sum is at most 64 * 255 * 255 = 4161600, below 2^24, so the float holds it exactly and the
// tests can compare with ==.
float decoded_error(const u8 block[16], const u8 *src) {
  u8 d[64];
  bc7_test_decode(block, d);
  float e = 0;
  for (int i = 0; i < 64; i++) e += (float)((d[i] - src[i]) * (d[i] - src[i]));
  return e;
}

class Bc7Encoder : public ::testing::Test {
 protected:
  // Runs before each test body, so the tests do not depend on one another for the encoder's
  // tables.
  void SetUp() override { bc7enc_c_init(); }
};

}  // namespace

TEST_F(Bc7Encoder, ReportedErrorIsTheDecodedErrorInEveryMode) {
  const std::vector<std::vector<u8>> blocks = picture_blocks();
  ASSERT_FALSE(blocks.empty());
  std::set<int> rotations[8], selections;
  for (int mode = 0; mode < 8; mode++) {
    Bc7Params p = bc7_params();
    // One bit set leaves the encoder a single mode, so each mode is tested even on blocks where
    // another would win.
    p.mode_mask = 1u << mode;
    for (size_t i = 0; i < blocks.size(); i++) {
      u8 out[16];
      const float err = bc7_encode(p, blocks[i].data(), out);
      // Stops the test at a wrong mode, because the bits read below mean something else in other
      // modes.
      ASSERT_EQ(bc7_test_mode(out), mode) << "block " << i;
      EXPECT_EQ(err, decoded_error(out, blocks[i].data())) << "mode " << mode << ", block " << i;
      // Mode 4 takes bits 0 to 4 for the mode, so the rotation is in bits 5 and 6 and the index
      // selection in bit 7. Mode 5 is one bit longer, with its rotation in bits 6 and 7.
      if (mode == 4) rotations[4].insert(out[0] >> 5 & 3), selections.insert(out[0] >> 7);
      if (mode == 5) rotations[5].insert(out[0] >> 6 & 3);
    }
  }
  EXPECT_EQ(rotations[4].size(), 4u);
  EXPECT_EQ(rotations[5].size(), 4u);
  EXPECT_EQ(selections.size(), 2u);
}

TEST_F(Bc7Encoder, SingleColoursComeBackExactly) {
  std::vector<std::array<u8, 4>> colours = {{0, 0, 0, 0},       {255, 255, 255, 255}, {0, 0, 0, 255},
                                            {1, 2, 3, 4},       {127, 128, 129, 130}, {254, 1, 253, 2},
                                            {255, 0, 255, 128}, {3, 250, 77, 255}};
  // A fixed seed gives the same 500 colours on each run. The u32 wraps around, and the values come
  // from bits 16 to 23, as the low bits of such a generator repeat quickly.
  u32 s = 12345;
  for (int i = 0; i < 500; i++) {
    std::array<u8, 4> c;
    for (u8 &v : c) v = (u8)((s = s * 1103515245u + 12345u) >> 16);
    colours.push_back(c);
  }
  for (const auto &c : colours) {
    u8 px[64], out[16];
    for (int t = 0; t < 16; t++)
      for (int k = 0; k < 4; k++) px[t * 4 + k] = c[k];
    bc7enc_c_block(out, px);
    EXPECT_EQ(decoded_error(out, px), 0.0f) << (int)c[0] << "," << (int)c[1] << "," << (int)c[2] << "," << (int)c[3];
  }
}

TEST_F(Bc7Encoder, EveryModeWinsSomeBlockOfTheTestPictures) {
  // The last counter is for the reserved encoding, which must not turn up.
  int count[9] = {};
  for (int cls = 0; cls < BC7_IMG_CLASSES; cls++)
    for (u32 seed = 1; seed <= 2; seed++) {
      // Neither 125 nor 93 is a multiple of 4, so the pictures end in partial blocks on the right
      // and at the bottom.
      const std::vector<u8> img = bc7_test_image(cls, 125, 93, seed);
      ASSERT_FALSE(img.empty()) << bc7_image_class_name(cls);
      const std::vector<u8> enc = bc7_test_encode(img.data(), 125, 93, bc7enc_c_block);
      for (size_t i = 0; i < enc.size(); i += 16) count[bc7_test_mode(&enc[i])]++;
    }
  for (int m = 0; m < 8; m++) EXPECT_GT(count[m], 0) << "mode " << m;
  EXPECT_EQ(count[8], 0);
}

TEST_F(Bc7Encoder, SameBlocksTwiceAndFromEveryThread) {
  const std::vector<u8> img = bc7_test_mixed(192, 128);
  const std::vector<u8> first = bc7_test_encode(img.data(), 192, 128, bc7enc_c_block);
  EXPECT_EQ(bc7_test_encode(img.data(), 192, 128, bc7enc_c_block), first);
  // Four threads encode the whole picture at once, each starting at a different block row.
  const int bx = 48, by = 32;
  // Each thread writes to its own buffer, allocated before the threads start, so no lock is
  // needed.
  std::vector<std::vector<u8>> got(4, std::vector<u8>(first.size()));
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; k++)
    threads.emplace_back([&, k] {
      for (int r = 0; r < by; r++) {
        // Thread 3 starts at row 24 and wraps to 0 after row 31, so different parts of the picture
        // are encoded at the same time.
        const int y = (r + k * 8) % by;
        for (int x = 0; x < bx; x++) {
          u8 px[64];
          bc7_test_gather(img.data(), 192, 128, x, y, px);
          // The place depends on x and y, not on the order of work, so each buffer can be compared
          // with first as a whole.
          bc7enc_c_block(&got[k][16 * (y * bx + x)], px);
        }
      }
    });
  // The buffers may be read only once all the threads have finished.
  for (std::thread &t : threads) t.join();
  for (int k = 0; k < 4; k++) EXPECT_EQ(got[k], first) << "thread " << k;
}
