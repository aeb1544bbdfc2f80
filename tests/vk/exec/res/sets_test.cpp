// Descriptor sets of a command buffer: pools of 256 sets added as they run out, reset and kept
// for later command buffers at completion.
#include "tests/vk/exec/res/res_world.h"

namespace {

class Sets : public ResWorld {
 protected:
  void SetUp() override {
    ResWorld::SetUp();
    VkDescriptorSetLayoutBinding b{};
    b.binding = 0;
    b.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    b.descriptorCount = 1;
    b.stageFlags = VK_SHADER_STAGE_ALL;
    VkDescriptorSetLayoutCreateInfo ci{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    ci.bindingCount = 1;
    ci.pBindings = &b;
    ASSERT_EQ(vkCreateDescriptorSetLayout(vk_ctx()->device, &ci, nullptr, &layout), VK_SUCCESS);
  }
  void TearDown() override {
    ResWorld::TearDown();
    vkDestroyDescriptorSetLayout(vk_ctx()->device, layout, nullptr);
  }
  VkDescriptorSetLayout layout = nullptr;
};

TEST_F(Sets, PastTheFirstPoolASecondIsAddedAndBothAreKept) {
  std::vector<VkDescriptorSet> sets;
  for (int i = 0; i < 300; i++) {
    VkDescriptorSet s = alloc_set(ex.get(), layout);
    ASSERT_NE(s, nullptr) << i;
    sets.push_back(s);
  }
  EXPECT_EQ(cb_res_of(ex.get())->npools, 2);
  // Every set can be written: each is a real set of its pool.
  VkDescriptorBufferInfo bi{};
  VkBuffer b;
  u64 off;
  ASSERT_TRUE(scratch(ex.get(), 256, &b, &off));
  bi = {b, off, 256};
  std::vector<VkWriteDescriptorSet> w(sets.size(), VkWriteDescriptorSet{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET});
  for (size_t i = 0; i < sets.size(); i++) {
    w[i].dstSet = sets[i];
    w[i].descriptorCount = 1;
    w[i].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    w[i].pBufferInfo = &bi;
  }
  vkUpdateDescriptorSets(vk_ctx()->device, (u32)w.size(), w.data(), 0, nullptr);
  EXPECT_EQ(spare_pools(), 0);
  complete(ex->fence);
  EXPECT_EQ(spare_pools(), 2);

  // The next command buffer takes a reset spare pool: all 256 sets fit in it again.
  VkExec next{};
  next.fence = reserve();
  for (int i = 0; i < 256; i++) ASSERT_NE(alloc_set(&next, layout), nullptr);
  EXPECT_EQ(cb_res_of(&next)->npools, 1);
  EXPECT_EQ(spare_pools(), 1);
}

}  // namespace
