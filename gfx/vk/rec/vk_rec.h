// The command recorder: while it owns the command buffer of a part, every Vulkan command aimed
// at that buffer is written as a packet into a single-producer ring and made by the
// "vk recorder" thread, in order. The recorder forms below make the call directly otherwise.
#pragma once

#include <vulkan/vulkan.h>

#include "platform/plat_types.h"

// Op codes of the packets: 0 is the ring's pad, 1..60 the Vulkan commands.
enum RecOp {
  R_PAD = 0, R_BeginQuery, R_BeginRendering, R_BindDescriptorSets, R_BindIndexBuffer, R_BindPipeline,
  R_BindVertexBuffers2, R_BlitImage, R_ClearAttachments, R_ClearColorImage, R_ClearDepthStencilImage,
  R_CopyBuffer, R_CopyBufferToImage, R_CopyImage, R_CopyImageToBuffer, R_Dispatch, R_DispatchIndirect, R_Draw,
  R_DrawIndexed, R_DrawIndexedIndirect, R_DrawIndexedIndirectCount, R_DrawIndirect, R_DrawIndirectCount,
  R_EndQuery, R_EndRendering, R_FillBuffer, R_PipelineBarrier2, R_PushConstants, R_ResetQueryPool, R_ResolveImage,
  R_SetBlendConstants, R_SetCullMode, R_SetDepthBias, R_SetDepthBiasEnable, R_SetDepthCompareOp,
  R_SetDepthTestEnable, R_SetDepthWriteEnable, R_SetFrontFace, R_SetPrimitiveRestartEnable,
  R_SetPrimitiveTopology, R_SetRasterizerDiscardEnable, R_SetScissorWithCount, R_SetStencilCompareMask,
  R_SetStencilOp, R_SetStencilReference, R_SetStencilTestEnable, R_SetStencilWriteMask, R_SetViewportWithCount,
  R_WriteTimestamp, R_WriteTimestamp2, R_PushTpl, R_Push, R_VertexInput, R_Bool, R_PolygonMode, R_DrawMesh,
  R_BlendEnable, R_BlendEquation, R_WriteMask, R_Marker, R_Checkpoint,
  R_N_ = 61,
};

// After a part's buffer has begun (and the guard and timestamps are set up); takes ownership
// when the recorder is to record this part.
void rec_begin(VkCommandBuffer cb);
// Before the part's buffer is ended: every packet of the part has been made when it returns.
void rec_end(void);
// Reserves a packet of bytes payload bytes (zero-filled) for op; visible after rec_pub.
void *rec_put(u32 op, u64 bytes);
void rec_pub(void);
// Returns once the recorder has made every packet reserved so far.
void rec_drain(void);
// rec_drain for a command that cannot be packed; counted.
void rec_fallback(void);
int rec_owned(VkCommandBuffer cb);
u64 rec_put_pos(void);
u64 *rec_ring_word(u64 pos);
// Copies bytes behind a packet's record: the copy's address, *at advanced by bytes rounded up to
// 8; null for a null array or 0 bytes.
void *rec_tail_copy(u8 **at, const void *arr, u64 bytes);
const char *rec_op_name(u32 op);
void rec_stats_log(void);

// Recorder forms of the core commands: the arguments of the Vulkan command of the same name.
void rc_vkCmdBeginQuery(VkCommandBuffer cb, VkQueryPool pool, u32 query, VkQueryControlFlags flags);
void rc_vkCmdBeginRendering(VkCommandBuffer cb, const VkRenderingInfo *info);
void rc_vkCmdBindDescriptorSets(VkCommandBuffer cb, VkPipelineBindPoint bp, VkPipelineLayout layout, u32 first,
                                u32 n, const VkDescriptorSet *sets, u32 nd, const u32 *dynamic_offsets);
void rc_vkCmdBindIndexBuffer(VkCommandBuffer cb, VkBuffer buffer, VkDeviceSize offset, VkIndexType type);
void rc_vkCmdBindPipeline(VkCommandBuffer cb, VkPipelineBindPoint bp, VkPipeline pipeline);
void rc_vkCmdBindVertexBuffers2(VkCommandBuffer cb, u32 first, u32 n, const VkBuffer *buffers,
                                const VkDeviceSize *offsets, const VkDeviceSize *sizes, const VkDeviceSize *strides);
void rc_vkCmdBlitImage(VkCommandBuffer cb, VkImage src, VkImageLayout src_layout, VkImage dst,
                       VkImageLayout dst_layout, u32 n, const VkImageBlit *regions, VkFilter filter);
