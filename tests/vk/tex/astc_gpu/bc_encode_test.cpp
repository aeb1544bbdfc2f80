// The GPU BC7 (mode 6) and BC1 encoders: block for block what the CPU model of the same steps
// gives, read by the driver as the format lays them out, and within the error bounds of the
// ASTC probe on the one-colour blocks that void extents decode to.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>

#include "gfx/qgx/tex/tex_astc.h"
#include "tests/vk/tex/astc_gpu/astc_gpu_world.h"
#include "tests/vk/tex/astc_gpu/bc_model.h"

namespace {

struct Rng {
  u64 s = 0x9E3779B97F4A7C15ull;
  u32 next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return (u32)(s >> 11);
  }
};

u32 rgba(u32 r, u32 g, u32 b, u32 a) { return (r & 255) | (g & 255) << 8 | (b & 255) << 16 | (a & 255) << 24; }

// Pictures of the kinds the encoders meet, w x h x slices RGBA8 words.
struct Picture {
  const char *name;
  u32 (*texel)(Rng &rng, u32 x, u32 y, u32 slice);
};
const Picture kPictures[] = {
    {"Noise", [](Rng &r, u32, u32, u32) { return r.next() ^ r.next() << 7; }},
    {"Gradient",
     [](Rng &r, u32 x, u32 y, u32 s) { return rgba(x * 7 + s * 40, y * 11, (x + y) * 3 + r.next() % 5, 255 - x * 3); }},
    {"Grey", [](Rng &r, u32, u32, u32) { const u32 v = r.next() & 255; return rgba(v, v, v, 255); }},
    {"FlatCells", [](Rng &, u32 x, u32 y, u32 s) {
       const u32 h = (x / 4 * 2654435761u) ^ (y / 4 * 40503u) ^ (s * 977u);
       return h * 2246822519u;
     }},
    {"Edges",
     [](Rng &, u32 x, u32 y, u32) {
       return (x * 3 + y * 5) % 23 < 11 ? rgba(250, 30, 10, 255) : rgba(20, 90, 240, 128);
     }},
    {"CutOut", [](Rng &r, u32 x, u32 y, u32) {
       // Transparent texels with leftover colour beside opaque ones, as foliage textures have.
       const bool in = (x - 18) * (x - 18) + (y - 11) * (y - 11) < 80;
       return in ? rgba(40 + x * 5, 160 + y * 3, 30, 255) : rgba(r.next(), r.next(), r.next(), 0);
     }},
    {"AlphaRamp", [](Rng &, u32 x, u32 y, u32) { return rgba(200, 120, 40, (x + y) * 4); }},
};

std::vector<u32> picture(const Picture &p, u32 w, u32 h, u32 slices) {
  Rng rng;
  std::vector<u32> t((size_t)w * h * slices);
  for (u32 s = 0; s < slices; s++)
    for (u32 y = 0; y < h; y++)
      for (u32 x = 0; x < w; x++) t[(size_t)s * w * h + (size_t)y * w + x] = p.texel(rng, x, y, s);
  return t;
}

// The number of blocks that differ; the first one described in *first.
size_t differing_blocks(const std::vector<u8> &want, const std::vector<u8> &got, size_t bytes, std::string *first) {
  size_t n = 0;
  for (size_t b = 0; b * bytes < want.size() && b * bytes < got.size(); b++) {
    if (!memcmp(&want[b * bytes], &got[b * bytes], bytes)) continue;
    if (n++ == 0) {
      *first = "block " + std::to_string(b) + ": model";
      for (size_t i = 0; i < bytes; i++) *first += " " + std::to_string(want[b * bytes + i]);
      *first += ", GPU";
      for (size_t i = 0; i < bytes; i++) *first += " " + std::to_string(got[b * bytes + i]);
    }
  }
  return n;
}

