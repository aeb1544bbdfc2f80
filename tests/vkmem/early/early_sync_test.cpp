// Pools a recording touches: synced by the "vk shadow" thread while the part is still being
// recorded, or, without the thread, by the sync at the part boundary.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "gfx/vk/mem/shadow/early_int.h"
#include "tests/vkmem/shadow/shadow_rig.h"

namespace {

struct SyncCase {
  const char *name, *early;
  bool ahead;  // synced before the part boundary
};
void PrintTo(const SyncCase &c, std::ostream *os) { *os << c.name; }

class EarlySync : public ::testing::TestWithParam<SyncCase> {};

TEST_P(EarlySync, TouchedPoolIsSyncedAheadOnlyByTheThread) {
  const SyncCase c = GetParam();
  shd::shadow_child(0, {{"KZV_SHADOW", "1"}, {"KZV_SHADOW_EARLY", c.early}}, [c](VkCtx *ctx, u64 heap) {
    constexpr u64 kSize = 1ull << 20, kAt = 4096, kLen = 8192;
    PoolRec *r = shd::backed(ctx, heap, kSize);
    ASSERT_NE(r->smap, nullptr);
    shd::recording(0);
    vk_mem_shadow_sync(1);  // the first sync reads the mode
    EXPECT_EQ(early_running(), c.ahead ? 1 : 0);
    shd::fill(heap + kAt, kLen, 0x3c);
    const std::vector<u8> cpu(kLen, 0x3c);
    shd::recording(5);
    shadow_touch(r);
    if (c.ahead) {
      while (shd::stats().early == 0) plat_yield();
      EXPECT_EQ(shd::listed(), 0);
    } else {
      EXPECT_EQ(shd::listed(), 1) << "the pool waits for the part boundary";
    }
    EXPECT_EQ(shd::shadow_bytes(r, heap + kAt, kLen) == cpu, c.ahead);
    shd::recording(0);
    vk_mem_shadow_sync(5);
    EXPECT_EQ(shd::shadow_bytes(r, heap + kAt, kLen), cpu);
    EXPECT_EQ(shd::stats().early, c.ahead ? 1u : 0u);
    EXPECT_EQ(shd::listed(), 0);
    shd::retire(ctx, r);
  });
}

INSTANTIATE_TEST_SUITE_P(Early, EarlySync,
                         ::testing::Values(SyncCase{"thread", "1", true}, SyncCase{"no_thread", "0", false}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
