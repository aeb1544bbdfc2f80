// A completion writes back only into the pool its pending entry names. A pool that left the index
// or was forgotten gets nothing back, and a pool made over the same range since is not
// mistaken for it: its stale shadow would overwrite the game's new bytes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "gfx/vk/mem/mode/vk_mode.h"
#include "gfx/vk/mem/shadow/shadow_int.h"
#include "gfx/vk/mem/shadow/wback_int.h"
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
        shadow_forget(old_pool);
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

// Finalising a pool from another thread while a GPU write into it is noted, after the write found
// the pool and before its entry is listed: the pool leaves the index, its shadow is forgotten and
// the record is freed at once when nothing holds the index lock then, else as soon as it is free.
namespace fin {
PoolRec *rec;
std::thread finaliser;
// 0 until the finaliser chose; 1 it finalised at once (inside the noting); 2 the index lock was
// held, so it waits for it.
std::atomic<int> how;

// As finalising does: out of the index under its lock, then the shadow forgotten.
void finalise() NO_THREAD_SAFETY_ANALYSIS {
  const int at_once = plat_mutex_trylock(&vk_pool_lock);
  if (!at_once) {
    how.store(2);
    plat_mutex_lock(&vk_pool_lock);
  }
  EXPECT_EQ(pidx_remove(&vk_pool_index, rec), 1);
  plat_mutex_unlock(&vk_pool_lock);
  shadow_forget(rec);
  if (at_once) how.store(1);
}

void between() {
  finaliser = std::thread(finalise);
  while (how.load() == 0) plat_yield();
}
}  // namespace fin

struct FinCase {
  const char *name;
  const char *merge;  // SHADOW_MERGE
};
const FinCase kFin[] = {{"Merged", "1"}, {"Copied", "0"}};

class FinalisedWhileNoted : public ::testing::TestWithParam<FinCase> {};

// Whichever way the two meet, no pending entry names the record once finalising is done: an
// entry that did would have its write-back, its base and its ordering read a freed record.
TEST_P(FinalisedWhileNoted, NoEntryNamesTheRecord) {
  wbt::in_child([&](u64 heap) {
    setenv("KZV_SHADOW_MERGE", GetParam().merge, 1);
    static std::vector<u8> shadow(2 * kPage, 0x11);
    fin::rec = wbt::shadowed(heap, shadow.size(), shadow.data());
    wb_note_test.store(fin::between);
    wbt::note(heap + 100, 200, 4);
    wb_note_test.store(nullptr);
    fin::finaliser.join();
    EXPECT_EQ(fin::how.load(), 2) << "the pool was finalised between finding it and listing the write";
    plat_mutex_lock(&shadow_lock);
    plat_mutex_lock(&touch_lock);
    int listed = 0, naming = 0;
    for (int i = 0; i < nspend; i++) listed++, naming += spend[i].pool == fin::rec;
    for (int i = 0; i < nsnew; i++) listed++, naming += snew[i].pool == fin::rec;
    plat_mutex_unlock(&touch_lock);
    plat_mutex_unlock(&shadow_lock);
    EXPECT_EQ(listed, 1);
    EXPECT_EQ(naming, 0);
    free(fin::rec);
    // Its completion finds no pool to write back into and clears the entry.
    vk_gpu_written(heap + 100, 200);
    EXPECT_TRUE(wbt::pending_fences().empty());
  });
}

INSTANTIATE_TEST_SUITE_P(Modes, FinalisedWhileNoted, ::testing::ValuesIn(kFin),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
