// Guest ranges the GPU writes: each distinct range is kept once and handed to the memory code
// only when the command buffer completes.
#include <mutex>
#include <utility>
#include <vector>

#include "tests/vk/exec/res/res_world.h"

namespace {

std::mutex got_m;
std::vector<std::pair<u64, u64>> got;

class Written : public ResWorld {
 protected:
  void SetUp() override {
    ResWorld::SetUp();
    got.clear();
    res_test_written = [](u64 a, u64 s) {
      std::lock_guard<std::mutex> g(got_m);
      got.emplace_back(a, s);
    };
  }
  static std::vector<std::pair<u64, u64>> taken() {
    std::lock_guard<std::mutex> g(got_m);
    return got;
  }
};

TEST_F(Written, ARangeNotedByManyDrawsIsHandedOverOnceAtCompletion) {
  for (int i = 0; i < 1000; i++) note_written(ex.get(), 0x10000, 0x400);
  // Equal address, other size, and many distinct ranges that grow the index several times.
  note_written(ex.get(), 0x10000, 0x800);
  for (u64 i = 0; i < 40; i++) note_written(ex.get(), 0x200000 + 0x100 * i, 0x100);
  for (u64 i = 0; i < 40; i++) note_written(ex.get(), 0x200000 + 0x100 * i, 0x100);
  EXPECT_TRUE(taken().empty()) << "nothing is handed over before the GPU finished";
  complete(ex->fence);
  const std::vector<std::pair<u64, u64>> g = taken();
  ASSERT_EQ(g.size(), 42u);
  EXPECT_EQ(g[0], std::make_pair(u64{0x10000}, u64{0x400}));
  EXPECT_EQ(g[1], std::make_pair(u64{0x10000}, u64{0x800}));
  for (u64 i = 0; i < 40; i++) EXPECT_EQ(g[2 + i], std::make_pair(0x200000 + 0x100 * i, u64{0x100}));
}

TEST_F(Written, EachCommandBufferHandsOverItsOwnRanges) {
  const u64 a = ex->fence;
  note_written(ex.get(), 0x5000, 64);
  VkExec other{};
  other.fence = reserve();
  note_written(&other, 0x6000, 64);
  EXPECT_TRUE(complete_until(a, [] { return !taken().empty(); }));
  EXPECT_EQ(taken(), (std::vector<std::pair<u64, u64>>{{0x5000, 64}}));
  complete(other.fence);
  EXPECT_EQ(taken(), (std::vector<std::pair<u64, u64>>{{0x5000, 64}, {0x6000, 64}}));
}

}  // namespace