void rc_vkCmdClearAttachments(VkCommandBuffer cb, u32 na, const VkClearAttachment *attachments, u32 nr,
                              const VkClearRect *rects);
void rc_vkCmdClearColorImage(VkCommandBuffer cb, VkImage image, VkImageLayout layout, const VkClearColorValue *color,
                             u32 n, const VkImageSubresourceRange *ranges);
void rc_vkCmdClearDepthStencilImage(VkCommandBuffer cb, VkImage image, VkImageLayout layout,
                                    const VkClearDepthStencilValue *value, u32 n,
                                    const VkImageSubresourceRange *ranges);
void rc_vkCmdCopyBuffer(VkCommandBuffer cb, VkBuffer src, VkBuffer dst, u32 n, const VkBufferCopy *regions);
void rc_vkCmdCopyBufferToImage(VkCommandBuffer cb, VkBuffer src, VkImage dst, VkImageLayout layout, u32 n,
                               const VkBufferImageCopy *regions);
void rc_vkCmdCopyImage(VkCommandBuffer cb, VkImage src, VkImageLayout src_layout, VkImage dst,
                       VkImageLayout dst_layout, u32 n, const VkImageCopy *regions);
void rc_vkCmdCopyImageToBuffer(VkCommandBuffer cb, VkImage src, VkImageLayout layout, VkBuffer dst, u32 n,
                               const VkBufferImageCopy *regions);
void rc_vkCmdDispatch(VkCommandBuffer cb, u32 x, u32 y, u32 z);
void rc_vkCmdDispatchIndirect(VkCommandBuffer cb, VkBuffer buffer, VkDeviceSize offset);
void rc_vkCmdDraw(VkCommandBuffer cb, u32 n, u32 instances, u32 first, u32 first_instance);
void rc_vkCmdDrawIndexed(VkCommandBuffer cb, u32 n, u32 instances, u32 first, i32 vertex_offset,
                         u32 first_instance);
void rc_vkCmdDrawIndexedIndirect(VkCommandBuffer cb, VkBuffer buffer, VkDeviceSize offset, u32 n, u32 stride);
void rc_vkCmdDrawIndexedIndirectCount(VkCommandBuffer cb, VkBuffer buffer, VkDeviceSize offset, VkBuffer count_buffer,
                                      VkDeviceSize count_offset, u32 max_draws, u32 stride);
void rc_vkCmdDrawIndirect(VkCommandBuffer cb, VkBuffer buffer, VkDeviceSize offset, u32 n, u32 stride);
void rc_vkCmdDrawIndirectCount(VkCommandBuffer cb, VkBuffer buffer, VkDeviceSize offset, VkBuffer count_buffer,
                               VkDeviceSize count_offset, u32 max_draws, u32 stride);
void rc_vkCmdEndQuery(VkCommandBuffer cb, VkQueryPool pool, u32 query);
void rc_vkCmdEndRendering(VkCommandBuffer cb);
void rc_vkCmdFillBuffer(VkCommandBuffer cb, VkBuffer buffer, VkDeviceSize offset, VkDeviceSize size, u32 data);
void rc_vkCmdPipelineBarrier2(VkCommandBuffer cb, const VkDependencyInfo *dep);
// One global memory barrier through rc_vkCmdPipelineBarrier2.
void rc_memory_barrier(VkCommandBuffer cb, VkPipelineStageFlags2 src_stage, VkAccessFlags2 src_access,
                       VkPipelineStageFlags2 dst_stage, VkAccessFlags2 dst_access);
void rc_vkCmdPushConstants(VkCommandBuffer cb, VkPipelineLayout layout, VkShaderStageFlags stages, u32 offset,
                           u32 size, const void *values);
void rc_vkCmdResetQueryPool(VkCommandBuffer cb, VkQueryPool pool, u32 first, u32 n);
void rc_vkCmdResolveImage(VkCommandBuffer cb, VkImage src, VkImageLayout src_layout, VkImage dst,
                          VkImageLayout dst_layout, u32 n, const VkImageResolve *regions);
