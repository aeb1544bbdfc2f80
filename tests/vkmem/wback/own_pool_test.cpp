// A completion writes back only into the pool its pending entry names. A pool that left the index
// or was forgotten gets nothing back, and a pool made over the same range since is not
// mistaken for it: its stale shadow would overwrite the game's new bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "gfx/vk/mem/mode/vk_mode.h"
#include "gfx/vk/mem/shadow/shadow_int.h"
#include "tests/vkmem/wback/wback_rig.h"

namespace {

using wbt::kPage;

enum What { LEFT_INDEX, FORGOTTEN, NEWER_POOL_OVER_IT };

struct OwnCase {
  const char *name;
  What what;
  int with_base;  // merged against a base, else copied
  u8 want;        // the guest bytes of the write afterwards
};
const OwnCase kCases[] = {
    {"LeftTheIndexCopy", LEFT_INDEX, 0, 0x11},
    {"LeftTheIndexMerge", LEFT_INDEX, 1, 0x11},
    {"ForgottenCopy", FORGOTTEN, 0, 0x11},
    {"ForgottenMerge", FORGOTTEN, 1, 0x11},
    {"NewerPoolOverItCopy", NEWER_POOL_OVER_IT, 0, 0xa0},
    {"NewerPoolOverItMerge", NEWER_POOL_OVER_IT, 1, 0xa0},
};

class OwnPool : public ::testing::TestWithParam<OwnCase> {};

TEST_P(OwnPool, WritesBackOnlyIntoIt) {
  const OwnCase &k = GetParam();
  wbt::in_child([&](u64 heap) {
    setenv("KZV_SHADOW_MERGE", k.with_base ? "1" : "0", 1);
    read_traps = 0;
    const u64 n = 2 * kPage, a = heap + 100, len = 200;
    static std::vector<u8> old_shadow(n, 0x11), new_shadow(n, 0xb0);
    wbt::fill(heap, n, 0x11);
    PoolRec *old_pool = wbt::shadowed(heap, n, old_shadow.data());
    wbt::note(a, len, 4);
    wbt::part_boundary();
    EXPECT_EQ(n_mbase.load(), k.with_base);
    memset(old_shadow.data() + 100, 0xa0, len);  // the GPU's bytes
    switch (k.what) {
      case LEFT_INDEX:
        wbt::unindex(old_pool);
        wbt::shadowed(heap, n, new_shadow.data());
        break;
      case FORGOTTEN:
        plat_mutex_lock(&shadow_lock);
        spend_forget(old_pool);
        plat_mutex_unlock(&shadow_lock);
        EXPECT_EQ(n_mbase.load(), 0);
        break;
      case NEWER_POOL_OVER_IT:
        wbt::shadowed(heap, n, new_shadow.data());
        break;
    }
    vk_gpu_written(a, len);
    EXPECT_EQ(wbt::guest(a, len), std::vector<u8>(len, k.want));
    EXPECT_EQ(wbt::guest(a - 1, 1)[0], 0x11);
    EXPECT_TRUE(wbt::pending_fences().empty());
    EXPECT_EQ(n_mbase.load(), 0);
  });
}

INSTANTIATE_TEST_SUITE_P(Cases, OwnPool, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
