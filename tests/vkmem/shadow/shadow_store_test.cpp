// Shadow storage itself: when it is on, how a pool's shadow covers its pages, the memory it
// lives in, what the GPU reads from it, and the import that replaces a shadow that could not be
// allocated.
#include <vk_mem_alloc.h>

#include <cstring>

#include "core/memory/memory.h"
#include "gfx/vk/mem/mode/vk_mode.h"
#include "tests/vkmem/shadow/shadow_rig.h"

using namespace shd;

namespace {

struct OnCase {
  const char *name;
  const char *value;  // KZV_SHADOW; null: unset
  int on;
};
void PrintTo(const OnCase &c, std::ostream *os) { *os << c.name; }
const OnCase kOn[] = {
    {"Unset", nullptr, 0}, {"Empty", "", 0}, {"Zero", "0", 0}, {"ZeroZero", "00", 1}, {"One", "1", 1},
};
class ShadowSetting : public ::testing::TestWithParam<OnCase> {};

// Off: the pool is imported and syncs leave the touch lists alone; on: the pool is a shadow and
// a sync takes the listed pool.
TEST_P(ShadowSetting, DecidesShadowOrImport) {
  const OnCase k = GetParam();
  std::string out = shadow_child(0, {{"KZV_SHADOW", k.value}}, [&](VkCtx *c, u64 heap) {
    EXPECT_EQ(vk_mem_shadow_on(), k.on);
    PoolRec *r = backed(c, heap + 0x20000, 0x4000);
    EXPECT_EQ(r->smap != nullptr, k.on != 0);
    EXPECT_EQ(r->salloc != nullptr, k.on != 0);
    EXPECT_EQ(r->mem != VK_NULL_HANDLE, k.on == 0);
    i64 n = -1, bytes = -1;
    shadow_live(&n, &bytes);
    EXPECT_EQ(n, k.on);
    EXPECT_EQ(bytes, k.on ? 0x4000 : 0);
    if (k.on) {
      shadow_touch(r);
      EXPECT_EQ(listed(), 1);
      vk_mem_shadow_sync(1);
      EXPECT_EQ(listed(), 0);
      EXPECT_EQ(stats().syncs, 1u);
    }
    retire(c, r);
    shadow_live(&n, &bytes);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(bytes, 0);
  });
  EXPECT_EQ(bkt::count(out, "CPU-visible pools are host-visible copies of guest memory, not imports (KZV_SHADOW)"),
            k.on)
      << out;
}
INSTANTIATE_TEST_SUITE_P(Values, ShadowSetting, ::testing::ValuesIn(kOn),
                         [](const auto &info) { return std::string(info.param.name); });

// A pool that starts and ends inside pages gets a shadow of the whole pages, holding the guest
// bytes around the pool as well as its own.
TEST(ShadowPool, RoundedOutToPagesHoldingTheGuestBytes) {
  shadow_child(0, {{"KZV_SHADOW", "1"}}, [](VkCtx *c, u64 heap) {
    const u64 addr = heap + 0x30234, size = 0x2100;
    bkt::pattern(heap + 0x30000, 0x4000, 0x21);
    PoolRec *r = backed(c, addr, size);
    ASSERT_NE(r->smap, nullptr);
    EXPECT_EQ(r->import_lo, heap + 0x30000);
    EXPECT_EQ(r->import_hi, heap + 0x33000);
    VmaAllocationInfo ai{};
    vmaGetAllocationInfo(c->vma, r->salloc, &ai);
    EXPECT_GE(ai.size, 0x3000u);
    EXPECT_EQ(shadow_bytes(r, r->import_lo, 0x3000), bkt::guest_bytes(r->import_lo, 0x3000));
    i64 n = 0, bytes = 0;
    shadow_live(&n, &bytes);
    EXPECT_EQ(bytes, 0x3000);
    retire(c, r);
  });
}

// Without host imports the GPU still sees the game's pools through their shadows: it reads the
// CPU's bytes, including those written after the shadow was made once a sync ran.
TEST(ShadowPool, WithoutHostImportTheGpuReadsTheCpuBytes) {
  shadow_child(0, {{"KZV_SHADOW", "1"}}, [](VkCtx *c, u64 heap) {
    c->has_emh = 0;
    const u64 addr = heap + 0x40000;
    bkt::pattern(addr, 0x3000, 0x40);
    PoolRec *r = backed(c, addr, 0x3000);
    ASSERT_NE(r->smap, nullptr);
    EXPECT_EQ(r->mem, VK_NULL_HANDLE);
    EXPECT_EQ(gpu_read(c, r, addr, 0x3000), bkt::guest_bytes(addr, 0x3000));
    fill(addr + 0x1800, 0x20, 0x9C);
    touch_sync(r, 1);
    std::vector<u8> got = gpu_read(c, r, addr + 0x1700, 0x200);
    EXPECT_EQ(got, bkt::guest_bytes(addr + 0x1700, 0x200));
    EXPECT_EQ(got[0x100], 0x9C);
    c->has_emh = 1;
    retire(c, r);
  });
}

// A shadow that cannot be allocated leaves the pool to the import, saying so; the first three
// failures also write the vram line.
TEST(ShadowPool, FailedAllocationFallsBackToTheImport) {
  std::string out = shadow_child(0, {{"KZV_SHADOW", "1"}}, [](VkCtx *c, u64 heap) {
    shadow_fail_allocs(4);
    std::vector<PoolRec *> rs;
    for (int i = 0; i < 4; i++) {
      PoolRec *r = backed(c, heap + 0x50000 + 0x10000 * (u64)i, 0x2000);
      EXPECT_EQ(r->smap, nullptr);
      EXPECT_EQ(r->salloc, nullptr);
      EXPECT_NE(r->mem, VK_NULL_HANDLE);
      rs.push_back(r);
    }
    PoolRec *fine = backed(c, heap + 0x90000, 0x2000);
    EXPECT_NE(fine->smap, nullptr);
    rs.push_back(fine);
    for (PoolRec *r : rs) retire(c, r);
    printf("heap=%#llx\n", (unsigned long long)heap);
  });
  const size_t at = out.find("heap=");
  ASSERT_NE(at, std::string::npos) << out;
  const unsigned long long heap = strtoull(out.c_str() + at + 5, nullptr, 16);
  char line[160];
  snprintf(line, sizeof line, "vk: pool %#llx+0x2000: shadow allocation failed (%d)\n", heap + 0x50000,
           (int)VK_ERROR_OUT_OF_DEVICE_MEMORY);
  EXPECT_EQ(bkt::count(out, line), 1) << out;
  EXPECT_EQ(bkt::count(out, ": shadow allocation failed ("), 4) << out;
  EXPECT_EQ(bkt::count(out, "mem: vram frame 0:"), 3) << out;
  snprintf(line, sizeof line, "vk: pool %#llx+0x2000: imported instead\n", heap + 0x50000);
  EXPECT_EQ(bkt::count(out, line), 1) << out;
  EXPECT_EQ(bkt::count(out, ": imported instead\n"), 4) << out;
}

struct CachedCase {
  const char *name;
  const char *value;  // KZV_SHADOW_CACHED
  int snc;
  const char *line;
};
void PrintTo(const CachedCase &c, std::ostream *os) { *os << c.name; }
// The software GPU's host-visible memory is coherent and cached, so "auto" needs no flushes.
const CachedCase kCached[] = {
    {"One", "1", 1, "cached (not necessarily coherent: explicit flush and invalidate)"},
    {"Zero", "0", 0, "coherent, cached if it has it"},
    {"Auto", "auto", 0, "coherent, cached if it has it"},
};
class ShadowCached : public ::testing::TestWithParam<CachedCase> {};

// In cached mode every copy into the shadow is flushed and every read of GPU writes is preceded
// by an invalidation, even on coherent memory; otherwise coherent memory gets neither.
TEST_P(ShadowCached, FlushAndInvalidateOnlyInCachedMode) {
  const CachedCase k = GetParam();
  std::string out = shadow_child(0, {{"KZV_SHADOW", "1"}, {"KZV_SHADOW_CACHED", k.value}}, [&](VkCtx *c, u64 heap) {
    const u64 addr = heap + 0x60000;
    PoolRec *r = backed(c, addr, 0x4000);
    ASSERT_NE(r->smap, nullptr);
    EXPECT_EQ(r->snc, k.snc);
    touch_sync(r, 1);
    const u64 f0 = shadow_flushes.load(), i0 = shadow_invals.load();
    fill(addr + 0x2000, 8, 0x5A);
    touch_sync(r, 2);
    EXPECT_EQ(shadow_bytes(r, addr + 0x2000, 1)[0], 0x5A);
    shadow_inval(r, addr, addr + 0x100);
    shadow_inval(r, addr, addr);  // empty: never issued
    EXPECT_EQ(shadow_flushes.load() - f0, k.snc ? 1u : 0u);
    EXPECT_EQ(shadow_invals.load() - i0, k.snc ? 1u : 0u);
    retire(c, r);
  });
  EXPECT_EQ(bkt::count(out, std::string("mem: shadow storage in ") + k.line + " memory (KZV_SHADOW_CACHED)\n"), 1)
      << out;
}
INSTANTIATE_TEST_SUITE_P(Values, ShadowCached, ::testing::ValuesIn(kCached),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
