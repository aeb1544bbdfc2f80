// The table of Vulkan command functions both recorder paths call.
#include <atomic>

#include "gfx/vk/rec/rec_int.h"

namespace {

// Entries are matched to RecVk's fields by position alone, so both lists must keep one order.
// Swapping vkCmdSetDepthTestEnable and vkCmdSetDepthWriteEnable would still compile, as their
// signatures agree, and would set the wrong state.
const RecVk kLoader = {
    vkCmdBeginQuery,
    vkCmdBeginRendering,
    vkCmdBindDescriptorSets,
    vkCmdBindIndexBuffer,
    vkCmdBindPipeline,
    vkCmdBindVertexBuffers2,
    vkCmdBlitImage,
    vkCmdClearAttachments,
    vkCmdClearColorImage,
    vkCmdClearDepthStencilImage,
    vkCmdCopyBuffer,
    vkCmdCopyBufferToImage,
    vkCmdCopyImage,
    vkCmdCopyImageToBuffer,
    vkCmdDispatch,
    vkCmdDispatchIndirect,
    vkCmdDraw,
    vkCmdDrawIndexed,
    vkCmdDrawIndexedIndirect,
    vkCmdDrawIndexedIndirectCount,
    vkCmdDrawIndirect,
    vkCmdDrawIndirectCount,
    vkCmdEndQuery,
    vkCmdEndRendering,
    vkCmdFillBuffer,
    vkCmdPipelineBarrier2,
    vkCmdPushConstants,
    vkCmdResetQueryPool,
    vkCmdResolveImage,
    vkCmdSetBlendConstants,
    vkCmdSetCullMode,
    vkCmdSetDepthBias,
    vkCmdSetDepthBiasEnable,
    vkCmdSetDepthCompareOp,
    vkCmdSetDepthTestEnable,
    vkCmdSetDepthWriteEnable,
    vkCmdSetFrontFace,
    vkCmdSetPrimitiveRestartEnable,
    vkCmdSetPrimitiveTopology,
    vkCmdSetRasterizerDiscardEnable,
    vkCmdSetScissorWithCount,
    vkCmdSetStencilCompareMask,
    vkCmdSetStencilOp,
    vkCmdSetStencilReference,
    vkCmdSetStencilTestEnable,
    vkCmdSetStencilWriteMask,
    vkCmdSetViewportWithCount,
    vkCmdWriteTimestamp,
    vkCmdWriteTimestamp2,
};

}  // namespace

std::atomic<const RecVk *> rec_vk{&kLoader};

// Gives the built-in table even while rec_vk_set has another one installed.
const RecVk *rec_vk_loader(void) { return &kLoader; }

// Installs t, or the built-in table for null, and returns the table it replaced. Only the pointer
// is kept, so t must outlive its use; a call already running through the old table is not waited
// for.
const RecVk *rec_vk_set(const RecVk *t) {
  return rec_vk.exchange(t ? t : &kLoader, std::memory_order_acq_rel);
}
