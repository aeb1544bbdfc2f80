// Which descriptions share an image, and which images mirror guest memory.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

#include "gfx/vk/tex/reg/tex_reg_int.h"

namespace {

// A record as the game's memory may hold it: bytes the key does not take are not zero.
tex_t record(u64 mem) {
  // The filler goes in first and the members that matter are set over it, so anything not named
  // below keeps 0xAB.
  tex_t t;
  memset(&t, 0xAB, sizeof t);
  t.d = qgx_texdesc{};
  t.d.target = QGX_TEXTURE_TARGET_2D;
  t.d.format = 0x38;
  t.d.width = 64;
  t.d.height = 32;
  t.d.levels = 1;
  // Red, green, blue and alpha in their natural order; exchanging 2 and 4 swaps red and blue.
  t.d.swizzle_r = 2, t.d.swizzle_g = 3, t.d.swizzle_b = 4, t.d.swizzle_a = 5;
  t.has_layout = 0;
  memset(t.layout, 0, sizeof t.layout);
  t.mem = mem;
  t.pool = 0;
  return t;
}

TexKey key(const tex_t &t) {
  TexKey k;
  // Filled beforehand so that a byte make_key leaves unwritten shows up as 0xCD. Keys are compared
  // with memcmp, so their padding has to be defined too.
  memset(&k, 0xCD, sizeof k);
  make_key(&t, &k);
  return k;
}

}  // namespace

TEST(TexKeys, FlagsThatDoNotChangeTheTexelsShareAnEntry) {
  const tex_t a = record(0x10000);
  const TexKey ka = key(a);
  for (i32 f : {QGX_TEXTURE_FLAGS_IMAGE, QGX_TEXTURE_FLAGS_COMPRESSIBLE, QGX_TEXTURE_FLAGS_ADAPTIVE_ZCULL,
                QGX_TEXTURE_FLAGS_ZCULL_SUPPORT_STENCIL}) {
    // A fresh copy for each flag, so that every flag is tested alone.
    tex_t b = a;
    b.d.flags |= f;
    b.off = 77;  // not part of the identity
    const TexKey kb = key(b);
    EXPECT_EQ(memcmp(&ka, &kb, sizeof ka), 0) << "flag " << f;
  }
  tex_t c = a;
  c.d.flags |= QGX_TEXTURE_FLAGS_LINEAR;
  const TexKey kc = key(c);
  EXPECT_NE(memcmp(&ka, &kc, sizeof ka), 0) << "a pitch-linear description is another image";
  const u8 *raw = (const u8 *)&ka;
  // From pad to the end of the key, all bytes must be zero; neither the 0xAB of the record nor the
  // 0xCD of the key may show through.
  for (size_t i = offsetof(TexKey, pad); i < sizeof ka; i++) EXPECT_EQ(raw[i], 0) << "byte " << i;
}

TEST(TexKeys, SameButSwizzleIgnoresOnlyTheSwizzle) {
  const tex_t a = record(0x10000);
  tex_t b = a;
  // Red and blue exchanged: a different key, yet the same texels in storage. The format and the
  // address, changed in the next two records, must still tell images apart.
  b.d.swizzle_r = 4, b.d.swizzle_b = 2;
  tex_t c = a;
  c.d.format = 0x39;
  tex_t d = a;
  d.mem += 0x1000;
  const TexKey ka = key(a), kb = key(b), kc = key(c), kd = key(d);
  EXPECT_TRUE(same_but_swizzle(&ka, &ka));
  EXPECT_TRUE(same_but_swizzle(&ka, &kb));
  EXPECT_NE(memcmp(&ka, &kb, sizeof ka), 0);
  EXPECT_FALSE(same_but_swizzle(&ka, &kc));
  EXPECT_FALSE(same_but_swizzle(&ka, &kd));
}

