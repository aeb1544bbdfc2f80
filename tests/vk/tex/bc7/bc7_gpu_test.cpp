// Our test decoder against the device's (lavapipe's) BC7 decoding, texel for texel: blocks of
// every mode with random contents for every partition, rotation and index selection, and the
// encoder's own blocks with each mode forced.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gfx/vk/tex/bc7/bc7_int.h"
#include "gfx/vk/tex/bc7/bc7enc_c.h"
#include "tests/vk/tex/bc7/bc7_decode.h"
#include "tests/vk/tex/bc7/bc7_gpu_world.h"
#include "tests/vk/tex/bc7/bc7_images.h"

namespace {

struct Rand {
  u64 s;
  u32 next(void) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return (u32)(s >> 32);
  }
};

// A block of mode m whose fields after the mode are random, with the given partition (or
// rotation and index selection) bits.
void random_block(Rand &r, int mode, u32 choice, u8 out[16]) {
  for (int i = 0; i < 16; i++) out[i] = (u8)r.next();
  const Bc7ModeInfo &mi = bc7_mode_info[mode];
  const int bits = mi.part_bits + mi.rot_bits + mi.isb_bits;
  // Bits [0, mode] are the mode; the next `bits` the partition or rotation and selection.
  u64 lo;
  memcpy(&lo, out, 8);
  const u64 keep = ~((1ull << (mode + 1 + bits)) - 1);
  lo = (lo & keep) | ((u64)choice << (mode + 1)) | (1ull << mode);
  memcpy(out, &lo, 8);
}

}  // namespace

using Bc7Lavapipe = Bc7GpuWorld;

TEST_F(Bc7Lavapipe, EveryModeDecodesAsTheDeviceDecodesIt) {
  bc7enc_c_init();
  std::vector<u8> blocks;
  std::vector<int> modes;
  Rand r{42};
  auto add = [&](const u8 b[16]) {
    blocks.insert(blocks.end(), b, b + 16);
    modes.push_back(bc7_test_mode(b));
  };
  u8 b[16];
  for (int mode = 0; mode < 8; mode++) {
    const Bc7ModeInfo &mi = bc7_mode_info[mode];
    const u32 choices = 1u << (mi.part_bits + mi.rot_bits + mi.isb_bits);
    for (u32 c = 0; c < choices; c++)
      for (u32 k = 0; k < (choices < 16 ? 16 / choices : 3); k++) {
        random_block(r, mode, c, b);
        add(b);
      }
  }
  // The encoder's blocks, each mode forced, from the test pictures.
  const std::vector<u8> img = bc7_test_mixed(128, 64);
  for (int mode = 0; mode < 8; mode++) {
    Bc7Params p = bc7_params();
    p.mode_mask = 1u << mode;
    for (int k = 0; k < 64; k++) {
      u8 px[64];
      bc7_test_gather(img.data(), 128, 64, (k * 7) % 32, (k * 5 + mode) % 16, px);
      bc7_encode(p, px, b);
      add(b);
    }
  }
  const u32 bw = 32, bh = (u32)(modes.size() + bw - 1) / bw;
  blocks.resize((size_t)bw * bh * 16, 0);
  while (modes.size() < (size_t)bw * bh) modes.push_back(-1);  // reserved blocks pad the last row

  const std::vector<u8> gpu = decode(blocks, bw, bh);
  ASSERT_EQ(gpu.size(), (size_t)bw * bh * 64);
  int differ[8] = {}, seen[8] = {};
  for (u32 i = 0; i < bw * bh; i++) {
    if (modes[i] < 0) continue;
    u8 ours[64];
    bc7_test_decode(&blocks[16 * i], ours);
    seen[modes[i]]++;
    const u32 x = i % bw, y = i / bw;
    bool same = true;
    for (int j = 0; j < 4; j++)
      same &= memcmp(&ours[16 * j], &gpu[4 * ((y * 4 + j) * bw * 4 + x * 4)], 16) == 0;
    if (!same && differ[modes[i]]++ < 3) ADD_FAILURE() << "block " << i << " of mode " << modes[i] << " differs";
  }
  for (int m = 0; m < 8; m++) {
    EXPECT_GT(seen[m], 64) << "mode " << m;
    EXPECT_EQ(differ[m], 0) << "mode " << m;
  }
}