struct ModelCase {
  Bc bc;
  Picture picture;
};
void PrintTo(const ModelCase &c, std::ostream *os) { *os << (c.bc == Bc::BC7 ? "BC7 " : "BC1 ") << c.picture.name; }

std::vector<ModelCase> model_cases() {
  std::vector<ModelCase> v;
  for (Bc bc : {Bc::BC7, Bc::BC1})
    for (const Picture &p : kPictures) v.push_back({bc, p});
  return v;
}

class BcGpuModel : public AstcGpuWorld, public ::testing::WithParamInterface<ModelCase> {};

}  // namespace

// Two slices of a region whose edges end in partial blocks; the float steps are the same on both
// sides, so the blocks are equal byte for byte.
TEST_P(BcGpuModel, BlocksEqualTheCpuModel) {
  const u32 w = 37, h = 23, slices = 2;
  const std::vector<u32> texels = picture(GetParam().picture, w, h, slices);
  const bool bc7 = GetParam().bc == Bc::BC7;
  const std::vector<u8> gpu = encode(GetParam().bc, texels, w, h, slices);
  const std::vector<u8> model = bc7 ? bc7_model(texels, w, h, slices) : bc1_model(texels, w, h, slices);
  ASSERT_EQ(gpu.size(), model.size());
  std::string first;
  EXPECT_EQ(differing_blocks(model, gpu, bc7 ? 16 : 8, &first), 0u) << first;
}

// The driver reads the blocks as the model's decoder does: the fields sit where the format puts
// them. BC7 mode 6 decoding is exact; BC1 leaves the expansion of 5:6:5 and the rounding of the
// thirds to the decoder (the driver replicates bits where the model multiplies by 255 / 31), which
// moves a channel by up to 2.
TEST_P(BcGpuModel, TheDriverReadsWhatTheLayoutSays) {
  const u32 w = 37, h = 23;
  const std::vector<u32> texels = picture(GetParam().picture, w, h, 1);
  const bool bc7 = GetParam().bc == Bc::BC7;
  const std::vector<u8> blocks = encode(GetParam().bc, texels, w, h, 1);
  const std::vector<u32> driver =
      driver_decode(bc7 ? VK_FORMAT_BC7_UNORM_BLOCK : VK_FORMAT_BC1_RGB_UNORM_BLOCK, blocks, w, h);
  ASSERT_EQ(driver.size(), (size_t)w * h) << "the driver cannot blit from the format";
  const u32 across = (w + 3) / 4, bytes = bc7 ? 16 : 8;
  int worst = 0;
  for (u32 b = 0; b < blocks.size() / bytes; b++) {
    u32 px[16];
    if (bc7) {
      ASSERT_EQ(blocks[b * bytes] & 0x7F, 0x40) << "block " << b << " is not mode 6";
      bc7_mode6_decode(&blocks[b * bytes], px);
    } else {
      bc1_decode(&blocks[b * bytes], px);
    }
    for (u32 i = 0; i < 16; i++) {
      const u32 x = b % across * 4 + (i & 3), y = b / across * 4 + (i >> 2);
      if (x >= w || y >= h) continue;
      for (int c = 0; c < (bc7 ? 4 : 3); c++)
        worst = std::max(worst, std::abs((int)(px[i] >> (8 * c) & 255) - (int)(driver[y * w + x] >> (8 * c) & 255)));
    }
  }
  EXPECT_LE(worst, bc7 ? 0 : 2);
}

INSTANTIATE_TEST_SUITE_P(Pictures, BcGpuModel, ::testing::ValuesIn(model_cases()), [](const auto &info) {
  return std::string(info.param.bc == Bc::BC7 ? "BC7_" : "BC1_") + info.param.picture.name;
});