namespace {

// The three pools differ only in their CPU access flags. Records refer to them by address, so they
// live as long as the program.
pool_t g_cached{0, QGX_MEMORY_POOL_FLAGS_CPU_CACHED, 0, 0, 0, 0, 0};
pool_t g_uncached{0, QGX_MEMORY_POOL_FLAGS_CPU_UNCACHED, 0, 0, 0, 0, 0};
pool_t g_no_access{0, QGX_MEMORY_POOL_FLAGS_CPU_NO_ACCESS, 0, 0, 0, 0, 0};

struct MirrorRow {
  const char *name;
  void (*edit)(tex_t *t);
  int mirrored;
};
void PrintTo(const MirrorRow &r, std::ostream *os) { *os << r.name; }

// Each edit starts from a record with a cached pool, which is mirrored. The edges are tested on
// both sides: the GPU-only range includes its low end and excludes its high end, and formats 50
// and 54 count as depth while 55 does not. A packaged layout makes up for a missing pool, but not
// for GPU-only storage.
const MirrorRow kMirror[] = {
    {"CachedPool", [](tex_t *) {}, 1},
    {"UncachedPool", [](tex_t *t) { t->pool = (u64)(uintptr_t)&g_uncached; }, 1},
    {"PoolWithoutCpuAccess", [](tex_t *t) { t->pool = (u64)(uintptr_t)&g_no_access; }, 0},
    {"NoPool", [](tex_t *t) { t->pool = 0; }, 0},
    {"PoolObjectTheHostMayNotRead", [](tex_t *t) { t->pool = 0x1000; }, 0},
    {"NoStorage", [](tex_t *t) { t->mem = 0; }, 0},
    {"GpuOnlyStorageWhateverThePool", [](tex_t *t) { t->mem = TEX_GPU_ONLY_LO; }, 0},
    {"GpuOnlyStorageEvenPackaged",
     [](tex_t *t) {
       t->mem = TEX_GPU_ONLY_HI - 0x1000;
       t->has_layout = 1;
     },
     0},
    {"JustPastTheGpuOnlyRange", [](tex_t *t) { t->mem = TEX_GPU_ONLY_HI; }, 1},
    {"PackagedWithoutAPool",
     [](tex_t *t) {
       t->pool = 0;
       t->has_layout = 1;
     },
     1},
    {"Display", [](tex_t *t) { t->d.flags |= QGX_TEXTURE_FLAGS_DISPLAY; }, 0},
    {"Compressible", [](tex_t *t) { t->d.flags |= QGX_TEXTURE_FLAGS_COMPRESSIBLE; }, 0},
    {"FastClearDepth", [](tex_t *t) { t->d.flags |= QGX_TEXTURE_FLAGS_DEPTH16_PREFER_FAST_CLEAR; }, 0},
    {"Linear", [](tex_t *t) { t->d.flags |= QGX_TEXTURE_FLAGS_LINEAR; }, 1},
    {"Multisampled", [](tex_t *t) { t->d.samples = 4; }, 0},
    {"Buffer", [](tex_t *t) { t->d.target = QGX_TEXTURE_TARGET_BUFFER; }, 0},
    {"DepthFormat", [](tex_t *t) { t->d.format = 50; }, 0},
    {"LastDepthStencilFormat", [](tex_t *t) { t->d.format = 54; }, 0},
    {"FormatAfterTheDepthFormats", [](tex_t *t) { t->d.format = 55; }, 1},
};

class TexMirrored : public ::testing::TestWithParam<MirrorRow> {};

}  // namespace

TEST_P(TexMirrored, FollowsTheStorageThePoolAndTheDescription) {
  // The pool is set before the edit, so that a row can replace or clear it.
  tex_t t = record(0x20000);
  t.pool = (u64)(uintptr_t)&g_cached;
  GetParam().edit(&t);
  EXPECT_EQ(tex_mirrored(&t), GetParam().mirrored);
}

INSTANTIATE_TEST_SUITE_P(Rows, TexMirrored, ::testing::ValuesIn(kMirror),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(TexGenerations, ABumpChangesTheAddressBucketAndTheSlotGeneration) {
  const u64 a = 0x123456000ull;
  const u32 idx = agen_idx(a);
  // An ASSERT, because the index is used on the generation table below.
  ASSERT_LT(idx, 4096u);
  // The product wraps at 64 bits and the shift by 52 leaves its top 12 bits, hence 4096 buckets.
  EXPECT_EQ(idx, (u32)((a * 0x9E3779B97F4A7C15ull) >> 52));
  // Find an address in another bucket: its generation stays.
  u64 other = a + 0x1000;
  while (agen_idx(other) == idx) other += 0x1000;
  // All three are read before the bump: the address's own bucket and the slot generation must each
  // rise by one, the other bucket must not move.
  const u32 g = tex_agen[idx].load(), go = tex_agen[agen_idx(other)].load(), s = tex_slots_gen.load();
  tex_gen_bump(a);
  EXPECT_EQ(tex_agen[idx].load(), g + 1);
  EXPECT_EQ(tex_agen[agen_idx(other)].load(), go);
  EXPECT_EQ(tex_slots_gen.load(), s + 1);
}

TEST(TexLog, EachCallSiteLogsSixteenTimes) {
  // Static storage starts both counters at zero. The limit belongs to the counter, so site b still
  // logs after site a has used up its share.
  static std::atomic<int> site_a, site_b;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 20; i++) log_limited(&site_a, "site a %d", i);
  log_limited(&site_b, "site b");
  const std::string out = testing::internal::GetCapturedStderr();
  int a = 0;
  for (size_t at = out.find("vk: site a "); at != std::string::npos; at = out.find("vk: site a ", at + 1)) a++;
  // Numbers 0 to 15 get through and 16 to 19 are dropped.
  EXPECT_EQ(a, 16);
  EXPECT_NE(out.find("vk: site a 15"), std::string::npos);
  EXPECT_EQ(out.find("vk: site a 16"), std::string::npos);
  EXPECT_NE(out.find("vk: site b"), std::string::npos);
}
