// Syncs: which pools a part lists, which pages a sync copies, and pools turning hot.
#include "core/memory/memory.h"
#include "gfx/vk/mem/wgen/vk_wgen.h"
#include "tests/vkmem/shadow/shadow_rig.h"

using namespace shd;

namespace {
constexpr u64 kPage = 4096;

class ShadowSync : public ::testing::TestWithParam<WatchCase> {};

// A pool is listed once however often the recording touches it, and not at all for the part it
// was already synced for.
TEST_P(ShadowSync, PoolListedOncePerPart) {
  bool skipped = false;
  std::string out = shadow_child(GetParam().watch, {{"KZV_SHADOW", "1"}}, [](VkCtx *c, u64 heap) {
    PoolRec *r = backed(c, heap + 0x100000, 0x4000);
    recording(7);
    shadow_touch(r);
    shadow_touch(r);
    EXPECT_EQ(listed(), 1);
    vk_mem_shadow_sync(7);
    EXPECT_EQ(stats().syncs, 1u);
    shadow_touch(r);  // still recording the part just synced
    EXPECT_EQ(listed(), 0);
    recording(8);
    shadow_touch(r);
    shadow_touch(r);
    EXPECT_EQ(listed(), 1);
    vk_mem_shadow_sync(8);
    EXPECT_EQ(stats().syncs, 2u);
    recording(0);
    retire(c, r);
  }, &skipped);
  if (skipped) GTEST_SKIP() << out;
}

struct CpuGenCase {
  const char *name;
  const char *value;  // SHADOW_CPU_GEN
  u64 pages;          // pages the second sync copies
};
const CpuGenCase kCpuGen[] = {{"CpuWrites", "1", 2}, {"AnyWrites", "0", 3}};

// Only the pages written since the pool's previous sync are copied; a page whose only news is a
// GPU write-back is copied only when any write counts, and is reported either way.
TEST_P(ShadowSync, CopiesOnlyPagesWrittenSinceTheLastSync) {
  for (const CpuGenCase &k : kCpuGen) {
    SCOPED_TRACE(k.name);
    bool skipped = false;
    std::string out = shadow_child(GetParam().watch, {{"KZV_SHADOW", "1"}, {"KZV_SHADOW_CPU_GEN", k.value}},
                                   [&](VkCtx *c, u64 heap) {
      const u64 addr = heap + 0x200000;
      PoolRec *r = backed(c, addr, 16 * kPage);
      touch_sync(r, 1);
      const ShadowStats s0 = stats();
      fill(addr + 2 * kPage + 5, 10, 0x77);
      fill(addr + 9 * kPage, kPage, 0x78);
      vk_gpu_written_stamp(addr + 12 * kPage, 16);
      touch_sync(r, 2);
      const ShadowStats s1 = stats();
      EXPECT_EQ(s1.copied - s0.copied, k.pages * kPage);
      EXPECT_EQ(s1.gpu_only - s0.gpu_only, kPage);
      EXPECT_EQ(shadow_bytes(r, addr + 2 * kPage, kPage), bkt::guest_bytes(addr + 2 * kPage, kPage));
      EXPECT_EQ(shadow_bytes(r, addr + 9 * kPage, kPage), std::vector<u8>(kPage, 0x78));
      touch_sync(r, 3);
      EXPECT_EQ(stats().copied, s1.copied);  // nothing new
      retire(c, r);
    }, &skipped);
    if (skipped) GTEST_SKIP() << out;
  }
}

// After 4 of its last 8 syncs found writes, a pool's queries leave the write watch as it was:
// a page written once is copied by every later sync. With the knob off that never happens.
TEST_P(ShadowSync, HotAfterFourSyncsOfEightFoundWrites) {
  for (const char *hot : {"1", "0"}) {
    SCOPED_TRACE(hot);
    const int on = hot[0] == '1';
    bool skipped = false;
    std::string out = shadow_child(GetParam().watch, {{"KZV_SHADOW", "1"}, {"KZV_SHADOW_HOT", hot}},
                                   [&](VkCtx *c, u64 heap) {
      const u64 addr = heap + 0x300000;
      PoolRec *r = backed(c, addr, 8 * kPage);
      u64 fence = 1;
      touch_sync(r, fence++);  // the pages written before the shadow was made
      r->shist = 0;            // a history of 8 syncs that found nothing
      for (int i = 0; i < 3; i++) {
        fill(addr + kPage, 4, (u8)i);
        touch_sync(r, fence++);
      }
      EXPECT_EQ(r->shot, 0);
      fill(addr + kPage, 4, 9);
      touch_sync(r, fence++);
      EXPECT_EQ(r->shot, on ? 32 : 0);
      fill(addr + 5 * kPage, 4, 9);
      touch_sync(r, fence++);
      const u64 c0 = stats().copied;
      touch_sync(r, fence++);  // no write since
      EXPECT_EQ(stats().copied - c0, on ? kPage : 0);
      EXPECT_EQ(r->shot, on ? 30 : 0);
      gen_lock_x();
      const ShadowQueryStats q = shq;
      plat_mutex_unlock(&gen_lock);
      EXPECT_EQ(q.hot_syncs, on ? 2u : 0u);
      EXPECT_EQ(q.hot_pages, on ? 2u : 0u);
      retire(c, r);
    }, &skipped);
    if (skipped) GTEST_SKIP() << out;
    EXPECT_EQ(bkt::count(out, std::string("mem: hot shadow pools ") + (on ? "on" : "off") + " (KZV_SHADOW_HOT)\n"), 1)
        << out;
  }
}

INSTANTIATE_TEST_SUITE_P(Watch, ShadowSync, ::testing::ValuesIn(kWatches),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

namespace {

// While a part is being recorded a touched pool goes to the "vk shadow" thread's list with the
// recording's value when early syncs are on, else it waits for the part's boundary; either way
// the part's sync leaves it synced for that part.
TEST(ShadowTouch, EarlyListTakesTheRecordingsValue) {
  for (const char *early : {"1", "0"}) {
    SCOPED_TRACE(early);
    const int on = early[0] == '1';
    shadow_child(0, {{"KZV_SHADOW", "1"}, {"KZV_SHADOW_EARLY", early}}, [&](VkCtx *c, u64 heap) {
      PoolRec *r = backed(c, heap + 0xC00000, 0x2000);
      vk_mem_shadow_sync(1);  // the first sync reads the early mode
      recording(12);
      shadow_touch(r);
      plat_mutex_lock(&touch_lock);
      EXPECT_EQ(r->sfence, on ? 12u : 0u);
      if (!on) {
        EXPECT_EQ(nslate, 1);
        EXPECT_EQ(nstouch, 0);
      }
      plat_mutex_unlock(&touch_lock);
      vk_mem_shadow_sync(12);
      EXPECT_EQ(std::atomic_ref<u64>(r->ssub).load(), 12u);
      EXPECT_EQ(listed(), 0);
      recording(0);
      retire(c, r);
    });
  }
}

}  // namespace