void rc_vkCmdSetBlendConstants(VkCommandBuffer cb, const float constants[4]);
void rc_vkCmdSetCullMode(VkCommandBuffer cb, VkCullModeFlags mode);
void rc_vkCmdSetDepthBias(VkCommandBuffer cb, float constant, float clamp, float slope);
void rc_vkCmdSetDepthBiasEnable(VkCommandBuffer cb, VkBool32 on);
void rc_vkCmdSetDepthCompareOp(VkCommandBuffer cb, VkCompareOp op);
void rc_vkCmdSetDepthTestEnable(VkCommandBuffer cb, VkBool32 on);
void rc_vkCmdSetDepthWriteEnable(VkCommandBuffer cb, VkBool32 on);
void rc_vkCmdSetFrontFace(VkCommandBuffer cb, VkFrontFace face);
void rc_vkCmdSetPrimitiveRestartEnable(VkCommandBuffer cb, VkBool32 on);
void rc_vkCmdSetPrimitiveTopology(VkCommandBuffer cb, VkPrimitiveTopology topology);
void rc_vkCmdSetRasterizerDiscardEnable(VkCommandBuffer cb, VkBool32 on);
void rc_vkCmdSetScissorWithCount(VkCommandBuffer cb, u32 n, const VkRect2D *rects);
void rc_vkCmdSetStencilCompareMask(VkCommandBuffer cb, VkStencilFaceFlags faces, u32 mask);
void rc_vkCmdSetStencilOp(VkCommandBuffer cb, VkStencilFaceFlags faces, VkStencilOp fail, VkStencilOp pass,
                          VkStencilOp depth_fail, VkCompareOp compare);
void rc_vkCmdSetStencilReference(VkCommandBuffer cb, VkStencilFaceFlags faces, u32 reference);
void rc_vkCmdSetStencilTestEnable(VkCommandBuffer cb, VkBool32 on);
void rc_vkCmdSetStencilWriteMask(VkCommandBuffer cb, VkStencilFaceFlags faces, u32 mask);
void rc_vkCmdSetViewportWithCount(VkCommandBuffer cb, u32 n, const VkViewport *viewports);
void rc_vkCmdWriteTimestamp(VkCommandBuffer cb, VkPipelineStageFlagBits stage, VkQueryPool pool, u32 query);
void rc_vkCmdWriteTimestamp2(VkCommandBuffer cb, VkPipelineStageFlags2 stages, VkQueryPool pool, u32 query);

// Recorder forms of the commands reached through a function pointer loaded at device set-up.
void rec_push_tpl(PFN_vkCmdPushDescriptorSetWithTemplateKHR fn, VkCommandBuffer cb,
                  VkDescriptorUpdateTemplate tpl, VkPipelineLayout layout, u32 set, const void *data, u64 size);
void rec_push(PFN_vkCmdPushDescriptorSetKHR fn, VkCommandBuffer cb, VkPipelineBindPoint bp, VkPipelineLayout layout,
              u32 set, u32 n, const VkWriteDescriptorSet *writes);
void rec_vertex_input(PFN_vkCmdSetVertexInputEXT fn, VkCommandBuffer cb, u32 nb,
                      const VkVertexInputBindingDescription2EXT *bindings, u32 na,
                      const VkVertexInputAttributeDescription2EXT *attributes);
// fn is vkCmdSetDepthClampEnableEXT or vkCmdSetAlphaToCoverageEnableEXT (same signature).
void rec_bool(PFN_vkCmdSetDepthClampEnableEXT fn, VkCommandBuffer cb, VkBool32 value);
void rec_polygon_mode(PFN_vkCmdSetPolygonModeEXT fn, VkCommandBuffer cb, VkPolygonMode mode);
void rec_draw_mesh(PFN_vkCmdDrawMeshTasksEXT fn, VkCommandBuffer cb, u32 x, u32 y, u32 z);
void rec_blend_enable(PFN_vkCmdSetColorBlendEnableEXT fn, VkCommandBuffer cb, u32 first, u32 n, const VkBool32 *v);
void rec_blend_equation(PFN_vkCmdSetColorBlendEquationEXT fn, VkCommandBuffer cb, u32 first, u32 n,
                        const VkColorBlendEquationEXT *v);
void rec_write_mask(PFN_vkCmdSetColorWriteMaskEXT fn, VkCommandBuffer cb, u32 first, u32 n,
                    const VkColorComponentFlags *v);
void rec_marker(PFN_vkCmdWriteBufferMarkerAMD fn, VkCommandBuffer cb, VkPipelineStageFlagBits stage, VkBuffer buffer,
                VkDeviceSize offset, u32 value);
void rec_checkpoint(PFN_vkCmdSetCheckpointNV fn, VkCommandBuffer cb, const void *marker);
