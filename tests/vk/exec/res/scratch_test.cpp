// Transient memory of a command buffer: kept until the command buffer completes, then recycled
// (standard chunks) or destroyed (larger ones); damaged sizes are refused.
#include <ostream>
#include <cstring>

#include "tests/vk/exec/res/res_world.h"

namespace {

using Scratch = ResWorld;

TEST_F(Scratch, ChunksStayUntilCompletionAndAreReusedAfter) {
  VkBuffer b1, b2;
  u64 o1, o2;
  u8 *p1 = static_cast<u8 *>(scratch(ex.get(), 100, &b1, &o1));
  u8 *p2 = static_cast<u8 *>(scratch(ex.get(), 300, &b2, &o2));
  ASSERT_TRUE(p1 && p2);
  EXPECT_EQ(b1, b2);
  EXPECT_EQ(o1, 0u);
  EXPECT_EQ(o2, 256u) << "sizes are rounded up to 256";
  EXPECT_EQ(p2, p1 + 256);
  memset(p1, 0xa5, 100);

  // Another command buffer meanwhile gets its own chunk: the first is still in use.
  const u64 first = ex->fence;
  VkExec other{};
  other.fence = reserve();
  VkBuffer b3;
  u64 o3;
  ASSERT_TRUE(scratch(&other, 64, &b3, &o3));
  EXPECT_NE(b3, b1);
  EXPECT_EQ(spare_chunks(), 0);
  EXPECT_EQ(p1[99], 0xa5);

  EXPECT_TRUE(complete_until(first, [] { return spare_chunks() == 1; }));
  complete(other.fence);
  EXPECT_EQ(spare_chunks(), 2);

  // A later command buffer takes a spare chunk and starts it from offset 0.
  VkExec next{};
  next.fence = reserve();
  VkBuffer b4;
  u64 o4;
  ASSERT_TRUE(scratch(&next, 64, &b4, &o4));
  EXPECT_TRUE(b4 == b1 || b4 == b3);
  EXPECT_EQ(o4, 0u);
  EXPECT_EQ(spare_chunks(), 1);
}

struct BigCase {
  u64 size;
  bool own;  // a chunk of its own size, destroyed at completion
};
void PrintTo(const BigCase &c, std::ostream *os) { *os << c.size << (c.own ? " own" : " standard"); }
class ScratchBig : public ResWorld, public ::testing::WithParamInterface<BigCase> {};

TEST_P(ScratchBig, ARequestAbove4MiBGetsItsOwnChunk) {
  const BigCase &c = GetParam();
  VkBuffer small, big;
  u64 so, bo;
  ASSERT_TRUE(scratch(ex.get(), 16, &small, &so));
  u8 *p = static_cast<u8 *>(scratch(ex.get(), c.size, &big, &bo));
  ASSERT_TRUE(p);
  EXPECT_NE(big, small) << "the first chunk has no room left";
  EXPECT_EQ(bo, 0u);
  p[c.size - 1] = 7;  // the whole request is mapped
  complete(ex->fence);
  EXPECT_EQ(spare_chunks(), c.own ? 1 : 2);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ScratchBig,
                         ::testing::Values(BigCase{0x400000, false}, BigCase{0x400001, true},
                                           BigCase{0x1000000, true}));

TEST_F(Scratch, AnOversizedRequestIsRefusedWithALine) {
  for (u64 size : {(u64)RES_SCRATCH_MAX + 1, ~u64{0}, ~u64{0} - 100}) {
    VkBuffer b = (VkBuffer)(uintptr_t)1;
    u64 o = 1;
    testing::internal::CaptureStderr();
    void *p = scratch(ex.get(), size, &b, &o);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(p, nullptr) << size;
    EXPECT_EQ(b, nullptr);
    EXPECT_NE(log.find("vk: transient request of"), std::string::npos) << log;
  }
  VkBuffer b;
  u64 o;
  EXPECT_TRUE(scratch(ex.get(), 64, &b, &o)) << "the record still works";
}

}  // namespace
