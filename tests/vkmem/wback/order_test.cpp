// Write ordering: a part whose recording writes pages an earlier recording wrote learns the
// earlier timeline value, once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "gfx/vk/mem/shadow/vk_shadow.h"
#include "tests/vkmem/wback/wback_rig.h"

namespace {

using wbt::kPage;

struct Write {
  // page and pages count in units of kPage from the heap start; list order is recording order.
  u64 fence, page, pages;
};
struct OrderCase {
  const char *name;
  std::vector<Write> writes;
  u64 take;  // the part that asks
  // 0 means there is nothing to wait for.
  u64 want;
};

// A write picks up a value only from an overlapping write noted before it under a lower value, and
// the part gets the largest one below its own. In the last row 7 covers pages 0 and 1, meets both
// 3 and 5, and taking 7 gives 5. Where 7 is noted before 5, the 5 finds nothing lower, so even 9
// gets 0.
const OrderCase kCases[] = {
    {"EarlierValueBelowThePart", {{5, 0, 1}, {7, 0, 1}}, 7, 5},
    {"ALaterPartTakesIt", {{5, 0, 1}, {7, 0, 1}}, 9, 5},
    {"NotBelowThePartsOwn", {{5, 0, 1}, {7, 0, 1}}, 5, 0},
    {"OtherPages", {{5, 0, 1}, {7, 1, 1}}, 7, 0},
    {"ALaterValueRecordedFirst", {{7, 0, 1}, {5, 0, 1}}, 9, 0},
    {"TheSameSubmissionTwice", {{5, 0, 2}, {5, 1, 1}}, 9, 0},
    {"TheLargestEarlierValue", {{3, 0, 1}, {5, 1, 1}, {7, 0, 2}}, 7, 5},
};

class Order : public ::testing::TestWithParam<OrderCase> {};

TEST_P(Order, NeedTakenOnce) {
  const OrderCase &k = GetParam();
  const std::string out = wbt::in_child([&](u64 heap) {
    static std::vector<u8> shadow(64 * kPage);
    wbt::shadowed(heap, shadow.size(), shadow.data());
    // The 16 byte inset keeps the bounds off page edges: page 1, pages 1 gives [heap + 4112, heap
    // + 8176).
    for (const Write &w : k.writes) wbt::note(heap + w.page * kPage + 16, w.pages * kPage - 32, w.fence);
    EXPECT_EQ(vk_mem_wb_need_take(k.take), k.want);
    EXPECT_EQ(vk_mem_wb_need_take(k.take), 0u) << "a second call";
  });
  EXPECT_NE(out.find("waits on the GPU for its write-back on (KZV_WB_ORDER)"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Cases, Order, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// With the knob off the table is never made and no part waits.
TEST(OrderOff, NoPartWaits) {
  const std::string out = wbt::in_child([](u64 heap) {
    setenv("KZV_WB_ORDER", "0", 1);
    static std::vector<u8> shadow(4 * kPage);
    wbt::shadowed(heap, shadow.size(), shadow.data());
    wbt::note(heap, kPage, 5);
    wbt::note(heap, kPage, 7);
    // With ordering on, these two notes would give 5, as in the first row of kCases.
    EXPECT_EQ(vk_mem_wb_need_take(7), 0u);
  });
  EXPECT_NE(out.find("waits on the GPU for its write-back off (KZV_WB_ORDER)"), std::string::npos) << out;
}

}  // namespace
