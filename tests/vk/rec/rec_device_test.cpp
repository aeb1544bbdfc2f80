// On the software driver: a part recorded by the recorder thread through the loader's functions
// does on the GPU what the same commands made directly do.
#include <gtest/gtest.h>

#include <cstring>

#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/rec/rec_int.h"
#include "gfx/vk/rec/vk_rec.h"

namespace {

// Starts with null handles, so free_buffer can tell which of them make_buffer got as far as
// creating.
struct HostBuffer {
  VkBuffer buf = VK_NULL_HANDLE;
  VkDeviceMemory mem = VK_NULL_HANDLE;
  u32 *map = nullptr;
};

// Stops at the first failure and returns false; handles made until then stay in out for the caller
// to free.
bool make_buffer(VkCtx *c, u64 size, HostBuffer *out) {
  VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bi.size = size;
  // Both usages are needed because the test copies from the buffer into itself.
  bi.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  if (vkCreateBuffer(c->device, &bi, nullptr, &out->buf) != VK_SUCCESS) return false;
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(c->device, out->buf, &req);
  // Coherent memory lets the test clear and read the mapping without flushing or invalidating it.
  const VkMemoryPropertyFlags want = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  ai.allocationSize = req.size;
  // UINT32_MAX marks "none found"; the first type that the buffer allows and that has both
  // properties replaces it.
  ai.memoryTypeIndex = UINT32_MAX;
  for (u32 i = 0; i < c->mem_props.memoryTypeCount; i++)
    if ((req.memoryTypeBits & (1u << i)) && (c->mem_props.memoryTypes[i].propertyFlags & want) == want) {
      ai.memoryTypeIndex = i;
      break;
    }
  if (ai.memoryTypeIndex == UINT32_MAX) return false;
  if (vkAllocateMemory(c->device, &ai, nullptr, &out->mem) != VK_SUCCESS) return false;
  if (vkBindBufferMemory(c->device, out->buf, out->mem, 0) != VK_SUCCESS) return false;
  return vkMapMemory(c->device, out->mem, 0, size, 0, (void **)&out->map) == VK_SUCCESS;
}

// Freeing the memory also ends its mapping, so there is no separate unmap. The GPU must have
// finished with the buffer.
void free_buffer(VkCtx *c, HostBuffer &b) {
  if (b.mem) vkFreeMemory(c->device, b.mem, nullptr);
  if (b.buf) vkDestroyBuffer(c->device, b.buf, nullptr);
}

// Fills, a barrier, a copy and a second fill over it; the words the GPU leaves.
std::vector<u32> run_part(VkCtx *c, VkCommandPool pool, HostBuffer &b, bool through_recorder) {
  // Clears the previous run's words, so the second run cannot pass on results the first one left.
  memset(b.map, 0, 1024);
  VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  ai.commandPool = pool;
  ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  ai.commandBufferCount = 1;
  VkCommandBuffer cb;
  EXPECT_EQ(vkAllocateCommandBuffers(c->device, &ai, &cb), VK_SUCCESS);
  VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  EXPECT_EQ(vkBeginCommandBuffer(cb, &bi), VK_SUCCESS);
  // The begin and end of the command buffer are direct calls in both modes; the recorder owns it
  // only between rec_begin and rec_end.
  if (through_recorder) {
    rec_begin(cb);
    EXPECT_TRUE(rec_owned(cb));
  }
  rc_vkCmdFillBuffer(cb, b.buf, 0, 512, 0xA1A2A3A4u);
  VkMemoryBarrier2 mb{VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
  mb.srcStageMask = mb.dstStageMask = VK_PIPELINE_STAGE_2_TRANSFER_BIT;
  mb.srcAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
  // Write access is included because the second fill overwrites what the copy wrote.
  mb.dstAccessMask = VK_ACCESS_2_TRANSFER_READ_BIT | VK_ACCESS_2_TRANSFER_WRITE_BIT;
  VkDependencyInfo dep{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  dep.memoryBarrierCount = 1;
  dep.pMemoryBarriers = &mb;
  rc_vkCmdPipelineBarrier2(cb, &dep);
  {
    // The regions live only for the call: the recorder must use its own copy.
    VkBufferCopy regions[2] = {{0, 512, 128}, {128, 768, 64}};
    // In words, 0-31 go to 128-159 and 32-47 go to 192-207. The ranges read and written do not
    // overlap.
    rc_vkCmdCopyBuffer(cb, b.buf, b.buf, 2, regions);
    memset(regions, 0xFF, sizeof regions);
  }
  rc_vkCmdPipelineBarrier2(cb, &dep);
  // Covers words 128-143, so 144-159 still show the first copy.
  rc_vkCmdFillBuffer(cb, b.buf, 512, 64, 0x0B0B0B0Bu);
  if (through_recorder) rec_end();
  EXPECT_EQ(vkEndCommandBuffer(cb), VK_SUCCESS);
  VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  si.commandBufferCount = 1;
  si.pCommandBuffers = &cb;
  EXPECT_EQ(vkQueueSubmit(c->gfx_queue, 1, &si, VK_NULL_HANDLE), VK_SUCCESS);
  // The mapping may be read and the command buffer freed only after the queue is idle.
  EXPECT_EQ(vkQueueWaitIdle(c->gfx_queue), VK_SUCCESS);
  vkFreeCommandBuffers(c->device, pool, 1, &cb);
  return std::vector<u32>(b.map, b.map + 256);
}

TEST(RecDevice, RecordedPartDoesWhatDirectCallsDo) {
  rec_test_rearm();
  rec_vk_set(nullptr);
  ASSERT_EQ(vk_init(), 1);
  VkCtx *c = vk_ctx();
  VkCommandPoolCreateInfo pi{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  pi.queueFamilyIndex = c->gfx_family;
  VkCommandPool pool;
  ASSERT_EQ(vkCreateCommandPool(c->device, &pi, nullptr, &pool), VK_SUCCESS);
  HostBuffer b;
  ASSERT_TRUE(make_buffer(c, 1024, &b));

  // The direct run is checked against known words first, so the comparison below has a proven
  // reference.
  std::vector<u32> direct = run_part(c, pool, b, false);
  EXPECT_EQ(direct[0], 0xA1A2A3A4u);
  EXPECT_EQ(direct[128], 0x0B0B0B0Bu);     // the second fill over the first copy
  EXPECT_EQ(direct[128 + 16], 0xA1A2A3A4u);  // the first copy past the second fill
  EXPECT_EQ(direct[192], 0xA1A2A3A4u);     // the second copy
  EXPECT_EQ(direct[208], 0u);
  std::vector<u32> recorded = run_part(c, pool, b, true);
  EXPECT_EQ(recorded, direct);
  // Two fills, two barriers and one copy. The direct run adds nothing to the count.
  EXPECT_EQ(rec_stat(RS_PACKETS), 5u);

  free_buffer(c, b);
  vkDestroyCommandPool(c->device, pool, nullptr);
  EXPECT_EQ(c->validation_errors.load(), 0);
  vk_shutdown();
  rec_test_rearm();
}

}  // namespace
