// The recorder forms: each makes its command directly when the recorder does not own the command
// buffer, and otherwise writes one packet that the recorder thread turns into the same call. All
// of them are rec_write over a description of rec_ops.h.
#include <atomic>

#include "gfx/vk/rec/rec_int.h"
#include "gfx/vk/rec/rec_ops.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/rec/vk_rec_diff.h"

namespace {

// Op supplies the record type, the packet code and the steps; one Op::fill serves three passes,
// told apart by its second argument: RecSize counts array bytes, RecCopy writes the packet,
// RecDirect prepares an immediate call. On an owned buffer this must run on the ring's single
// producer thread.
template <class Op, class... A>
inline void rec_write(VkCommandBuffer cb, A... a) {
  using Rec = typename Op::Rec;
  // Guard notes see every command, whichever path makes it.
  Op::guard(cb, a...);
  if (rec_owned(cb)) {
    if (!Op::chained(a...)) {
      // A trial fill into a throwaway record: the packet must be reserved at its full size before
      // anything can be written to it, and size.n is known only after the arrays have been walked.
      Rec scratch;
      RecSize size;
      Op::fill(scratch, size, a...);
      // Arrays start on an 8-byte boundary behind the record. A 20-byte record with 16 bytes of
      // arrays has rec_bytes 24 and asks for 40 bytes, the copies starting at offset 24; with no
      // arrays it asks for just 20.
      constexpr u64 rec_bytes = (sizeof(Rec) + 7) & ~7ull;
      u8 *p = (u8 *)rec_put(Op::op, (size.n ? rec_bytes : sizeof(Rec)) + size.n);
      // Array pointers in the record then lead into this same packet, which is why rec_win_build
      // turns such pointers into offsets and rec_win_emit adds the new payload address to them.
      RecCopy copy{p + rec_bytes};
      Rec &r = *(Rec *)p;
      // Must take the same arguments as the counting pass: copying more than was counted would run
      // past the reserved packet.
      Op::fill(r, copy, a...);
      // Has to come before rec_pub, while the recorder thread cannot yet be reading the packet.
      if (rec_diff_on > 0) Op::loose(r, (const u64 *)p, a...);
      // From here the recorder thread may make the packet at any moment, so neither r nor p may be
      // touched again.
      rec_pub();
      return;
    }
    // A structure chain may hold pointers to anything: make the call ourselves once the recorder
    // has caught up.
    rec_fallback();
  }
  // Reached for a buffer the recorder does not own, or after rec_fallback has drained the ring.
  // The drain keeps this call behind every earlier packet and keeps two threads from recording
  // into one command buffer at once, which Vulkan forbids.
  Rec r;
  RecDirect direct;
  Op::fill(r, direct, a...);
  // Acquire pairs with the exchange in rec_vk_set, so a newly installed table is seen with its
  // contents filled in.
  Op::call(*rec_vk.load(std::memory_order_acquire), cb, r);
}

}  // namespace

