// The memory resolver reports its resolves to a capture through the hook the replay fills.
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/exec/draw/draw_int.h"
#include "gfx/vk/mem/pool/vk_pool.h"
#include "tests/vk/exec/reuse/reuse_rig.h"

namespace {

TEST_F(ReuseRig, AnUnresolvedRangeDuringACaptureLeavesTheDrawUncached) {
  const VkHooks saved = vk_hooks;
  vk_exec_install();
  EXPECT_EQ(vk_hooks.ru_note_mem, &ru_note_mem);
  VkMemSpan sp;
  // Outside a capture a failed resolve is nobody's business.
  EXPECT_EQ(vk_mem_resolve(0x7ff000000ull, 16, &sp), 0);
  submission();
  ASSERT_EQ(draw(3, [] {
    VkMemSpan s;
    vk_mem_resolve(0x7ff000000ull, 16, &s);
  }), 0);
  vk_hooks = saved;
  EXPECT_EQ(ru_rs.bad[RU_BAD_TOO_MANY], 1u);
  EXPECT_EQ(ru_rs.stored, 0u);
}

}  // namespace

namespace {

u8 heap[256];
void *heap_scratch(VkExec *, u64, VkBuffer *buf, u64 *off) {
  *buf = reinterpret_cast<VkBuffer>(0x5C7);
  *off = 0;
  return heap;
}
VKAPI_ATTR void VKAPI_CALL no_index(VkCommandBuffer, VkBuffer, VkDeviceSize, VkIndexType) {}

// Index data the draw path writes into scratch memory lives only as long as the command buffer.
TEST_F(ReuseRig, IndexDataInScratchMemoryLeavesTheDrawUncached) {
  const DrawSeams saved = draw_seams;
  draw_seams.scratch = heap_scratch;
  table.BindIndexBuffer = no_index;
  x_cur = &ex;  // the notes reach the rig's state through it
  submission();
  ASSERT_EQ(draw(3, [] {
    const u16 idx[6] = {0, 1, 2, 2, 1, 3};
    bind_index(x_cur, idx, sizeof idx, VK_INDEX_TYPE_UINT16);
  }), 0);
  x_cur = nullptr;
  draw_seams = saved;
  EXPECT_EQ(ru_rs.bad[RU_BAD_SCRATCH_INDEX], 1u);
  EXPECT_EQ(ru_rs.stored, 0u);
  EXPECT_EQ(heap[2], 1u) << "the indices were written";
}

}  // namespace
