// The command buffer lent to code outside the game's streams when no recording is on the thread:
// what is recorded into it reaches the GPU with the upload batch, and the transfer buffer handed
// out with it lives exactly as long as that batch.
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/exec/vk_exec.h"
#include "tests/vk/mem/upload/upload_world.h"

class InlineLend : public UploadWorld {
 protected:
  // The program's lending.
  void hooks() override {
    UploadWorld::hooks();
    vk_exec_pass_install();
  }
};

namespace {

constexpr u64 kBytes = 4096;
constexpr u32 kWord = 0xC0FFEE11u;

void transfer_barrier(VkCommandBuffer cb, VkPipelineStageFlags dst_stage, VkAccessFlags dst_access) {
  VkMemoryBarrier mb{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
  mb.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  mb.dstAccessMask = dst_access;
  vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, dst_stage, 0, 1, &mb, 0, nullptr, 0, nullptr);
}

// Fills a lent transfer buffer on the GPU and copies it to out; the buffer it got, or null.
VkBuffer record_lent_copy(const HostBuf &out) NO_THREAD_SAFETY_ANALYSIS {
  int reopen = 7;
  VkCommandBuffer cb = vk_hooks.exec_inline_begin(&reopen);
  EXPECT_NE(cb, VK_NULL_HANDLE);
  EXPECT_EQ(reopen, 0) << "no render pass is open in the upload batch";
  VkBuffer tmp = vk_hooks.exec_inline_buffer(kBytes);
  if (tmp) {
    vkCmdFillBuffer(cb, tmp, 0, kBytes, kWord);
    transfer_barrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT);
    VkBufferCopy region{0, 0, kBytes};
    vkCmdCopyBuffer(cb, tmp, out.buf, 1, &region);
    transfer_barrier(cb, VK_PIPELINE_STAGE_HOST_BIT, VK_ACCESS_HOST_READ_BIT);
  }
  vk_hooks.exec_inline_end(reopen);
  return tmp;
}

}  // namespace

TEST_F(InlineLend, TheCopyReachesTheGpuAndItsBufferOutlivesTheBatch) {
  HostBuf out = host_buffer(kBytes);
  const int dead_before = dead_pending();
  close_gate();
  ASSERT_NE(record_lent_copy(out), VK_NULL_HANDLE);
  EXPECT_EQ(dead_pending(), dead_before + 1) << "the transfer buffer is queued behind its batch";
  vk_upload_flush(0);  // sent, held on the GPU by the gate
  vk_mem_collect();
  EXPECT_EQ(dead_pending(), dead_before + 1) << "the buffer went while the GPU could still use it";
  open_gate();
  vk_upload_flush(1);
  EXPECT_EQ(dead_pending(), dead_before);
  read_back(out);
  const u32 *w = (const u32 *)out.map;
  int wrong = 0;
  for (u64 i = 0; i < kBytes / 4; i++) wrong += w[i] != kWord;
  EXPECT_EQ(wrong, 0);
  free_buffer(out);
}

TEST_F(InlineLend, NoTransferBufferOutsideALentCommandBuffer) {
  const int dead_before = dead_pending();
  EXPECT_EQ(vk_hooks.exec_inline_buffer(kBytes), VK_NULL_HANDLE)
      << "nothing would keep a buffer made outside a batch alive until its use";
  EXPECT_EQ(dead_pending(), dead_before);
}
