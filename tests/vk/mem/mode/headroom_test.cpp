// The headroom thread's arithmetic and its passes over one memory type of an allocator whose heap
// is limited to 512 MiB.
#include <gtest/gtest.h>
#include <vk_mem_alloc.h>

#include <cstdlib>
#include <string>

#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/mem/mode/vk_mode.h"
#include "gfx/vk/mem/mode/vk_mode_int.h"
#include "platform/plat_clock.h"

namespace {

constexpr u64 MiB = 1ull << 20;

TEST(HeadroomArithmetic, BlockSizeFollowsTheHeap) {
  EXPECT_EQ(headroom_block(512 * MiB), 64 * MiB);
  EXPECT_EQ(headroom_block(1024 * MiB), 128 * MiB);
  EXPECT_EQ(headroom_block(1025 * MiB), 256 * MiB);
  EXPECT_EQ(headroom_block(24576 * MiB), 256 * MiB);
}

TEST(HeadroomArithmetic, RoomKeepsTwoBlocksWithinEightyFivePercent) {
  const u64 block = 64 * MiB, budget = 1000 * MiB;  // 85 %: 850 MiB
  EXPECT_TRUE(headroom_room(block, 722 * MiB, budget));
  EXPECT_FALSE(headroom_room(block, 723 * MiB, budget));
  EXPECT_FALSE(headroom_room(block, 0, 0));  // no budget known
  EXPECT_EQ(headroom_room(1, 83, 100), 1);
  EXPECT_EQ(headroom_room(1, 84, 100), 0);
  EXPECT_EQ(headroom_room(1, 83, 199), 1);  // the budget is divided first: 199 / 100 * 85 = 85
  EXPECT_EQ(headroom_room(1, 84, 199), 0);
}

// An allocator of its own on the test device, heap of memory type 0 limited to 512 MiB, budgets
// from the allocator alone; the test thread stands in for the headroom thread.
class HeadroomPass : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vk_init(), 1);
    VkCtx *c = vk_ctx();
    heap_ = c->mem_props.memoryTypes[0].heapIndex;
    ASSERT_GT(c->mem_props.memoryHeaps[heap_].size, 512 * MiB);
    VkDeviceSize limits[VK_MAX_MEMORY_HEAPS];
    for (auto &l : limits) l = VK_WHOLE_SIZE;
    limits[heap_] = 512 * MiB;
    VmaAllocatorCreateInfo aci{};
    aci.physicalDevice = c->phys;
    aci.device = c->device;
    aci.instance = c->instance;
    aci.vulkanApiVersion = VK_API_VERSION_1_3;
    aci.pHeapSizeLimit = limits;
    aci.pDeviceMemoryCallbacks = vk_headroom_callbacks();
    ASSERT_NE(aci.pDeviceMemoryCallbacks, nullptr);
    ASSERT_EQ(vmaCreateAllocator(&aci, &vma_), VK_SUCCESS);
    headroom_adopt();
  }
  void TearDown() override {
    if (vma_) {
      headroom_release(vma_);
      vmaDestroyAllocator(vma_);
    }
    vk_shutdown();
  }
  VmaStatistics heap_stats() {
    VmaBudget b[VK_MAX_MEMORY_HEAPS] = {};
    vmaGetHeapBudgets(vma_, b);
    return b[heap_].statistics;
  }
  VmaAllocator vma_ = nullptr;
  u32 heap_ = 0;
};

TEST_F(HeadroomPass, AnchorHalfABlockThenFitsThenDropsWhenTheBudgetRunsShort) {
  ASSERT_EQ(headroom_type_pass(vma_, 0), HR_ANCHOR);
  void *anchor = headroom_anchor(0);
  ASSERT_NE(anchor, nullptr);
  VmaAllocationInfo info{};
  vmaGetAllocationInfo(vma_, (VmaAllocation)anchor, &info);
  EXPECT_EQ(info.size, 32 * MiB);
  EXPECT_EQ(heap_stats().blockBytes, 64 * MiB);
  EXPECT_EQ(heap_stats().blockCount, 1u);

  // The next half block fits the anchor's block: freed at once, the anchor stays.
  EXPECT_EQ(headroom_type_pass(vma_, 0), HR_FITTED);
  EXPECT_EQ(headroom_anchor(0), anchor);
  EXPECT_EQ(heap_stats().allocationCount, 1u);
  EXPECT_EQ(heap_stats().blockBytes, 64 * MiB);

  // Usage near 85 % of the budget: the anchor goes.
  VkMemoryRequirements req{256 * MiB, 256, 1u};
  VmaAllocationCreateInfo ci{};
  ci.flags = VMA_ALLOCATION_CREATE_DEDICATED_MEMORY_BIT;
  VmaAllocation big = nullptr;
  ASSERT_EQ(vmaAllocateMemory(vma_, &req, &ci, &big, nullptr), VK_SUCCESS);
  EXPECT_EQ(headroom_type_pass(vma_, 0), HR_DROPPED);
  EXPECT_EQ(headroom_anchor(0), nullptr);
  EXPECT_EQ(heap_stats().allocationCount, 1u);
  EXPECT_EQ(headroom_type_pass(vma_, 0), HR_NONE);
  vmaFreeMemory(vma_, big);
}

// The thread on the device's own allocator: a block made on the test thread brings a spare block
// of that memory type, which the device's teardown releases.
TEST(HeadroomThread, BlockOnAnotherThreadBringsASpareBlockUntilTeardown) {
  vk_shutdown();
  vk_hooks_reset();
  unsetenv("KZV_VRAM_HEADROOM");
  vk_hooks.headroom_callbacks = vk_headroom_callbacks;
  vk_hooks.headroom_start = vk_headroom_start;
  vk_hooks.headroom_stop = vk_headroom_stop;
  testing::internal::CaptureStderr();
  ASSERT_EQ(vk_init(), 1);
  VkMemoryRequirements req{1 * MiB, 256, 1u};
  VmaAllocationCreateInfo ci{};
  VmaAllocation a = nullptr;
  ASSERT_EQ(vmaAllocateMemory(vk_ctx()->vma, &req, &ci, &a, nullptr), VK_SUCCESS);
  bool anchored = false;
  for (int i = 0; i < 10000 && !anchored; i++) {
    anchored = headroom_anchor(0) != nullptr;
    if (!anchored) plat_sleep_ms(1);
  }
  vmaFreeMemory(vk_ctx()->vma, a);
  vk_shutdown();
  std::string out = testing::internal::GetCapturedStderr();
  vk_hooks_reset();
  EXPECT_TRUE(anchored) << out;
  EXPECT_EQ(headroom_anchor(0), nullptr);
  EXPECT_NE(out.find("vk: headroom: the next VMA block of each memory type in use is allocated on a background "
                     "thread (KZV_VRAM_HEADROOM=0 turns it off)"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("vk: headroom: a 256 MiB block of memory type 0 allocated ahead ("), std::string::npos)
      << out;
}

TEST(HeadroomThread, OffBySettingMeansNoCallbacks) {
  setenv("KZV_VRAM_HEADROOM", "0", 1);
  EXPECT_EQ(vk_headroom_callbacks(), nullptr);
  setenv("KZV_VRAM_HEADROOM", "1", 1);
  EXPECT_NE(vk_headroom_callbacks(), nullptr);
  unsetenv("KZV_VRAM_HEADROOM");
}

}  // namespace
