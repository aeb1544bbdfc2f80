// A new entry at an address where a live image is: it shares an entry when only ignored flags
// differ, takes the content the GPU drew there when the live image can give all of it, and starts
// from its initialisation (counted by what will fill it) when it cannot.
#include <ostream>

#include "gfx/qgx/tex/qgx_tex.h"
#include "gfx/vk/tex/reg/tex_alias_int.h"
#include "gfx/vk/tex/reg/vk_tex_reg.h"
#include "tests/vk/tex/reg/reg_world.h"

using TexAlias = RegWorld;

namespace {

constexpr float kRed[4] = {1.0f, 0.0f, 0.0f, 1.0f};
constexpr u32 kRedTexel = 0xFF0000FFu;  // R8G8B8A8 in memory: ff 00 00 ff

int count_not(const std::vector<u32> &v, u32 want) {
  int n = 0;
  for (u32 x : v) n += x != want;
  return n;
}

struct Counts {
  u64 copied, upload, uninit;
};
Counts counts(void) {
  tex_lock_enter();
  const Counts c{tex_reg.n_alias_copied, tex_reg.n_alias_upload, tex_reg.n_alias_uninit};
  tex_lock_leave();
  return c;
}

}  // namespace

TEST_F(TexAlias, FlagsThatDoNotChangeTheTexelsFindTheSameEntry) {
  tex_t a = gpu_tex(QGX_FORMAT_RGBA8, 16, 16);
  tex_t b = a, c = a;
  b.d.flags |= QGX_TEXTURE_FLAGS_IMAGE;
  c.d.flags |= QGX_TEXTURE_FLAGS_COMPRESSIBLE;
  Tex *ea = lookup(a);
  ASSERT_NE(ea, nullptr);
  EXPECT_EQ(lookup(b), ea);
  EXPECT_EQ(lookup(c), ea);
  EXPECT_EQ(entries(), 1u);
  EXPECT_EQ(lookup(c)->t.d.flags, c.d.flags) << "the entry keeps the record of the last lookup";
}

TEST_F(TexAlias, ASwizzleOfAGpuWrittenTargetGetsItsContentAndBothStayOnTheChain) {
  const tex_t target = gpu_tex(QGX_FORMAT_RGBA8, 32, 16, 3, 2);
  Tex *s = lookup(target);
  ASSERT_NE(s, nullptr);
  paint(s, target, kRed);
  ASSERT_EQ(s->pub.gpu_owned, 1);

  const tex_t again = swizzled(target);
  Tex *e = lookup(again);
  ASSERT_NE(e, nullptr);
  ASSERT_NE(e, s);
  EXPECT_EQ(counts().copied, 1u);
  EXPECT_EQ(counts().uninit, 0u);
  EXPECT_EQ(count_not(texels(e), kRedTexel), 0) << "the new image holds what the GPU drew";
  tex_lock_enter();
  EXPECT_EQ(entries_at(target.mem), e);
  EXPECT_EQ(e->next_at, s);
  tex_lock_leave();
}

TEST_F(TexAlias, AnImageWithoutGpuContentIsNotCopied) {
  const tex_t target = gpu_tex(QGX_FORMAT_RGBA8, 16, 16);
  ASSERT_NE(lookup(target), nullptr);  // never written on the GPU
  Tex *e = lookup(swizzled(target));
  ASSERT_NE(e, nullptr);
  const Counts n = counts();
  EXPECT_EQ(n.copied, 0u);
  EXPECT_EQ(n.uninit, 1u);
  EXPECT_EQ(count_not(texels(e), 0u), 0) << "initialised to zero";
}

namespace {

// A description unlike the live one at kCpuAddr in one way.
struct Mismatch {
  const char *name;
  void (*edit)(tex_t *t);
  int mirrored;  // the new texture mirrors guest memory: its texels will come from storage
};
void PrintTo(const Mismatch &m, std::ostream *os) { *os << m.name; }

constexpr u64 kCpuAddr = 0x40000;
pool_t g_cpu_pool{0, QGX_MEMORY_POOL_FLAGS_CPU_CACHED, 0, 0, 0, 0, 0};

const Mismatch kMismatch[] = {
    {"OtherSize", [](tex_t *t) { *t = RegWorld::tex_at(QGX_TEXTURE_TARGET_2D, QGX_FORMAT_RGBA8, 32, 32, 1, 1, kCpuAddr); }, 0},
    {"OtherType", [](tex_t *t) { *t = RegWorld::tex_at(QGX_TEXTURE_TARGET_1D, QGX_FORMAT_RGBA8, 256, 1, 1, 1, kCpuAddr); }, 0},
    {"OtherBlockSize",  // RG8: 2 bytes a texel; the layout size is kept so that only the block differs
     [](tex_t *t) {
       const qgx_texlayout L = t->L;
       *t = RegWorld::tex_at(QGX_TEXTURE_TARGET_2D, 13, 16, 16, 1, 1, kCpuAddr);
       t->L = L;
     }},
    {"PitchLinear", [](tex_t *t) { t->d.flags |= QGX_TEXTURE_FLAGS_LINEAR; }, 0},
    {"MirroredOtherSize",
     [](tex_t *t) {
       *t = RegWorld::tex_at(QGX_TEXTURE_TARGET_2D, QGX_FORMAT_RGBA8, 32, 32, 1, 1, kCpuAddr);
       t->pool = (u64)(uintptr_t)&g_cpu_pool;
     },
     1},
};

class TexAliasMismatch : public RegWorld, public ::testing::WithParamInterface<Mismatch> {};

}  // namespace

