/*
 * Turns a seeded random generator into a stream of Vulkan commands, made either directly on the
 * logging fake or through the recorder's forms. For each command the stream loop picks an emitter
 * from the table; the emitter draws its arguments from the generator and makes exactly one call,
 * and the reference flag decides only which path that call takes. Two runs from the same seed
 * therefore match argument for argument, provided no draw depends on the flag. The generator is
 * the only state carried from one command to the next, so one extra draw on one path would shift
 * everything after it.
 */
#include "tests/vk/rec/rec_stream.h"

#include <tuple>

#include "gfx/vk/rec/vk_rec.h"
#include "tests/vk/rec/rec_fake.h"

// The member's single definition; it has static storage, so a pointer to it stays valid for the
// whole run.
const u64 RecGen::chain_target = 0x5EED;

namespace {

// The arguments are drawn into a tuple first (a braced list is evaluated left to right), so both
// paths get the same values in the same order.
#define CORE(name, ...)                                                          \
  do {                                                                           \
    auto args = std::tuple{__VA_ARGS__};                                         \
    if (ref)                                                                     \
      std::apply([&](auto... a) { fake_table.name(cb, a...); }, args);           \
    else                                                                         \
      std::apply([&](auto... a) { rc_vkCmd##name(cb, a...); }, args);           \
  } while (0)
// As CORE, but for commands outside the dispatch table: the recorder form takes the function to
// call as its first argument. EXT(rec_draw_mesh, fake_draw_mesh, x, y, z) becomes
// fake_draw_mesh(cb, x, y, z) or rec_draw_mesh(fake_draw_mesh, cb, x, y, z).
#define EXT(form, fn, ...)                                                       \
  do {                                                                           \
    auto args = std::tuple{__VA_ARGS__};                                         \
    if (ref)                                                                     \
      std::apply([&](auto... a) { fn(cb, a...); }, args);                        \
    else                                                                         \
      std::apply([&](auto... a) { form(fn, cb, a...); }, args);                  \
  } while (0)

// Makes a handle out of random bits. It names no real object, so both paths may pass it on but
// must not follow it.
template <class T>
T h(RecGen &g) {
  // The step through uintptr_t is needed because Vulkan handles are pointer types on 64-bit
  // targets.
  return (T)(uintptr_t)g.u();
}
// A random value of a Vulkan enumeration: any 31-bit value lies within its range.
template <class T>
T e(RecGen &g) {
  // The mask clears the top bit, so 0x80000001 becomes 1. The Vulkan headers end their
  // enumerations with a 0x7FFFFFFF member, which is what makes the whole 31-bit range
  // representable.
  return (T)(g.w() & 0x7FFFFFFF);
}

void BeginQuery(RecGen &g, VkCommandBuffer cb, bool ref) { CORE(BeginQuery, h<VkQueryPool>(g), g.w(), g.w()); }
// Hangs chains at three levels: on the info itself, on the first colour attachment and on the
// stencil attachment. A recorder that looked only at the top structure would miss the nested ones.
void BeginRendering(RecGen &g, VkCommandBuffer cb, bool ref) {
  VkRenderingInfo *i = g.arr<VkRenderingInfo>(1);
  i->pNext = g.chain();
  i->colorAttachmentCount = g.count(8);
  VkRenderingAttachmentInfo *c = g.arr_nonext<VkRenderingAttachmentInfo>(i->colorAttachmentCount);
  // The count is tested first, since c[0] exists only when there is a colour attachment. With a
  // count of 0 the chance is not drawn at all, which is harmless because both runs see the same
  // count.
  if (i->colorAttachmentCount && g.chance(3)) c[0].pNext = g.chain();
  i->pColorAttachments = c;
  // Depth and stencil are decided separately, so streams can hold both, either or neither, and
  // null pointers get exercised.
  i->pDepthAttachment = g.chance(50) ? g.arr_nonext<VkRenderingAttachmentInfo>(1) : nullptr;
  i->pStencilAttachment = g.chance(50) ? g.arr_nonext<VkRenderingAttachmentInfo>(1) : nullptr;
  // The info's member points to const, but the attachment came from the generator and is writable,
  // so casting the const away is valid.
  if (i->pStencilAttachment && g.chance(3)) const_cast<VkRenderingAttachmentInfo *>(i->pStencilAttachment)->pNext = g.chain();
  CORE(BeginRendering, i);
}
void BindDescriptorSets(RecGen &g, VkCommandBuffer cb, bool ref) {
  // Counts are drawn into locals because each is used twice, as an argument and as the length of
  // its array, and the two must agree.
  u32 n = g.count(8), nd = g.count(8);
  CORE(BindDescriptorSets, e<VkPipelineBindPoint>(g), h<VkPipelineLayout>(g), g.w(), n, g.arr<VkDescriptorSet>(n),
       nd, g.arr<u32>(nd));
}
void BindIndexBuffer(RecGen &g, VkCommandBuffer cb, bool ref) {
  CORE(BindIndexBuffer, h<VkBuffer>(g), g.u(), e<VkIndexType>(g));
}
void BindPipeline(RecGen &g, VkCommandBuffer cb, bool ref) {
  CORE(BindPipeline, e<VkPipelineBindPoint>(g), h<VkPipeline>(g));
}
void BindVertexBuffers2(RecGen &g, VkCommandBuffer cb, bool ref) {
  u32 n = g.count(16);
  // Sizes and strides are optional in this command, so each may be null on its own. They are drawn
  // before the tuple, ahead of the first binding and the two required arrays.
  VkDeviceSize *sz = g.chance(50) ? g.arr<VkDeviceSize>(n) : nullptr;
  VkDeviceSize *st = g.chance(50) ? g.arr<VkDeviceSize>(n) : nullptr;
  CORE(BindVertexBuffers2, g.w(), n, g.arr<VkBuffer>(n), g.arr<VkDeviceSize>(n), sz, st);
}
void BlitImage(RecGen &g, VkCommandBuffer cb, bool ref) {
  u32 n = g.count();
  CORE(BlitImage, h<VkImage>(g), e<VkImageLayout>(g), h<VkImage>(g), e<VkImageLayout>(g), n,
       g.arr<VkImageBlit>(n), e<VkFilter>(g));
}
void ClearAttachments(RecGen &g, VkCommandBuffer cb, bool ref) {
  // Initialisers in one declaration run left to right, so na is always drawn before nr.
  u32 na = g.count(), nr = g.count();
  CORE(ClearAttachments, na, g.arr<VkClearAttachment>(na), nr, g.arr<VkClearRect>(nr));
}
void ClearColorImage(RecGen &g, VkCommandBuffer cb, bool ref) {
  u32 n = g.count();
  // The colour goes by pointer with no count beside it: one value. Vulkan callers may reuse such
  // memory once the command returns, so a recorder form has to copy the content, not the address.
  CORE(ClearColorImage, h<VkImage>(g), e<VkImageLayout>(g), g.arr<VkClearColorValue>(1), n,
       g.arr<VkImageSubresourceRange>(n));
}
void ClearDepthStencilImage(RecGen &g, VkCommandBuffer cb, bool ref) {
  u32 n = g.count();
  CORE(ClearDepthStencilImage, h<VkImage>(g), e<VkImageLayout>(g), g.arr<VkClearDepthStencilValue>(1), n,
       g.arr<VkImageSubresourceRange>(n));
}
void CopyBuffer(RecGen &g, VkCommandBuffer cb, bool ref) {
  u32 n = g.count();
  CORE(CopyBuffer, h<VkBuffer>(g), h<VkBuffer>(g), n, g.arr<VkBufferCopy>(n));
}
void CopyBufferToImage(RecGen &g, VkCommandBuffer cb, bool ref) {
  u32 n = g.count();
  CORE(CopyBufferToImage, h<VkBuffer>(g), h<VkImage>(g), e<VkImageLayout>(g), n, g.arr<VkBufferImageCopy>(n));
}
void CopyImage(RecGen &g, VkCommandBuffer cb, bool ref) {
  u32 n = g.count();
  CORE(CopyImage, h<VkImage>(g), e<VkImageLayout>(g), h<VkImage>(g), e<VkImageLayout>(g), n,
       g.arr<VkImageCopy>(n));
}
void CopyImageToBuffer(RecGen &g, VkCommandBuffer cb, bool ref) {
  u32 n = g.count();
  CORE(CopyImageToBuffer, h<VkImage>(g), e<VkImageLayout>(g), h<VkBuffer>(g), n, g.arr<VkBufferImageCopy>(n));
}
void Dispatch(RecGen &g, VkCommandBuffer cb, bool ref) { CORE(Dispatch, g.w(), g.w(), g.w()); }
void DispatchIndirect(RecGen &g, VkCommandBuffer cb, bool ref) { CORE(DispatchIndirect, h<VkBuffer>(g), g.u()); }
void Draw(RecGen &g, VkCommandBuffer cb, bool ref) { CORE(Draw, g.w(), g.w(), g.w(), g.w()); }
// The vertex offset is signed: a drawn 0xFFFFFFFF goes through as -1, so the sign must survive the
// recorder.
void DrawIndexed(RecGen &g, VkCommandBuffer cb, bool ref) { CORE(DrawIndexed, g.w(), g.w(), g.w(), (i32)g.w(), g.w()); }
void DrawIndexedIndirect(RecGen &g, VkCommandBuffer cb, bool ref) {
  CORE(DrawIndexedIndirect, h<VkBuffer>(g), g.u(), g.w(), g.w());
}
void DrawIndexedIndirectCount(RecGen &g, VkCommandBuffer cb, bool ref) {
  // The argument buffer and the count buffer, each with its offset, are drawn separately, so
  // swapping them would show up in the logged arguments.
  CORE(DrawIndexedIndirectCount, h<VkBuffer>(g), g.u(), h<VkBuffer>(g), g.u(), g.w(), g.w());
}
void DrawIndirect(RecGen &g, VkCommandBuffer cb, bool ref) { CORE(DrawIndirect, h<VkBuffer>(g), g.u(), g.w(), g.w()); }
void DrawIndirectCount(RecGen &g, VkCommandBuffer cb, bool ref) {
  CORE(DrawIndirectCount, h<VkBuffer>(g), g.u(), h<VkBuffer>(g), g.u(), g.w(), g.w());
}
void EndQuery(RecGen &g, VkCommandBuffer cb, bool ref) { CORE(EndQuery, h<VkQueryPool>(g), g.w()); }
// There is nothing to draw, so the branch is written out and the generator is left untouched.
void EndRendering(RecGen &, VkCommandBuffer cb, bool ref) {
  if (ref)
    fake_table.EndRendering(cb);
  else
    rc_vkCmdEndRendering(cb);
}
void FillBuffer(RecGen &g, VkCommandBuffer cb, bool ref) { CORE(FillBuffer, h<VkBuffer>(g), g.u(), g.u(), g.w()); }
void PipelineBarrier2(RecGen &g, VkCommandBuffer cb, bool ref) {
  VkDependencyInfo *d = g.arr<VkDependencyInfo>(1);
  d->pNext = g.chain();
  d->memoryBarrierCount = g.count();
  d->bufferMemoryBarrierCount = g.count();
  d->imageMemoryBarrierCount = g.count();
  VkMemoryBarrier2 *m = g.arr_nonext<VkMemoryBarrier2>(d->memoryBarrierCount);
  VkBufferMemoryBarrier2 *b = g.arr_nonext<VkBufferMemoryBarrier2>(d->bufferMemoryBarrierCount);
  VkImageMemoryBarrier2 *i = g.arr_nonext<VkImageMemoryBarrier2>(d->imageMemoryBarrierCount);
  // The last image barrier gets the chain here and the first buffer barrier below, so a search
  // that skips either end of an array would be caught. The guard matters: with a count of 0 the
  // unsigned index would wrap to 0xFFFFFFFF.
  if (d->imageMemoryBarrierCount) i[d->imageMemoryBarrierCount - 1].pNext = g.chain();
  if (d->bufferMemoryBarrierCount) b[0].pNext = g.chain();
  // The structure's pointers are to const, so they are set only after the chains have been written
  // through m, b and i.
  d->pMemoryBarriers = m, d->pBufferMemoryBarriers = b, d->pImageMemoryBarriers = i;
  CORE(PipelineBarrier2, d);
}
void PushConstants(RecGen &g, VkCommandBuffer cb, bool ref) {
  // This count is in bytes, hence the u8 array of the same length.
  u32 n = g.count(256);
  CORE(PushConstants, h<VkPipelineLayout>(g), g.w(), g.w(), n, g.arr<u8>(n));
}
void ResetQueryPool(RecGen &g, VkCommandBuffer cb, bool ref) { CORE(ResetQueryPool, h<VkQueryPool>(g), g.w(), g.w()); }
void ResolveImage(RecGen &g, VkCommandBuffer cb, bool ref) {
  u32 n = g.count();
  CORE(ResolveImage, h<VkImage>(g), e<VkImageLayout>(g), h<VkImage>(g), e<VkImageLayout>(g), n,
       g.arr<VkImageResolve>(n));
}
// The command takes a fixed array of four floats, so the length is implied and not passed.
void SetBlendConstants(RecGen &g, VkCommandBuffer cb, bool ref) { CORE(SetBlendConstants, g.arr<float>(4)); }
void SetCullMode(RecGen &g, VkCommandBuffer cb, bool ref) { CORE(SetCullMode, g.w()); }
void SetDepthBias(RecGen &g, VkCommandBuffer cb, bool ref) { CORE(SetDepthBias, g.f(), g.f(), g.f()); }
void SetDepthBiasEnable(RecGen &g, VkCommandBuffer cb, bool ref) { CORE(SetDepthBiasEnable, g.w()); }
void SetDepthCompareOp(RecGen &g, VkCommandBuffer cb, bool ref) { CORE(SetDepthCompareOp, e<VkCompareOp>(g)); }
void SetDepthTestEnable(RecGen &g, VkCommandBuffer cb, bool ref) { CORE(SetDepthTestEnable, g.w()); }
void SetDepthWriteEnable(RecGen &g, VkCommandBuffer cb, bool ref) { CORE(SetDepthWriteEnable, g.w()); }
void SetFrontFace(RecGen &g, VkCommandBuffer cb, bool ref) { CORE(SetFrontFace, e<VkFrontFace>(g)); }
void SetPrimitiveRestartEnable(RecGen &g, VkCommandBuffer cb, bool ref) { CORE(SetPrimitiveRestartEnable, g.w()); }
void SetPrimitiveTopology(RecGen &g, VkCommandBuffer cb, bool ref) {
  CORE(SetPrimitiveTopology, e<VkPrimitiveTopology>(g));
}
void SetRasterizerDiscardEnable(RecGen &g, VkCommandBuffer cb, bool ref) { CORE(SetRasterizerDiscardEnable, g.w()); }
void SetScissorWithCount(RecGen &g, VkCommandBuffer cb, bool ref) {
  u32 n = g.count(16);
  CORE(SetScissorWithCount, n, g.arr<VkRect2D>(n));
}
void SetStencilCompareMask(RecGen &g, VkCommandBuffer cb, bool ref) { CORE(SetStencilCompareMask, g.w(), g.w()); }
void SetStencilOp(RecGen &g, VkCommandBuffer cb, bool ref) {
  CORE(SetStencilOp, g.w(), e<VkStencilOp>(g), e<VkStencilOp>(g), e<VkStencilOp>(g), e<VkCompareOp>(g));
}
void SetStencilReference(RecGen &g, VkCommandBuffer cb, bool ref) { CORE(SetStencilReference, g.w(), g.w()); }
void SetStencilTestEnable(RecGen &g, VkCommandBuffer cb, bool ref) { CORE(SetStencilTestEnable, g.w()); }
void SetStencilWriteMask(RecGen &g, VkCommandBuffer cb, bool ref) { CORE(SetStencilWriteMask, g.w(), g.w()); }
void SetViewportWithCount(RecGen &g, VkCommandBuffer cb, bool ref) {
  u32 n = g.count(16);
  CORE(SetViewportWithCount, n, g.arr<VkViewport>(n));
}
void WriteTimestamp(RecGen &g, VkCommandBuffer cb, bool ref) {
  CORE(WriteTimestamp, e<VkPipelineStageFlagBits>(g), h<VkQueryPool>(g), g.w());
}
void WriteTimestamp2(RecGen &g, VkCommandBuffer cb, bool ref) {
  // The stage here is a 64-bit mask, so a full word is drawn, unlike the 32-bit enumeration value
  // in WriteTimestamp.
  CORE(WriteTimestamp2, g.u(), h<VkQueryPool>(g), g.w());
}

// Template data carries its own size in its first word, so the fake knows how much to log.
void PushTpl(RecGen &g, VkCommandBuffer cb, bool ref) {
  // The size starts at 8 so that the first word always fits.
  u64 size = 8 + g.count(300);
  // Rounds up to whole 64-bit words: a size of 13 gives (13 + 7) / 8 = 2 words, of which the last
  // 3 bytes are not part of the data.
  u64 *data = g.arr<u64>((size + 7) / 8);
  data[0] = size;
  // EXT does not fit here because the two calls differ: the Vulkan command has no size parameter,
  // while the recorder form needs one to know how much to copy.
  auto args = std::tuple{h<VkDescriptorUpdateTemplate>(g), h<VkPipelineLayout>(g), g.w()};
  if (ref)
    fake_push_tpl(cb, std::get<0>(args), std::get<1>(args), std::get<2>(args), data);
  else
    rec_push_tpl(fake_push_tpl, cb, std::get<0>(args), std::get<1>(args), std::get<2>(args), data, size);
}
void Push(RecGen &g, VkCommandBuffer cb, bool ref) {
  // Covers every case of the switch below: five types read pImageInfo, four pBufferInfo, two
  // pTexelBufferView, and the inline block none of them.
  static const VkDescriptorType kTypes[] = {
      VK_DESCRIPTOR_TYPE_SAMPLER,          VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
      VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,    VK_DESCRIPTOR_TYPE_STORAGE_IMAGE,
      VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER,
      VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER,   VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
      VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC,
      VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK,
  };
  u32 n = g.count(4);
  VkWriteDescriptorSet *w = g.arr_nonext<VkWriteDescriptorSet>(n);
  for (u32 i = 0; i < n; i++) {
    w[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    w[i].descriptorType = kTypes[g.u() % (sizeof kTypes / sizeof kTypes[0])];
    // Gives 0 to 6, so writes with no descriptors occur too.
    w[i].descriptorCount = (u32)(g.u() % 7);  // small: the writes themselves may be many
    // The members the type does not read hold stale addresses, as callers leave them.
    w[i].pBufferInfo = (const VkDescriptorBufferInfo *)(uintptr_t)0x10;
    // These low addresses are normally unmapped, so reading through a member that the type does
    // not use would fault rather than pass unnoticed.
    w[i].pImageInfo = (const VkDescriptorImageInfo *)(uintptr_t)0x20;
    w[i].pTexelBufferView = (const VkBufferView *)(uintptr_t)0x30;
    switch (w[i].descriptorType) {
      case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER:
      case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER:
      case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC:
      case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC:
        w[i].pBufferInfo = g.arr<VkDescriptorBufferInfo>(w[i].descriptorCount);
        break;
      case VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER:
      case VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER:
        w[i].pTexelBufferView = g.arr<VkBufferView>(w[i].descriptorCount);
        break;
      case VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK:
        // Vulkan takes inline block data from the pNext chain, so all three pointers keep their
        // stale values.
        break;
      default:
        w[i].pImageInfo = g.arr<VkDescriptorImageInfo>(w[i].descriptorCount);
        break;
    }
  }
  // Any one write may get the chain, so all of them must be checked for it. The test on n avoids a
  // modulo by zero. Since C++17 the right side of an assignment is evaluated first, so the chain
  // is drawn before the index.
  if (n) w[g.u() % n].pNext = g.chain();
  EXT(rec_push, fake_push, e<VkPipelineBindPoint>(g), h<VkPipelineLayout>(g), g.w(), n, w);
}
void VertexInput(RecGen &g, VkCommandBuffer cb, bool ref) {
  // The two arrays have independent counts, so either can be longer than the other.
  u32 nb = g.count(16), na = g.count(16);
  VkVertexInputBindingDescription2EXT *b = g.arr_nonext<VkVertexInputBindingDescription2EXT>(nb);
  VkVertexInputAttributeDescription2EXT *a = g.arr_nonext<VkVertexInputAttributeDescription2EXT>(na);
  EXT(rec_vertex_input, fake_vertex_input, nb, b, na, a);
}
void Bool(RecGen &g, VkCommandBuffer cb, bool ref) {
  // Two commands share one recorder form, so only the function pointer tells them apart and it has
  // to travel with the value. The macro's do-while lets the semicolon stand before else.
  if (g.chance(50))
    EXT(rec_bool, fake_depth_clamp, g.w());
  else
    EXT(rec_bool, fake_alpha_to_coverage, g.w());
}
void PolygonMode(RecGen &g, VkCommandBuffer cb, bool ref) {
  EXT(rec_polygon_mode, fake_polygon_mode, e<VkPolygonMode>(g));
}
void DrawMesh(RecGen &g, VkCommandBuffer cb, bool ref) { EXT(rec_draw_mesh, fake_draw_mesh, g.w(), g.w(), g.w()); }
void BlendEnable(RecGen &g, VkCommandBuffer cb, bool ref) {
  u32 n = g.count(8);
  EXT(rec_blend_enable, fake_blend_enable, g.w(), n, g.arr<VkBool32>(n));
}
void BlendEquation(RecGen &g, VkCommandBuffer cb, bool ref) {
  u32 n = g.count(8);
  EXT(rec_blend_equation, fake_blend_equation, g.w(), n, g.arr<VkColorBlendEquationEXT>(n));
}
void WriteMask(RecGen &g, VkCommandBuffer cb, bool ref) {
  u32 n = g.count(8);
  EXT(rec_write_mask, fake_write_mask, g.w(), n, g.arr<VkColorComponentFlags>(n));
}
void Marker(RecGen &g, VkCommandBuffer cb, bool ref) {
  EXT(rec_marker, fake_marker, e<VkPipelineStageFlagBits>(g), h<VkBuffer>(g), g.u(), g.w());
}
void Checkpoint(RecGen &g, VkCommandBuffer cb, bool ref) {
  // A random value rather than a real address: it must be handed on as it is and never read
  // through.
  EXT(rec_checkpoint, fake_checkpoint, (const void *)(uintptr_t)g.u());
}

}  // namespace

// The length must match the modulus in rec_emit_stream. Fewer initialisers would still compile and
// leave empty entries that crash when picked. Reordering changes what a seed produces, but equally
// for both paths.
const RecEmit rec_emitters[60] = {
    BeginQuery,         BeginRendering,      BindDescriptorSets,  BindIndexBuffer,
    BindPipeline,       BindVertexBuffers2,  BlitImage,           ClearAttachments,
    ClearColorImage,    ClearDepthStencilImage, CopyBuffer,       CopyBufferToImage,
    CopyImage,          CopyImageToBuffer,   Dispatch,            DispatchIndirect,
    Draw,               DrawIndexed,         DrawIndexedIndirect, DrawIndexedIndirectCount,
    DrawIndirect,       DrawIndirectCount,   EndQuery,            EndRendering,
    FillBuffer,         PipelineBarrier2,    PushConstants,       ResetQueryPool,
    ResolveImage,       SetBlendConstants,   SetCullMode,         SetDepthBias,
    SetDepthBiasEnable, SetDepthCompareOp,   SetDepthTestEnable,  SetDepthWriteEnable,
    SetFrontFace,       SetPrimitiveRestartEnable, SetPrimitiveTopology, SetRasterizerDiscardEnable,
    SetScissorWithCount, SetStencilCompareMask, SetStencilOp,     SetStencilReference,
    SetStencilTestEnable, SetStencilWriteMask, SetViewportWithCount, WriteTimestamp,
    WriteTimestamp2,    PushTpl,             Push,                VertexInput,
    Bool,               PolygonMode,         DrawMesh,            BlendEnable,
    BlendEquation,      WriteMask,           Marker,              Checkpoint,
};

void rec_emit_stream(RecGen &g, VkCommandBuffer cb, bool reference, int count) {
  for (int i = 0; i < count; i++) {
    // The pick comes from the same generator as the arguments. Each emitter makes one call, so a
    // stream of 3000 logs 3000 calls.
    rec_emitters[g.u() % 60](g, cb, reference);
    // Runs after the call has returned, and on both paths, so that the generator stays in step
    // between the two runs.
    g.scribble();
  }
}
