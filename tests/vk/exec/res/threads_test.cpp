// Recording threads take chunks and pools from the spare lists while the completion thread puts
// finished command buffers' ones back.
#include <thread>
#include <vector>

#include "tests/vk/exec/res/res_world.h"

namespace {

using ResThreads = ResWorld;

TEST_F(ResThreads, RecordingThreadsAndCompletionsShareTheSpareLists) {
  VkDescriptorSetLayoutBinding b{};
  b.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
  b.descriptorCount = 1;
  b.stageFlags = VK_SHADER_STAGE_ALL;
  VkDescriptorSetLayoutCreateInfo ci{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  ci.bindingCount = 1;
  ci.pBindings = &b;
  VkDescriptorSetLayout layout = nullptr;
  ASSERT_EQ(vkCreateDescriptorSetLayout(vk_ctx()->device, &ci, nullptr, &layout), VK_SUCCESS);
  for (int round = 0; round < 30; round++) {
    u64 f[3];
    for (u64 &v : f) v = reserve();
    std::vector<std::thread> t;
    for (int i = 0; i < 3; i++)
      t.emplace_back([&, i] {
        VkExec e{};
        e.fence = f[i];
        for (int k = 0; k < 4; k++) {
          VkBuffer buf;
          u64 off;
          u8 *p = static_cast<u8 *>(scratch(&e, 1u << (12 + k), &buf, &off));
          if (p) p[0] = (u8)k;
          alloc_set(&e, layout);
          note_written(&e, 0x100000 * (u64)(i + 1), 64);
        }
      });
    for (std::thread &x : t) x.join();
    // The command buffers complete while the next round records.
    vk_sync_submit(nullptr, 0);
  }
  complete(last_);
  EXPECT_GE(spare_chunks(), 3);
  EXPECT_LE(spare_chunks(), RES_SPARE_CHUNKS);
  EXPECT_GE(spare_pools(), 3);
  EXPECT_LE(spare_pools(), RES_SPARE_POOLS);
  vkDestroyDescriptorSetLayout(vk_ctx()->device, layout, nullptr);
}

}  // namespace
