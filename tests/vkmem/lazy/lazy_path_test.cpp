// A merge write's lazy base from noting to write-back: taken early or by the sync, standing in for
// the guest pages nobody wrote, keeping the bytes of a page the game wrote meanwhile, released
// when the write-back is done.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <vector>

#include "core/memory/mem_trap.h"
#include "gfx/vk/mem/shadow/early_int.h"
#include "gfx/vk/mem/shadow/lazy_int.h"
#include "tests/vkmem/lazy/lazy_rig.h"
#include "tests/vkmem/wback/wback_rig.h"

namespace {

struct PathCase {
  const char *name;
  bool early;  // the base is taken by the early thread's round, else by the part's sync
};
void PrintTo(const PathCase &c, std::ostream *os) { *os << c.name; }

class LazyPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(LazyPath, GameWriteDuringTheGpuWriteSurvivesTheWriteBack) {
  const PathCase c = GetParam();
  std::string out = wbt::in_child([c](u64 heap) {
    lzt::need_traps();
    constexpr u64 kSize = 1ull << 20, kOff = 64 * 1024, kLen = 512 * 1024;
    lzt::fill(heap, kSize, 21);
    std::vector<u8> shadow = lzt::bytes(heap, kSize);
    wbt::shadowed(heap, kSize, shadow.data());
    wbt::note(heap + kOff, kLen, 5);
    plat_mutex_lock(&shadow_lock);
    if (c.early) {
      spend_take();
      early_base_round();
      EXPECT_EQ(n_early_base, 1);
    }
    // The part's sync: new writes join, the part ends, its writes without a base get one.
    sdone_drain();
    plat_mutex_lock(&touch_lock);
    spend_take_locked();
    s_part.fetch_add(1);
    plat_mutex_unlock(&touch_lock);
    sync_bases(nullptr, 0);
    n_early_base = 0;
    n_want = 0;
    EXPECT_EQ(shs.late[2], c.early ? 0 : kLen);
    plat_mutex_unlock(&shadow_lock);
    EXPECT_EQ(lazy_registered(), 1);
    EXPECT_EQ(mem_base_pages(), (i64)(kLen / lzt::kPage));

    const u64 a = heap + kOff + 40 * lzt::kPage, b = heap + kOff + 90 * lzt::kPage;
    std::vector<u8> want = lzt::bytes(heap, kSize);
    *reinterpret_cast<volatile u8 *>(a + 1) ^= 0x0f;  // the game
    want[a + 1 - heap] ^= 0x0f;
    for (u64 g : {a + 2, b + 3}) {  // the GPU
      shadow[g - heap] ^= 0xf0;
      want[g - heap] ^= 0xf0;
    }
    vk_gpu_written(heap + kOff, kLen);
    EXPECT_EQ(lzt::bytes(heap, kSize), want);
    // Copied before a write: the game's page, and the page the write-back itself wrote into.
    EXPECT_EQ(lzs.filled.load(), 2);
    EXPECT_EQ(lazy_registered(), 0);
    EXPECT_EQ(mem_base_pages(), 0);
  });
  if (out.find(lzt::kNoTraps) != std::string::npos) GTEST_SKIP() << lzt::kNoTraps;
}

INSTANTIATE_TEST_SUITE_P(Base, LazyPath,
                         ::testing::Values(PathCase{"taken_by_the_sync", false}, PathCase{"taken_early", true}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