namespace {

// The probe's cases: void-extent blocks decoded on the GPU, encoded, and read by the driver.
struct VoidCase {
  const char *name;
  u32 bw, bh;
  Bc bc;
  bool alpha0;  // the four fixed colours with alpha 0 and 255 in turn, not random ones
  int bound;    // largest channel error allowed
};
void PrintTo(const VoidCase &c, std::ostream *os) { *os << c.name << " " << c.bw << "x" << c.bh; }

const VoidCase kVoid[] = {
    {"BC7", 4, 4, Bc::BC7, false, 2},   {"BC7", 8, 8, Bc::BC7, false, 2},  {"BC7", 12, 12, Bc::BC7, false, 2},
    {"BC1", 8, 8, Bc::BC1, false, 5},   {"BC1", 4, 4, Bc::BC1, false, 5},  {"BC7_alpha0", 8, 8, Bc::BC7, true, 2},
};

class BcGpuVoid : public AstcGpuWorld, public ::testing::WithParamInterface<VoidCase> {};

}  // namespace

TEST_P(BcGpuVoid, DecodedErrorWithinBound) {
  const VoidCase &c = GetParam();
  Rng rng;
  const u64 fixed[4] = {0x0000FFFFFFFFFFFFull, 0xFFFF000000000000ull, ~0ull, 0};
  const u32 w0 = c.bw * 37 - 1 - (c.bw > 5 ? 1 : 0), h0 = c.bh * 23 - 2;
  for (const auto [w, h] : {std::pair{w0, h0}, std::pair{w0 / 2, h0 / 2}}) {
    const size_t n = (size_t)((w + c.bw - 1) / c.bw) * ((h + c.bh - 1) / c.bh);
    std::vector<u8> blocks(16 * n);
    for (size_t i = 0; i < n; i++) {
      const u64 lo = 0xFFFFFFFFFFFFFDFCull, hi = c.alpha0 ? fixed[i % 4] : (u64)rng.next() << 32 ^ rng.next() << 5;
      memcpy(&blocks[16 * i], &lo, 8);
      memcpy(&blocks[16 * i + 8], &hi, 8);
    }
    std::vector<u32> want((size_t)w * h);
    astc_decode_ldr(blocks.data(), (int)w, (int)h, (int)c.bw, (int)c.bh, false, (u8 *)want.data());
    const std::vector<u32> texels = decode(blocks, w, h, 1, c.bw, c.bh, false);
    ASSERT_EQ(texels, want);
    const std::vector<u8> bc = encode(c.bc, texels, w, h, 1);
    const std::vector<u8> model = c.bc == Bc::BC7 ? bc7_model(texels, w, h, 1) : bc1_model(texels, w, h, 1);
    std::string first;
    EXPECT_EQ(differing_blocks(model, bc, c.bc == Bc::BC7 ? 16 : 8, &first), 0u) << first;
    const std::vector<u32> got =
        driver_decode(c.bc == Bc::BC7 ? VK_FORMAT_BC7_UNORM_BLOCK : VK_FORMAT_BC1_RGB_UNORM_BLOCK, bc, w, h);
    ASSERT_EQ(got.size(), want.size()) << "the driver cannot blit from the format";
    int worst = 0;
    size_t at = 0;
    for (size_t i = 0; i < want.size(); i++)
      for (int ch = 0; ch < (c.bc == Bc::BC7 ? 4 : 3); ch++) {
        const int a = (int)(want[i] >> (8 * ch) & 255), b = (int)(got[i] >> (8 * ch) & 255);
        const int e = ch == 3 && a == 0 && b != 0 ? 255 : std::abs(a - b);
        if (e > worst) {
          worst = e;
          at = i;
        }
      }
    char where[96];
    snprintf(where, sizeof where, "%ux%u texel (%zu,%zu): want %08x got %08x", w, h, at % w, at / w, want[at], got[at]);
    EXPECT_LE(worst, c.bound) << where;
  }
}

INSTANTIATE_TEST_SUITE_P(VoidExtents, BcGpuVoid, ::testing::ValuesIn(kVoid), [](const auto &info) {
  return std::string(info.param.name) + "_" + std::to_string(info.param.bw) + "x" + std::to_string(info.param.bh);
});