// Queries are not a kind rec_win_build accepts: one inside a draw capture makes the draw not
// reusable.
void rc_vkCmdBeginQuery(VkCommandBuffer cb, VkQueryPool pool, u32 query, VkQueryControlFlags flags) {
  rec_write<Op_BeginQuery>(cb, pool, query, flags);
}
void rc_vkCmdBeginRendering(VkCommandBuffer cb, const VkRenderingInfo *info) {
  rec_write<Op_BeginRendering>(cb, info);
}
// rec_win_build accepts this packet but leaves it out of the window, since the caller binds the
// draw's sets again on every hit.
void rc_vkCmdBindDescriptorSets(VkCommandBuffer cb, VkPipelineBindPoint bp, VkPipelineLayout layout, u32 first,
                                u32 n, const VkDescriptorSet *sets, u32 nd, const u32 *dynamic_offsets) {
  rec_write<Op_BindDescriptorSets>(cb, bp, layout, first, n, sets, nd, dynamic_offsets);
}
void rc_vkCmdBindIndexBuffer(VkCommandBuffer cb, VkBuffer buffer, VkDeviceSize offset, VkIndexType type) {
  rec_write<Op_BindIndexBuffer>(cb, buffer, offset, type);
}
// rec_win_emit reads the bind point from payload word 0 and the pipeline from word 1 to repeat the
// guard's note, so the record of Op_BindPipeline must keep that layout.
void rc_vkCmdBindPipeline(VkCommandBuffer cb, VkPipelineBindPoint bp, VkPipeline pipeline) {
  rec_write<Op_BindPipeline>(cb, bp, pipeline);
}
void rc_vkCmdBindVertexBuffers2(VkCommandBuffer cb, u32 first, u32 n, const VkBuffer *buffers,
                                const VkDeviceSize *offsets, const VkDeviceSize *sizes, const VkDeviceSize *strides) {
  rec_write<Op_BindVertexBuffers2>(cb, first, n, buffers, offsets, sizes, strides);
}
// The blit, clear and copy forms from here to rc_vkCmdCopyImageToBuffer have codes 7 to 14, none
// of them accepted in a window. When one is the first packet refused, its code becomes the reason:
// 11 for a buffer copy.
void rc_vkCmdBlitImage(VkCommandBuffer cb, VkImage src, VkImageLayout src_layout, VkImage dst,
                       VkImageLayout dst_layout, u32 n, const VkImageBlit *regions, VkFilter filter) {
  rec_write<Op_BlitImage>(cb, src, src_layout, dst, dst_layout, n, regions, filter);
}
void rc_vkCmdClearAttachments(VkCommandBuffer cb, u32 na, const VkClearAttachment *attachments, u32 nr,
                              const VkClearRect *rects) {
  rec_write<Op_ClearAttachments>(cb, na, attachments, nr, rects);
}
void rc_vkCmdClearColorImage(VkCommandBuffer cb, VkImage image, VkImageLayout layout, const VkClearColorValue *color,
                             u32 n, const VkImageSubresourceRange *ranges) {
  rec_write<Op_ClearColorImage>(cb, image, layout, color, n, ranges);
}
void rc_vkCmdClearDepthStencilImage(VkCommandBuffer cb, VkImage image, VkImageLayout layout,
                                    const VkClearDepthStencilValue *value, u32 n,
                                    const VkImageSubresourceRange *ranges) {
  rec_write<Op_ClearDepthStencilImage>(cb, image, layout, value, n, ranges);
}
void rc_vkCmdCopyBuffer(VkCommandBuffer cb, VkBuffer src, VkBuffer dst, u32 n, const VkBufferCopy *regions) {
  rec_write<Op_CopyBuffer>(cb, src, dst, n, regions);
}
void rc_vkCmdCopyBufferToImage(VkCommandBuffer cb, VkBuffer src, VkImage dst, VkImageLayout layout, u32 n,
                               const VkBufferImageCopy *regions) {
  rec_write<Op_CopyBufferToImage>(cb, src, dst, layout, n, regions);
}
void rc_vkCmdCopyImage(VkCommandBuffer cb, VkImage src, VkImageLayout src_layout, VkImage dst,
                       VkImageLayout dst_layout, u32 n, const VkImageCopy *regions) {
  rec_write<Op_CopyImage>(cb, src, src_layout, dst, dst_layout, n, regions);
}
void rc_vkCmdCopyImageToBuffer(VkCommandBuffer cb, VkImage src, VkImageLayout layout, VkBuffer dst, u32 n,
                               const VkBufferImageCopy *regions) {
  rec_write<Op_CopyImageToBuffer>(cb, src, layout, dst, n, regions);
}
// Dispatches and indirect draws share the code range 15 to 22 with the two direct draws;
// rec_win_build refuses all but those two with CAP_SHAPE.
void rc_vkCmdDispatch(VkCommandBuffer cb, u32 x, u32 y, u32 z) { rec_write<Op_Dispatch>(cb, x, y, z); }
void rc_vkCmdDispatchIndirect(VkCommandBuffer cb, VkBuffer buffer, VkDeviceSize offset) {
  rec_write<Op_DispatchIndirect>(cb, buffer, offset);
}
// A captured window has to end in this packet or in the indexed draw; one whose last kept packet
// is state is refused.
void rc_vkCmdDraw(VkCommandBuffer cb, u32 n, u32 instances, u32 first, u32 first_instance) {
  rec_write<Op_Draw>(cb, n, instances, first, first_instance);
}
void rc_vkCmdDrawIndexed(VkCommandBuffer cb, u32 n, u32 instances, u32 first, i32 vertex_offset,
                         u32 first_instance) {
  rec_write<Op_DrawIndexed>(cb, n, instances, first, vertex_offset, first_instance);
}
void rc_vkCmdDrawIndexedIndirect(VkCommandBuffer cb, VkBuffer buffer, VkDeviceSize offset, u32 n, u32 stride) {
  rec_write<Op_DrawIndexedIndirect>(cb, buffer, offset, n, stride);
}
void rc_vkCmdDrawIndexedIndirectCount(VkCommandBuffer cb, VkBuffer buffer, VkDeviceSize offset, VkBuffer count_buffer,
                                      VkDeviceSize count_offset, u32 max_draws, u32 stride) {
  rec_write<Op_DrawIndexedIndirectCount>(cb, buffer, offset, count_buffer, count_offset, max_draws, stride);
}
void rc_vkCmdDrawIndirect(VkCommandBuffer cb, VkBuffer buffer, VkDeviceSize offset, u32 n, u32 stride) {
  rec_write<Op_DrawIndirect>(cb, buffer, offset, n, stride);
}
void rc_vkCmdDrawIndirectCount(VkCommandBuffer cb, VkBuffer buffer, VkDeviceSize offset, VkBuffer count_buffer,
                               VkDeviceSize count_offset, u32 max_draws, u32 stride) {
  rec_write<Op_DrawIndirectCount>(cb, buffer, offset, count_buffer, count_offset, max_draws, stride);
}
void rc_vkCmdEndQuery(VkCommandBuffer cb, VkQueryPool pool, u32 query) { rec_write<Op_EndQuery>(cb, pool, query); }
void rc_vkCmdEndRendering(VkCommandBuffer cb) { rec_write<Op_EndRendering>(cb); }
void rc_vkCmdFillBuffer(VkCommandBuffer cb, VkBuffer buffer, VkDeviceSize offset, VkDeviceSize size, u32 data) {
  rec_write<Op_FillBuffer>(cb, buffer, offset, size, data);
}
void rc_vkCmdPipelineBarrier2(VkCommandBuffer cb, const VkDependencyInfo *dep) {
  rec_write<Op_PipelineBarrier2>(cb, dep);
}
// Push constants are not tracked by the slots, so a capture holding this packet is refused with
// code 27.
void rc_vkCmdPushConstants(VkCommandBuffer cb, VkPipelineLayout layout, VkShaderStageFlags stages, u32 offset,
                           u32 size, const void *values) {
  rec_write<Op_PushConstants>(cb, layout, stages, offset, size, values);
}
void rc_vkCmdResetQueryPool(VkCommandBuffer cb, VkQueryPool pool, u32 first, u32 n) {
  rec_write<Op_ResetQueryPool>(cb, pool, first, n);
}
void rc_vkCmdResolveImage(VkCommandBuffer cb, VkImage src, VkImageLayout src_layout, VkImage dst,
                          VkImageLayout dst_layout, u32 n, const VkImageResolve *regions) {
  rec_write<Op_ResolveImage>(cb, src, src_layout, dst, dst_layout, n, regions);
}
// The array parameter is really a pointer, so the length 4 is lost on the way into rec_write and
// has to be known by Op_SetBlendConstants. Code 30 opens the run of dynamic states, up to 47 for
// the viewports, that a window accepts as a range; a new state placed outside it needs its own
// case in kind_ok.
void rc_vkCmdSetBlendConstants(VkCommandBuffer cb, const float constants[4]) {
  rec_write<Op_SetBlendConstants>(cb, constants);
}
void rc_vkCmdSetCullMode(VkCommandBuffer cb, VkCullModeFlags mode) { rec_write<Op_SetCullMode>(cb, mode); }
// Three floats in Vulkan's order, constant, clamp, slope: the compiler would not notice two of
// them swapped.
void rc_vkCmdSetDepthBias(VkCommandBuffer cb, float constant, float clamp, float slope) {
  rec_write<Op_SetDepthBias>(cb, constant, clamp, slope);
}
void rc_vkCmdSetDepthBiasEnable(VkCommandBuffer cb, VkBool32 on) { rec_write<Op_SetDepthBiasEnable>(cb, on); }
void rc_vkCmdSetDepthCompareOp(VkCommandBuffer cb, VkCompareOp op) { rec_write<Op_SetDepthCompareOp>(cb, op); }
void rc_vkCmdSetDepthTestEnable(VkCommandBuffer cb, VkBool32 on) { rec_write<Op_SetDepthTestEnable>(cb, on); }
void rc_vkCmdSetDepthWriteEnable(VkCommandBuffer cb, VkBool32 on) { rec_write<Op_SetDepthWriteEnable>(cb, on); }
void rc_vkCmdSetFrontFace(VkCommandBuffer cb, VkFrontFace face) { rec_write<Op_SetFrontFace>(cb, face); }
void rc_vkCmdSetPrimitiveRestartEnable(VkCommandBuffer cb, VkBool32 on) {
  rec_write<Op_SetPrimitiveRestartEnable>(cb, on);
}
void rc_vkCmdSetPrimitiveTopology(VkCommandBuffer cb, VkPrimitiveTopology topology) {
  rec_write<Op_SetPrimitiveTopology>(cb, topology);
}
void rc_vkCmdSetRasterizerDiscardEnable(VkCommandBuffer cb, VkBool32 on) {
  rec_write<Op_SetRasterizerDiscardEnable>(cb, on);
}
void rc_vkCmdSetScissorWithCount(VkCommandBuffer cb, u32 n, const VkRect2D *rects) {
  rec_write<Op_SetScissorWithCount>(cb, n, rects);
}
void rc_vkCmdSetStencilCompareMask(VkCommandBuffer cb, VkStencilFaceFlags faces, u32 mask) {
  rec_write<Op_SetStencilCompareMask>(cb, faces, mask);
}
// Pass comes before depth_fail, as in vkCmdSetStencilOp; the three operations share one type, so a
// wrong order compiles.
void rc_vkCmdSetStencilOp(VkCommandBuffer cb, VkStencilFaceFlags faces, VkStencilOp fail, VkStencilOp pass,
                          VkStencilOp depth_fail, VkCompareOp compare) {
  rec_write<Op_SetStencilOp>(cb, faces, fail, pass, depth_fail, compare);
}
void rc_vkCmdSetStencilReference(VkCommandBuffer cb, VkStencilFaceFlags faces, u32 reference) {
  rec_write<Op_SetStencilReference>(cb, faces, reference);
}
void rc_vkCmdSetStencilTestEnable(VkCommandBuffer cb, VkBool32 on) { rec_write<Op_SetStencilTestEnable>(cb, on); }
void rc_vkCmdSetStencilWriteMask(VkCommandBuffer cb, VkStencilFaceFlags faces, u32 mask) {
  rec_write<Op_SetStencilWriteMask>(cb, faces, mask);
}
void rc_vkCmdSetViewportWithCount(VkCommandBuffer cb, u32 n, const VkViewport *viewports) {
  rec_write<Op_SetViewportWithCount>(cb, n, viewports);
}
// Both timestamp forms lie just past the dynamic states, at 48 and 49, and so are refused in a
// window.
void rc_vkCmdWriteTimestamp(VkCommandBuffer cb, VkPipelineStageFlagBits stage, VkQueryPool pool, u32 query) {
  rec_write<Op_WriteTimestamp>(cb, stage, pool, query);
}
void rc_vkCmdWriteTimestamp2(VkCommandBuffer cb, VkPipelineStageFlags2 stages, VkQueryPool pool, u32 query) {
  rec_write<Op_WriteTimestamp2>(cb, stages, pool, query);
}