TEST_P(TexAliasMismatch, IsInitialisedAndCountedByWhatWillFillIt) {
  const tex_t live = tex_at(QGX_TEXTURE_TARGET_2D, QGX_FORMAT_RGBA8, 16, 16, 1, 1, kCpuAddr);  // no pool: GPU-owned
  Tex *s = lookup(live);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->pub.mirrored, 0);
  paint(s, live, kRed);
  tex_t t = swizzled(live);
  GetParam().edit(&t);
  Tex *e = lookup(t);
  ASSERT_NE(e, nullptr);
  ASSERT_NE(e, s);
  ASSERT_EQ(e->pub.mirrored, GetParam().mirrored);
  const Counts n = counts();
  EXPECT_EQ(n.copied, 0u);
  EXPECT_EQ(n.upload, GetParam().mirrored ? 1u : 0u);
  EXPECT_EQ(n.uninit, GetParam().mirrored ? 0u : 1u);
  if (!e->pub.mirrored && e->pub.format == VK_FORMAT_R8G8B8A8_UNORM && e->pub.type == VK_IMAGE_TYPE_2D)
    EXPECT_EQ(count_not(texels(e), 0u), 0) << "initialised to zero, not the live image's texels";
}

INSTANTIATE_TEST_SUITE_P(Rows, TexAliasMismatch, ::testing::ValuesIn(kMismatch),
                         [](const auto &i) { return std::string(i.param.name); });

namespace {

// A live image that cannot give the new one all its texels: same place, same bytes of storage,
// but fewer levels or layers, or other top levels left out.
struct Short {
  const char *name;
  u32 live_levels, live_layers, new_levels, new_layers;
  u8 new_drop;
};
void PrintTo(const Short &r, std::ostream *os) { *os << r.name; }

const Short kShort[] = {
    {"FewerLayers", 1, 1, 1, 2, 0},
    {"FewerLevels", 1, 1, 3, 1, 0},
    {"OtherLevelsLeftOut", 1, 1, 1, 1, 1},
};

class TexAliasShort : public RegWorld, public ::testing::WithParamInterface<Short> {};

}  // namespace

TEST_P(TexAliasShort, IsInitialisedNotCopiedOverUndefinedTexels) {
  const Short &r = GetParam();
  const tex_t live = gpu_tex(QGX_FORMAT_RGBA8, 16, 16, r.live_levels, r.live_layers ? 1 : 0);
  Tex *s = lookup(live);
  ASSERT_NE(s, nullptr);
  paint(s, live, kRed);
  tex_t t = swizzled(gpu_tex(QGX_FORMAT_RGBA8, 16, 16, r.new_levels, r.new_layers));
  t.L = live.L;  // the game's record names the same storage bytes
  Tex *e = make(t, 1);  // made as entry_of makes it, its initialisation left to the aliasing
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->pub.levels, r.new_levels);
  ASSERT_EQ(e->pub.layers, r.new_layers ? r.new_layers : 1);
  e->pub.drop = r.new_drop;
  tex_lock_enter();
  tex_reg.tex_alias = 1;
  tex_alias_fill(e);
  tex_lock_leave();
  const Counts n = counts();
  EXPECT_EQ(n.copied, 0u);
  EXPECT_EQ(n.uninit, 1u);
  EXPECT_EQ(count_not(texels(e), 0u), 0) << "initialised to zero";
}

INSTANTIATE_TEST_SUITE_P(Rows, TexAliasShort, ::testing::ValuesIn(kShort),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(TexAliasCover, ASourceCoversWhatItHasAtLeastOfWithTheSameLevelsLeftOut) {
  struct Row {
    u32 e_levels, e_layers, s_levels, s_layers;
    u8 e_drop, s_drop;
    int covers;
  };
  const Row rows[] = {
      {3, 2, 3, 2, 0, 0, 1}, {3, 2, 5, 4, 0, 0, 1}, {3, 2, 2, 2, 0, 0, 0},
      {3, 2, 3, 1, 0, 0, 0}, {3, 2, 3, 2, 1, 0, 0}, {3, 2, 3, 2, 2, 2, 1},
  };
  for (const Row &r : rows) {
    Tex e{}, s{};
    e.pub.levels = r.e_levels, e.pub.layers = r.e_layers, e.pub.drop = r.e_drop;
    s.pub.levels = r.s_levels, s.pub.layers = r.s_layers, s.pub.drop = r.s_drop;
    EXPECT_EQ(alias_covers(&e, &s), r.covers) << r.e_levels << "/" << r.e_layers << " drop " << (int)r.e_drop
                                              << " from " << r.s_levels << "/" << r.s_layers << " drop "
                                              << (int)r.s_drop;
  }
}
