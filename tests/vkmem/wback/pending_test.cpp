// Noting pending GPU writes, the pending check, and completions of writes with the same bounds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gfx/vk/mem/mode/vk_mode.h"
#include "gfx/vk/mem/shadow/shadow_int.h"
#include "tests/vkmem/wback/wback_rig.h"

namespace {

using wbt::kPage;

// A write of size 0 reaches only the early-read watch: nothing is pending and no later writer
// waits for it.
TEST(Pending, SizeZeroIsNotPending) {
  wbt::in_child([](u64 heap) {
    static std::vector<u8> shadow(4 * kPage);
    wbt::shadowed(heap, shadow.size(), shadow.data());
    wbt::note(heap + 64, 0, 5);
    EXPECT_TRUE(wbt::pending_fences().empty());
    EXPECT_EQ(vk_mem_gpu_may_write(heap, 4 * kPage), 0);
    wbt::note(heap + 64, 64, 7);
    EXPECT_EQ(vk_mem_wb_need_take(9), 0u) << "the empty write of 5 made 7 wait";
    EXPECT_EQ(wbt::pending_fences(), std::vector<u64>{7});
  });
}

struct MayCase {
  const char *name;
  u64 off, size;
  int want;
};
// Against one write of [0x100, 0x200).
const MayCase kMay[] = {
    {"FirstByte", 0x100, 1, 1},        {"LastByte", 0x1ff, 1, 1}, {"EndsAtItsStart", 0xc0, 0x40, 0},
    {"StartsAtItsEnd", 0x200, 0x40, 0}, {"Around", 0, kPage, 1},   {"EmptyInside", 0x180, 0, 0},
};

class MayWrite : public ::testing::TestWithParam<MayCase> {};

// A write noted by the recording counts before any sync moved it to the pending list.
TEST_P(MayWrite, NotedInTheCurrentRecording) {
  const MayCase &k = GetParam();
  wbt::in_child([&](u64 heap) {
    static std::vector<u8> shadow(4 * kPage);
    wbt::shadowed(heap, shadow.size(), shadow.data());
    wbt::note(heap + 0x100, 0x100, 3);
    plat_mutex_lock(&touch_lock);
    EXPECT_EQ(nsnew, 1) << "not new any more";
    plat_mutex_unlock(&touch_lock);
    EXPECT_EQ(vk_mem_gpu_may_write(heap + k.off, k.size), k.want);
  });
}

INSTANTIATE_TEST_SUITE_P(Ranges, MayWrite, ::testing::ValuesIn(kMay),
                         [](const auto &info) { return std::string(info.param.name); });

// Without shadows the GPU writes guest memory directly: any range may change, nothing is noted.
TEST(Pending, WithoutShadowsAnythingMayChange) {
  wbt::in_child([](u64 heap) {
    shadow_on = 0;
    wbt::note(heap, 64, 3);
    EXPECT_TRUE(wbt::pending_fences().empty());
    EXPECT_EQ(vk_mem_gpu_may_write(heap + kPage, 1), 1);
  });
}

struct OrderCase {
  const char *name;
  const char *merge;  // SHADOW_MERGE: with "1" every write holds a merge base
  const char *line;   // logged once, at the first noted write
};
const OrderCase kOrder[] = {{"MergeBases", "1", "mem: shadow merged by bytes on (KZV_SHADOW_MERGE)"},
                            {"NoBases", "0", "mem: shadow merged by bytes off (KZV_SHADOW_MERGE)"}};

int count(const std::string &s, const std::string &part) {
  int n = 0;
  for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) n++;
  return n;
}

class SameBounds : public ::testing::TestWithParam<OrderCase> {};

// Noted in the order 6, 5: each completion removes the one with the lower value.
TEST_P(SameBounds, CompleteInTimelineOrder) {
  const std::string out = wbt::in_child([&](u64 heap) {
    setenv("KZV_SHADOW_MERGE", GetParam().merge, 1);
    read_traps = 0;
    static std::vector<u8> shadow(4 * kPage, 0x22);
    wbt::fill(heap, 4 * kPage, 0x22);
    wbt::shadowed(heap, shadow.size(), shadow.data());
    const u64 a = heap + kPage;
    wbt::note(a, kPage, 6);
    wbt::note(a, kPage, 5);
    wbt::part_boundary();
    EXPECT_EQ(n_mbase.load(), GetParam().merge[0] == '1' ? 2 : 0);
    EXPECT_EQ(wbt::pending_fences(), (std::vector<u64>{6, 5}));
    vk_gpu_written(a, kPage);
    EXPECT_EQ(wbt::pending_fences(), std::vector<u64>{6});
    vk_gpu_written(a, kPage);
    EXPECT_TRUE(wbt::pending_fences().empty());
    EXPECT_EQ(n_mbase.load(), 0);
  });
  EXPECT_EQ(count(out, "mem: shadow merged by bytes"), 1) << out;
  EXPECT_EQ(count(out, GetParam().line), 1) << out;
}

INSTANTIATE_TEST_SUITE_P(Bases, SameBounds, ::testing::ValuesIn(kOrder),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