// Vulkan's own call takes no size, because only the template knows the layout of data. The caller
// must give the byte count here so the packet can hold a copy. As with the forms below, fn travels
// among the arguments because kLoader has no entry for the command.
void rec_push_tpl(PFN_vkCmdPushDescriptorSetWithTemplateKHR fn, VkCommandBuffer cb,
                  VkDescriptorUpdateTemplate tpl, VkPipelineLayout layout, u32 set, const void *data, u64 size) {
  rec_write<Op_PushTpl>(cb, fn, tpl, layout, set, data, size);
}
void rec_push(PFN_vkCmdPushDescriptorSetKHR fn, VkCommandBuffer cb, VkPipelineBindPoint bp, VkPipelineLayout layout,
              u32 set, u32 n, const VkWriteDescriptorSet *writes) {
  rec_write<Op_Push>(cb, fn, bp, layout, set, n, writes);
}
void rec_vertex_input(PFN_vkCmdSetVertexInputEXT fn, VkCommandBuffer cb, u32 nb,
                      const VkVertexInputBindingDescription2EXT *bindings, u32 na,
                      const VkVertexInputAttributeDescription2EXT *attributes) {
  rec_write<Op_VertexInput>(cb, fn, nb, bindings, na, attributes);
}
// One packet kind serves two commands, so fn is part of what the packet means: equal values with
// different fn set different states.
void rec_bool(PFN_vkCmdSetDepthClampEnableEXT fn, VkCommandBuffer cb, VkBool32 value) {
  rec_write<Op_Bool>(cb, fn, value);
}
void rec_polygon_mode(PFN_vkCmdSetPolygonModeEXT fn, VkCommandBuffer cb, VkPolygonMode mode) {
  rec_write<Op_PolygonMode>(cb, fn, mode);
}
// Code 55 lies outside the range of the other draws, so rec_win_build names it separately to
// refuse it with CAP_SHAPE.
void rec_draw_mesh(PFN_vkCmdDrawMeshTasksEXT fn, VkCommandBuffer cb, u32 x, u32 y, u32 z) {
  rec_write<Op_DrawMesh>(cb, fn, x, y, z);
}
// The blend enable, blend equation and write mask forms are accepted in a window by name, as their
// codes 56 to 58 are outside the dynamic state range. The n values apply to the attachments from
// first on.
void rec_blend_enable(PFN_vkCmdSetColorBlendEnableEXT fn, VkCommandBuffer cb, u32 first, u32 n, const VkBool32 *v) {
  rec_write<Op_BlendEnable>(cb, fn, first, n, v);
}
void rec_blend_equation(PFN_vkCmdSetColorBlendEquationEXT fn, VkCommandBuffer cb, u32 first, u32 n,
                        const VkColorBlendEquationEXT *v) {
  rec_write<Op_BlendEquation>(cb, fn, first, n, v);
}
void rec_write_mask(PFN_vkCmdSetColorWriteMaskEXT fn, VkCommandBuffer cb, u32 first, u32 n,
                    const VkColorComponentFlags *v) {
  rec_write<Op_WriteMask>(cb, fn, first, n, v);
}
// As a packet the marker keeps its place among the commands around it, which is what gives its
// value meaning when read back.
void rec_marker(PFN_vkCmdWriteBufferMarkerAMD fn, VkCommandBuffer cb, VkPipelineStageFlagBits stage, VkBuffer buffer,
                VkDeviceSize offset, u32 value) {
  rec_write<Op_Marker>(cb, fn, stage, buffer, offset, value);
}
// Vulkan treats marker as an opaque value and hands the same pointer back with the queue's
// checkpoint data, so what matters is the address and not what lies behind it.
void rec_checkpoint(PFN_vkCmdSetCheckpointNV fn, VkCommandBuffer cb, const void *marker) {
  rec_write<Op_Checkpoint>(cb, fn, marker);
}
