// The GPU ASTC decoder against the CPU decoder, texel for texel: every 2D footprint, linear and
// sRGB, with random valid blocks of every kind, void extents valid and malformed, and random
// (mostly invalid) blocks, in regions whose sizes are not multiples of the footprint.
#include <cstdio>
#include <cstring>
#include <iterator>
#include <ostream>
#include <string>
#include <utility>

#include "gfx/qgx/tex/tex_astc.h"
#include "tests/vk/tex/astc_gpu/astc_blocks.h"
#include "tests/vk/tex/astc_gpu/astc_gpu_world.h"

namespace {

struct Footprint {
  u32 bw, bh;
  bool srgb;
};
void PrintTo(const Footprint &f, std::ostream *os) { *os << f.bw << "x" << f.bh << (f.srgb ? " sRGB" : " linear"); }

std::vector<Footprint> footprints() {
  const u32 fp[14][2] = {{4, 4}, {5, 4}, {5, 5}, {6, 5}, {6, 6}, {8, 5}, {8, 6},
                         {8, 8}, {10, 5}, {10, 6}, {10, 8}, {10, 10}, {12, 10}, {12, 12}};
  std::vector<Footprint> v;
  for (const auto &f : fp)
    for (bool srgb : {false, true}) v.push_back({f[0], f[1], srgb});
  return v;
}

std::vector<u32> cpu_decode(const std::vector<u8> &blocks, u32 w, u32 h, u32 slices, u32 bw, u32 bh, bool srgb) {
  std::vector<u32> out((size_t)w * h * slices);
  const size_t per_slice = (size_t)((w + bw - 1) / bw) * ((h + bh - 1) / bh) * 16;
  for (u32 s = 0; s < slices; s++)
    astc_decode_ldr(blocks.data() + s * per_slice, (int)w, (int)h, (int)bw, (int)bh, srgb,
                    (u8 *)(out.data() + (size_t)s * w * h));
  return out;
}

// The number of texels that differ; the first one described in *first.
size_t differing(const std::vector<u32> &cpu, const std::vector<u32> &gpu, u32 w, u32 h, std::string *first) {
  size_t n = 0;
  for (size_t i = 0; i < cpu.size() && i < gpu.size(); i++) {
    if (cpu[i] == gpu[i]) continue;
    if (n++ == 0) {
      char line[128];
      snprintf(line, sizeof line, "texel (%zu,%zu) slice %zu: cpu %08x gpu %08x", i % w, i / w % h, i / w / h,
               cpu[i], gpu[i]);
      *first = line;
    }
  }
  return n;
}

class AstcGpuDecode : public AstcGpuWorld, public ::testing::WithParamInterface<Footprint> {};

}  // namespace

TEST_P(AstcGpuDecode, EqualsTheCpuDecoderOnEveryKindOfBlock) {
  const Footprint f = GetParam();
  BlockMaker maker;
  maker.rng ^= (u64)(f.bw * 16 + f.bh) << 32 | (f.srgb ? 1 : 0);  // a different draw per case
  // A level and its half, 37 x 23 blocks at the larger, both ending in partial blocks.
  const u32 w0 = f.bw * 37 - 1 - (f.bw > 5 ? 1 : 0), h0 = f.bh * 23 - 2;
  for (const auto [w, h] : {std::pair{w0, h0}, std::pair{w0 / 2, h0 / 2}}) {
    const size_t n = (size_t)((w + f.bw - 1) / f.bw) * ((h + f.bh - 1) / f.bh);
    const std::vector<u8> blocks = maker.make(n, (int)f.bw, (int)f.bh);
    const std::vector<u32> cpu = cpu_decode(blocks, w, h, 1, f.bw, f.bh, f.srgb);
    const std::vector<u32> gpu = decode(blocks, w, h, 1, f.bw, f.bh, f.srgb);
    ASSERT_EQ(gpu.size(), cpu.size());
    std::string first;
    EXPECT_EQ(differing(cpu, gpu, w, h, &first), 0u) << w << "x" << h << ": " << first;
  }
  for (int k = 0; k < kKinds; k++) EXPECT_GT(maker.kinds[k], 0u) << "no valid " << kKindName[k] << " block";
  EXPECT_GT(maker.voids, 0u);
  EXPECT_GT(maker.errors, 0u);
}

INSTANTIATE_TEST_SUITE_P(Footprints, AstcGpuDecode, ::testing::ValuesIn(footprints()), [](const auto &info) {
  return std::to_string(info.param.bw) + "x" + std::to_string(info.param.bh) + (info.param.srgb ? "_srgb" : "_linear");
});

namespace {

class AstcGpuSlices : public AstcGpuWorld {};

}  // namespace

// Slices follow each other in the blocks and in the texels: each decodes from its own blocks.
TEST_F(AstcGpuSlices, EachSliceFromItsOwnBlocks) {
  const u32 bw = 6, bh = 5, w = 41, h = 23, slices = 3;
  BlockMaker maker;
  const size_t per_slice = (size_t)((w + bw - 1) / bw) * ((h + bh - 1) / bh);
  const std::vector<u8> blocks = maker.make(per_slice * slices, bw, bh);
  const std::vector<u32> cpu = cpu_decode(blocks, w, h, slices, bw, bh, false);
  const std::vector<u32> gpu = decode(blocks, w, h, slices, bw, bh, false);
  std::string first;
  EXPECT_EQ(differing(cpu, gpu, w, h, &first), 0u) << first;
}

// The error colour is the same on both sides: magenta, also in sRGB, for every malformed void
// extent.
TEST_F(AstcGpuSlices, MalformedVoidExtentsAreMagenta) {
  const u64 colour = 0x4000300020001000ull;  // a valid form would give (0x10, 0x20, 0x30, 0x40)
  const u64 ext = (1ull << 12) | (5ull << 25) | (2ull << 38) | (9ull << 51);
  const u64 forms[] = {
      0xDFC | ext,                                        // valid
      0xDFC | (0x1FFFull << 12) | (0x1FFFull << 25) | (0x1FFFull << 38) | (0x1FFFull << 51),  // valid, no extent
      0xDFC | (5ull << 12) | (1ull << 25) | (2ull << 38) | (9ull << 51),  // S minimum above its maximum
      0xDFC | (1ull << 12) | (5ull << 25) | (9ull << 38) | (9ull << 51),  // T minimum equal to its maximum
      0xDFC | (1ull << 9) | ext,                          // HDR
      (0xDFC & ~0x800ull) | ext,                          // a reserved bit cleared
  };
  const u32 want[] = {0x40302010u, 0x40302010u, 0xFFFF00FFu, 0xFFFF00FFu, 0xFFFF00FFu, 0xFFFF00FFu};
  for (bool srgb : {false, true})
    for (size_t i = 0; i < std::size(forms); i++) {
      std::vector<u8> block(16);
      memcpy(block.data(), &forms[i], 8);
      memcpy(block.data() + 8, &colour, 8);
      const std::vector<u32> gpu = decode(block, 4, 4, 1, 4, 4, srgb);
      const std::vector<u32> cpu = cpu_decode(block, 4, 4, 1, 4, 4, srgb);
      EXPECT_EQ(gpu[5], want[i]) << "form " << i << (srgb ? " sRGB" : "");
      EXPECT_EQ(gpu, cpu) << "form " << i;
    }
}
