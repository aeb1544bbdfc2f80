// Decoded ASTC kept as BC7, RGBA8 or BC1: what the block encodings prove about alpha, and the
// choice with its census.
#include <cstdlib>
#include <cstring>

#include "gfx/vk/tex/tex_int.h"
#include "tests/vk/tex/image/image_world.h"

namespace {

constexpr u32 T2D = 1, ASTC4 = 121, ASTC4_SRGB = 135;

// 16-byte ASTC blocks as two little-endian words.
struct Block {
  // lo holds bits 0 to 63 and hi bits 64 to 127, so the mode, partition count and endpoint mode
  // all lie in lo, and a void extent's alpha is the top 16 bits of hi.
  u64 lo, hi;
};
constexpr u64 kMode = 0x042;  // a block mode that is neither void extent nor reserved
constexpr Block kZero{0, 0};
// Bits 11 and 12 hold the partition count minus one; with one partition the endpoint mode sits at
// bits 13 to 16.
constexpr Block kRgb{kMode | (8ull << 13), 0x1234};                               // one partition, RGB direct
constexpr Block kRgba{kMode | (12ull << 13), 0x1234};                             // one partition, RGBA direct
// With two partitions, bits 13 to 22 pick the pattern. Zero in bits 23 and 24 means both share the
// mode at bits 25 to 28; a nonzero value there means the modes may differ.
constexpr Block kTwoRgb{kMode | (1ull << 11) | (8ull << 25), 0x1234};             // two partitions, both RGB
constexpr Block kTwoMixed{kMode | (1ull << 11) | (1ull << 23) | (8ull << 25), 1};  // endpoint modes differ
constexpr Block kReserved{1ull << 20, 0x55};                                       // low 11 bits zero
constexpr Block kVoidOpaque{0xFFFFFFFFFFFFFDFCull, 0xFFFF000000000000ull};         // void extent, alpha one
constexpr Block kVoidClear{0xFFFFFFFFFFFFFDFCull, 0x0000FFFFFFFFFFFFull};          // void extent, alpha zero

// The words are copied in host order, so on a little-endian host {kZero, kRgb} gives 32 bytes,
// with kRgb's low word 0x10042 starting at offset 16 as 0x42, 0x00, 0x01.
std::vector<u8> bytes_of(std::initializer_list<Block> blocks) {
  std::vector<u8> v;
  for (const Block &b : blocks) {
    const size_t at = v.size();
    v.resize(at + 16);
    memcpy(&v[at], &b.lo, 8);
    memcpy(&v[at + 8], &b.hi, 8);
  }
  return v;
}

// A result of 1 takes at least one block with RGB endpoints and none that may carry alpha. Zero
// blocks and opaque void extents are neutral: they pass beside kRgb but prove nothing alone.
TEST(AstcOpaque, BlockEncodingsThatProveOpacity) {
  struct Case {
    const char *name;
    std::vector<u8> data;
    int opaque;
  } cases[] = {
      {"too short", std::vector<u8>(15, 0xFF), 0},
      {"only zero blocks", bytes_of({kZero, kZero}), 0},
      {"RGB endpoints", bytes_of({kRgb}), 1},
      {"RGB with zero blocks between", bytes_of({kZero, kRgb, kZero}), 1},
      {"two partitions, both RGB", bytes_of({kTwoRgb, kRgb}), 1},
      {"RGBA endpoints", bytes_of({kRgb, kRgba}), 0},
      {"mixed endpoint modes", bytes_of({kRgb, kTwoMixed}), 0},
      {"reserved block mode", bytes_of({kReserved, kRgb}), 0},
      {"void extent with alpha zero", bytes_of({kRgb, kVoidClear}), 0},
      {"void extent with alpha one beside RGB", bytes_of({kVoidOpaque, kRgb}), 1},
      {"only void extents with alpha one", bytes_of({kVoidOpaque}), 0},
      {"a trailing partial block is not read", [] {
         // 24 bytes are one whole block and 8 stray bytes, so the answer must come from the first
         // 16 alone.
         std::vector<u8> v = bytes_of({kRgb});
         v.resize(24, 0xFF);
         return v;
       }(), 1},
  };
  for (const Case &c : cases) EXPECT_EQ(astc_opaque(c.data.data(), c.data.size()), c.opaque) << c.name;
}

int no(VkFormat) { return 0; }
int yes(void) { return 1; }
// Fixed answers stand in for the device's own, so the expected formats do not hang on the driver.
const TexDeviceAnswers kBc7{nullptr, no, yes};

class AstcChoice : public ImageWorld {
 protected:
  // The base class destroys the entries first, because their records hold addresses inside
  // storage_; the buffers are freed last.
  void TearDown() override {
    ImageWorld::TearDown();
    tex_device_answers_set(nullptr);
    for (void *p : storage_) free(p);
  }
  // CPU storage for a 2048x2048 ASTC 4x4 texture filled with one block, and the first block
  // replaced when given.
  u64 storage(const Block &fill, const Block *first = nullptr) {
    const tex_t t = texture(T2D, ASTC4, 2048, 2048, 1, 1);
    const u64 n = t.L.size;
    // aligned_alloc wants a size that is a multiple of the alignment, so 5000 bytes would become
    // 8192.
    auto *p = static_cast<u8 *>(aligned_alloc(4096, (n + 4095) & ~4095ull));
    for (u64 o = 0; o + 16 <= n; o += 16) {
      memcpy(p + o, &fill.lo, 8);
      memcpy(p + o + 8, &fill.hi, 8);
    }
    if (first) {
      memcpy(p, &first->lo, 8);
      memcpy(p + 8, &first->hi, 8);
    }
    storage_.push_back(p);
    return (u64)(uintptr_t)p;
  }
  std::vector<void *> storage_;
};

TEST_F(AstcChoice, DecodedAstcBecomesRgba8Bc7OrBc1) {
  tex_device_answers_set(&kBc7);
  up();
  // The first six values index the counters of tex_image_bc1_census and must keep its order. KEEP
  // is 6, which the loop over 0 to 5 never meets, so such a case expects every counter unchanged.
  enum { BC1 = 0, LARGE, NONE, GPU, SPARSE, ALPHA, KEEP };
  struct Case {
    const char *name;
    u32 format, w, h;
    i32 flags;
    u64 mem;
    const char *bc1;
    VkFormat vk;
    u8 astc_bc7;
    int why;        // the census counter raised, KEEP none
    // Set for a texture of opaque void extents only: astc_opaque gives 0 for it, so its opacity
    // shows only in the decoded texels.
    int alpha_one;  // BC1 after decoding
  } cases[] = {
      {"300x200 is kept as RGBA8", ASTC4, 300, 200, 0, 0, nullptr, VK_FORMAT_R8G8B8A8_UNORM, 0, KEEP, 0},
      {"opaque blocks become BC1", ASTC4, 2048, 2048, 0, storage(kRgb), nullptr, VK_FORMAT_BC1_RGB_UNORM_BLOCK, 2,
       BC1, 0},
      {"sRGB opaque blocks become sRGB BC1", ASTC4_SRGB, 2048, 2048, 0, storage(kRgb), nullptr,
       VK_FORMAT_BC1_RGB_SRGB_BLOCK, 2, BC1, 0},
      {"a void extent with alpha zero keeps BC7", ASTC4, 2048, 2048, 0, storage(kRgb, &kVoidClear), nullptr,
       VK_FORMAT_BC7_UNORM_BLOCK, 1, ALPHA, 0},
      {"void extents with alpha one decode to BC1", ASTC4, 2048, 2048, 0, storage(kVoidOpaque), nullptr,
       VK_FORMAT_BC1_RGB_UNORM_BLOCK, 2, BC1, 1},
      {"4096 texels wide keeps BC7", ASTC4, 4096, 64, 0, 0, nullptr, VK_FORMAT_BC7_UNORM_BLOCK, 1, LARGE, 0},
      {"no storage keeps BC7", ASTC4, 2048, 2048, 0, 0, nullptr, VK_FORMAT_BC7_UNORM_BLOCK, 1, NONE, 0},
      {"GPU-only storage keeps BC7", ASTC4, 2048, 2048, 0, 0x8000000000ull, nullptr, VK_FORMAT_BC7_UNORM_BLOCK, 1,
       GPU, 0},
      {"sparse keeps BC7", ASTC4, 2048, 2048, 0x20, storage(kRgb), nullptr, VK_FORMAT_BC7_UNORM_BLOCK, 1, SPARSE, 0},
      {"KZV_ASTC_BC1=0 keeps BC7 uncounted", ASTC4, 2048, 2048, 0, storage(kRgb), "0", VK_FORMAT_BC7_UNORM_BLOCK, 1,
       KEEP, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    settings({{"KZV_ASTC_BC1", c.bc1}});
    // The counters run across cases, so each case compares differences, with the baseline read
    // after the reset inside settings().
    u64 why0[6], a0;
    tex_image_bc1_census(why0, &a0);
    tex_t t = texture(T2D, (i32)c.format, c.w, c.h, 1, 1, c.mem);
    t.d.flags = c.flags;
    Tex *e = make(t);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->pub.format, c.vk);
    EXPECT_EQ(e->f.vk, c.vk);
    EXPECT_EQ(e->f.astc_bc7, c.astc_bc7);
    u64 why[6], a;
    tex_image_bc1_census(why, &a);
    for (int i = 0; i < 6; i++) EXPECT_EQ(why[i] - why0[i], i == c.why ? 1u : 0u) << "counter " << i;
    EXPECT_EQ(a - a0, (u64)c.alpha_one);
    drop(e);
  }
}

}  // namespace
