// The 60 packet kinds, each described once: its argument record, how a writer fills it and the
// arrays copied behind it (fill), and the Vulkan call made from it (call). The writers
// (rec_writers.cpp) and the recorder thread (rec_make.cpp) are both generated from these
// descriptions, so what is packed and what is unpacked cannot drift apart.
//
// fill(rec, c, args...) takes the command's arguments after the command buffer, in order, and
// hands every array to the copier c:
//   RecSize   counts the payload (every array at its full size, null or not), fills a scratch record;
//   RecCopy   copies the arrays behind the record in the ring, pointers then point at the copies;
//   RecDirect leaves the caller's pointers, for the direct call.
// call(vk, cb, rec) makes the command with the record's fields in the command's parameter order.
#pragma once

#include <vulkan/vulkan.h>

#include "gfx/vk/rec/rec_int.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/sync/vk_guard.h"

// Sizing pass: no array is read here, only its length is added up, each rounded to whole 8-byte
// words. Arrays of 5 and 12 bytes give 8 + 16 = 24, and an empty one adds nothing. The record
// itself is not in the sum.
struct RecSize {
  static constexpr bool copies = false, sizes = true;
  u64 n = 0;
  const void *arr(const void *p, u64 bytes) {
    n += (bytes + 7) & ~7ull;
    return p;
  }
};
// Copying pass. It has to meet the same arrays with the same counts in the same order as the
// sizing pass, since the room needed is the sum found there; sharing one fill between the two
// keeps them in step.
struct RecCopy {
  static constexpr bool copies = true, sizes = false;
  // Where the next array goes. Its address is handed to rec_tail_copy so that it can move on past
  // each copy, which makes the order of arr calls in a fill the order of the arrays behind the
  // record.
  u8 *at;
  const void *arr(const void *p, u64 bytes) { return rec_tail_copy(&at, p, bytes); }
};
// With both flags false, Op_Push drops its walk over the separate writes at compile time; the
// other kinds just store the caller's pointers, which need to last only until the direct call
// returns.
struct RecDirect {
  static constexpr bool copies = false, sizes = false;
  const void *arr(const void *p, u64) { return p; }
};

template <class T, class C>
inline const T *rec_arr(C &c, const T *p, u64 count) {
  // The count is widened to 64 bits before the multiplication, so a large u32 count times the
  // element size cannot wrap. Three VkRect2D of 16 bytes ask for 48.
  return (const T *)c.arr(p, count * sizeof(T));
}

// Defaults of a kind: no guard note, never a structure chain, no loose words.
template <u32 Op>
struct RecOpBase {
  // The kinds replace guard, chained and loose by declaring a function of the same name, which
  // hides the one here. Nothing is virtual, so a caller must name the concrete Op_ type to reach
  // the right one.
  static constexpr u32 op = Op;
  template <class... A>
  static void guard(VkCommandBuffer, const A &...) {}
  // True means some argument structure carries a pNext chain. A fill copies structures by their
  // plain size and follows no chain, so a packed pNext would still point into the caller's memory
  // when the recorder thread makes the call.
  template <class... A>
  static bool chained(const A &...) {
    return false;
  }
  // Meant for a record filled by RecCopy, because a word index is the distance from the payload
  // start to a copied array. Indexes have to be added in rising order: rec_diff_packet walks the
  // list with one cursor and would pass over an index that came late.
  template <class R, class... A>
  static void loose(const R &, const u64 *, const A &...) {}
};

// ---- Argument records ----

struct A_BeginQuery {
  VkQueryPool p;
  u32 q;
  VkQueryControlFlags f;
};
struct A_EndQuery {
  VkQueryPool p;
  u32 q;
};
struct A_ResetQueryPool {
  VkQueryPool p;
  u32 f, n;
};
struct A_BindIndexBuffer {
  VkBuffer b;
  VkDeviceSize o;
  VkIndexType t;
};
struct A_BindPipeline {
  VkPipelineBindPoint bp;
  VkPipeline p;
};
// With the padding after bp and after nd the record is 48 bytes, six words, so the copied sets
// begin at word 6 of the payload and the dynamic offsets follow them.
struct A_BindDescriptorSets {
  VkPipelineBindPoint bp;
  VkPipelineLayout l;
  u32 first, n, nd;
  const VkDescriptorSet *s;
  const u32 *d;
};
struct A_BindVertexBuffers2 {
  u32 first, n;
  const VkBuffer *b;
  const VkDeviceSize *o, *sz, *st;
};
// One layout serves blit, copy and resolve; the region type is the only thing that varies in it.
// The filter is present in all three, so each record is 48 bytes, and copy and resolve store 0 in
// it.
template <class R>
struct A_Img {
  VkImage s;
  VkImageLayout sl;
  VkImage d;
  VkImageLayout dl;
  u32 n;
  const R *r;
  VkFilter f;  // blit only
};
// l: 0 for a buffer copy, the destination layout for buffer to image, the source's for image to
// buffer.
template <class S, class D, class R>
struct A_Xfer {
  S s;
  D d;
  VkImageLayout l;
  u32 n;
  const R *r;
};
struct A_ClearImage {
  VkImage i;
  VkImageLayout l;
  // Held by value, since the command takes a pointer to the clear value and the caller's may be
  // gone by the time the packet is run.
  VkClearValue v;  // colour, or depth and stencil
  u32 n;
  const VkImageSubresourceRange *r;
};
struct A_ClearAttachments {
  u32 na, nr;
  const VkClearAttachment *a;
  const VkClearRect *r;
};
struct A_Dispatch {
  u32 x, y, z;
};
struct A_DispatchIndirect {
  VkBuffer b;
  VkDeviceSize o;
};
struct A_Draw {
  u32 n, i, f, fi;
};
struct A_DrawIndexed {
  u32 n, i, f;
  // Signed, unlike its neighbours: the vertex offset added to each index may be negative.
  i32 v;
  u32 fi;
};
struct A_DrawIndirect {
  VkBuffer b;
  VkDeviceSize o;
  u32 n, s;
};
using A_DrawIndexedIndirect = A_DrawIndirect;
// b and o locate the draw arguments, cb2 and co the buffer word the GPU reads the draw count from;
// n is the upper limit on that count and s the stride between the argument records.
struct A_DrawIndirectCount {
  VkBuffer b;
  VkDeviceSize o;
  VkBuffer cb2;
  VkDeviceSize co;
  u32 n, s;
};
using A_DrawIndexedIndirectCount = A_DrawIndirectCount;
struct A_EndRendering {
  u32 unused;
};
struct A_FillBuffer {
  VkBuffer b;
  VkDeviceSize o, n;
  u32 v;
};
struct A_PushConstants {
  VkPipelineLayout l;
  VkShaderStageFlags st;
  u32 o, n;
  const void *v;
};
// The command takes a pointer to four floats, but the number never varies, so they sit in the
// record itself and need no copied array.
struct A_SetBlendConstants {
  float c[4];
};
struct A_SetDepthBias {
  float c, cl, s;
};
template <class T>
struct A_Value {
  T v;
};
template <class T>
struct A_Face {
  VkStencilFaceFlags f;
  T v;
};
// x, y and z are the operations for stencil fail, for pass and for depth fail, in the command's
// order. They share one type, so the compiler would not notice two of them swapped.
struct A_SetStencilOp {
  VkStencilFaceFlags f;
  VkStencilOp x, y, z;
  VkCompareOp d;
};
struct A_SetViewportWithCount {
  u32 n;
  const VkViewport *v;
};
struct A_SetScissorWithCount {
  u32 n;
  const VkRect2D *r;
};
struct A_WriteTimestamp {
  VkPipelineStageFlagBits s;
  VkQueryPool p;
  u32 q;
};
struct A_WriteTimestamp2 {
  VkPipelineStageFlags2 s;
  VkQueryPool p;
  u32 q;
};
// The byte size of data is not kept: the update template tells the driver what to read, and only
// fill and loose need the size, which they get as an argument.
struct A_PushTpl {
  PFN_vkCmdPushDescriptorSetWithTemplateKHR fn;
  VkDescriptorUpdateTemplate tpl;
  VkPipelineLayout l;
  u32 set;
  const void *data;
};
struct A_Push {
  PFN_vkCmdPushDescriptorSetKHR fn;
  VkPipelineBindPoint bp;
  VkPipelineLayout l;
  u32 set, n;
  const VkWriteDescriptorSet *w;
};
struct A_VertexInput {
  PFN_vkCmdSetVertexInputEXT fn;
  u32 nb, na;
  const VkVertexInputBindingDescription2EXT *b;
  const VkVertexInputAttributeDescription2EXT *v;
};
struct A_Bool {
  PFN_vkCmdSetDepthClampEnableEXT fn;
  VkBool32 v;
};
struct A_PolygonMode {
  PFN_vkCmdSetPolygonModeEXT fn;
  VkPolygonMode m;
};
struct A_DrawMesh {
  PFN_vkCmdDrawMeshTasksEXT fn;
  u32 x, y, z;
};
template <class F, class T>
struct A_Targets {
  F fn;
  u32 first, n;
  const T *v;
};
struct A_Marker {
  PFN_vkCmdWriteBufferMarkerAMD fn;
  VkPipelineStageFlagBits stage;
  VkBuffer b;
  VkDeviceSize o;
  u32 v;
};
// m is an opaque marker value. No copier sees it, so only the pointer is recorded and whatever it
// refers to is not copied.
struct A_Checkpoint {
  PFN_vkCmdSetCheckpointNV fn;
  const void *m;
};

// ---- The kinds ----

struct Op_BeginQuery : RecOpBase<R_BeginQuery> {
  using Rec = A_BeginQuery;
  // Kinds without arrays leave the copier unnamed, as here: all three copiers store the same
  // fields, and the sizing pass adds nothing to the record's 16 bytes.
  template <class C>
  static void fill(Rec &r, C &, VkQueryPool p, u32 q, VkQueryControlFlags f) {
    r.p = p, r.q = q, r.f = f;
  }
  static void call(const RecVk &vk, VkCommandBuffer cb, const Rec &r) { vk.BeginQuery(cb, r.p, r.q, r.f); }
};

// The packet is a copy of the rendering info; its three attachment pointers point at copies.
struct Op_BeginRendering : RecOpBase<R_BeginRendering> {
  using Rec = VkRenderingInfo;
  template <class C>
  static void fill(Rec &r, C &c, const VkRenderingInfo *info) {
    // The whole structure is copied first and its pointers are replaced afterwards; the other way
    // round, the copy would put the caller's pointers back.
    r = *info;
    r.pColorAttachments = rec_arr(c, info->pColorAttachments, info->colorAttachmentCount);
    // Depth and stencil take one slot each even when null, so the size follows from the colour
    // count alone: with two colour attachments it is 72 for the info, 144 for colour and 72 + 72
    // for the others, 360 bytes or 45 words.
    r.pDepthAttachment = rec_arr(c, info->pDepthAttachment, 1);
    r.pStencilAttachment = rec_arr(c, info->pStencilAttachment, 1);
  }
  static bool chained(const VkRenderingInfo *info) {
    // Depth and stencil may be null and are tested before they are followed. The colour array is
    // read only up to its count, so with a count of 0 its pointer is not touched.
    if (info->pNext || (info->pDepthAttachment && info->pDepthAttachment->pNext) ||
        (info->pStencilAttachment && info->pStencilAttachment->pNext))
      return true;
    for (u32 i = 0; i < info->colorAttachmentCount; i++)
      if (info->pColorAttachments[i].pNext) return true;
    return false;
  }
  static void call(const RecVk &vk, VkCommandBuffer cb, const Rec &r) { vk.BeginRendering(cb, &r); }
};

struct Op_BindDescriptorSets : RecOpBase<R_BindDescriptorSets> {
  using Rec = A_BindDescriptorSets;
  template <class C>
  static void fill(Rec &r, C &c, VkPipelineBindPoint bp, VkPipelineLayout l, u32 first, u32 n,
                   const VkDescriptorSet *s, u32 nd, const u32 *d) {
    r.bp = bp, r.l = l, r.first = first, r.n = n, r.nd = nd;
    r.s = rec_arr(c, s, n);
    r.d = rec_arr(c, d, nd);
  }
  static void guard(VkCommandBuffer cb, VkPipelineBindPoint bp, VkPipelineLayout, u32 first, u32 n,
                    const VkDescriptorSet *s, u32, const u32 *) {
    if (vk_guard_on()) vk_guard_bound_sets(cb, bp, first, n, s);
  }
  // The dynamic offsets change from draw to draw while the binding stays the same.
  template <class... A>
  static void loose(const Rec &r, const u64 *payload, const A &...) {
    if (!r.nd || !r.d) return;
    // Offsets are 32 bits wide and lie two to a payload word, hence the rounding up below. With
    // one set and three offsets they start at word 7, after six words of record and one of set,
    // and (3 + 1) / 2 = 2 words are marked, 7 and 8.
    u32 first = (u32)((const u64 *)r.d - payload);
    for (u32 i = 0; i < (r.nd + 1) / 2; i++) rec_loose_add(first + i);
  }
  static void call(const RecVk &vk, VkCommandBuffer cb, const Rec &r) {
    vk.BindDescriptorSets(cb, r.bp, r.l, r.first, r.n, r.s, r.nd, r.d);
  }
};

struct Op_BindIndexBuffer : RecOpBase<R_BindIndexBuffer> {
  using Rec = A_BindIndexBuffer;
  template <class C>
  static void fill(Rec &r, C &, VkBuffer b, VkDeviceSize o, VkIndexType t) {
    r.b = b, r.o = o, r.t = t;
  }
  static void call(const RecVk &vk, VkCommandBuffer cb, const Rec &r) { vk.BindIndexBuffer(cb, r.b, r.o, r.t); }
};

struct Op_BindPipeline : RecOpBase<R_BindPipeline> {
  using Rec = A_BindPipeline;
  template <class C>
  static void fill(Rec &r, C &, VkPipelineBindPoint bp, VkPipeline p) {
    r.bp = bp, r.p = p;
  }
  static void guard(VkCommandBuffer cb, VkPipelineBindPoint bp, VkPipeline p) {
    if (vk_guard_on()) vk_guard_bound_pipe(cb, bp, p);
  }
  static void call(const RecVk &vk, VkCommandBuffer cb, const Rec &r) { vk.BindPipeline(cb, r.bp, r.p); }
};

// Room for all four arrays is always reserved, so the packet's size depends on n alone.
struct Op_BindVertexBuffers2 : RecOpBase<R_BindVertexBuffers2> {
  using Rec = A_BindVertexBuffers2;
  template <class C>
  static void fill(Rec &r, C &c, u32 first, u32 n, const VkBuffer *b, const VkDeviceSize *o, const VkDeviceSize *sz,
                   const VkDeviceSize *st) {
    r.first = first, r.n = n;
    // With n = 3 the four arrays ask for 4 * 24 bytes, so the payload is 40 + 96 = 136 bytes even
    // when sz or st is null.
    r.b = rec_arr(c, b, n);
    r.o = rec_arr(c, o, n);
    r.sz = rec_arr(c, sz, n);
    r.st = rec_arr(c, st, n);
  }
  static void call(const RecVk &vk, VkCommandBuffer cb, const Rec &r) {
    vk.BindVertexBuffers2(cb, r.first, r.n, r.b, r.o, r.sz, r.st);
  }
};

template <u32 Op, class R>
struct RecOpImg : RecOpBase<Op> {
  using Rec = A_Img<R>;
  // The filter comes last with a default so that copy and resolve, whose commands have none, can
  // fill the same record with f = 0; only the blit's call passes it on.
  template <class C>
  static void fill(Rec &r, C &c, VkImage s, VkImageLayout sl, VkImage d, VkImageLayout dl, u32 n, const R *regions,
                   VkFilter f = (VkFilter)0) {
    r.s = s, r.sl = sl, r.d = d, r.dl = dl, r.n = n, r.f = f;
    r.r = rec_arr(c, regions, n);
  }
};
struct Op_BlitImage : RecOpImg<R_BlitImage, VkImageBlit> {
  static void call(const RecVk &vk, VkCommandBuffer cb, const Rec &r) {
    vk.BlitImage(cb, r.s, r.sl, r.d, r.dl, r.n, r.r, r.f);
  }
};
struct Op_CopyImage : RecOpImg<R_CopyImage, VkImageCopy> {
  static void call(const RecVk &vk, VkCommandBuffer cb, const Rec &r) {
    vk.CopyImage(cb, r.s, r.sl, r.d, r.dl, r.n, r.r);
  }
};
struct Op_ResolveImage : RecOpImg<R_ResolveImage, VkImageResolve> {
  static void call(const RecVk &vk, VkCommandBuffer cb, const Rec &r) {
    vk.ResolveImage(cb, r.s, r.sl, r.d, r.dl, r.n, r.r);
  }
};

struct Op_ClearAttachments : RecOpBase<R_ClearAttachments> {
  using Rec = A_ClearAttachments;
  template <class C>
  static void fill(Rec &r, C &c, u32 na, const VkClearAttachment *a, u32 nr, const VkClearRect *rects) {
    r.na = na, r.nr = nr;
    r.a = rec_arr(c, a, na);
    r.r = rec_arr(c, rects, nr);
  }
  static void call(const RecVk &vk, VkCommandBuffer cb, const Rec &r) {
    vk.ClearAttachments(cb, r.na, r.a, r.nr, r.r);
  }
};

struct Op_ClearColorImage : RecOpBase<R_ClearColorImage> {
  using Rec = A_ClearImage;
  template <class C>
  static void fill(Rec &r, C &c, VkImage i, VkImageLayout l, const VkClearColorValue *v, u32 n,
                   const VkImageSubresourceRange *ranges) {
    r.i = i, r.l = l, r.n = n;
    // Clearing the union first leaves no stray bytes, and a null v then gives a clear value of all
    // zeros.
    r.v = {};
    if (v) r.v.color = *v;
    r.r = rec_arr(c, ranges, n);
  }
  static void call(const RecVk &vk, VkCommandBuffer cb, const Rec &r) {
    vk.ClearColorImage(cb, r.i, r.l, &r.v.color, r.n, r.r);
  }
};

struct Op_ClearDepthStencilImage : RecOpBase<R_ClearDepthStencilImage> {
  using Rec = A_ClearImage;
  template <class C>
  static void fill(Rec &r, C &c, VkImage i, VkImageLayout l, const VkClearDepthStencilValue *v, u32 n,
                   const VkImageSubresourceRange *ranges) {
    r.i = i, r.l = l, r.n = n;
    // Depth and stencil fill 8 of the union's 16 bytes; zeroing first gives the other 8 a fixed
    // value, so they cannot make two equal clears hash differently in the submission diff.
    r.v = {};
    if (v) r.v.depthStencil = *v;
    r.r = rec_arr(c, ranges, n);
  }
  static void call(const RecVk &vk, VkCommandBuffer cb, const Rec &r) {
    vk.ClearDepthStencilImage(cb, r.i, r.l, &r.v.depthStencil, r.n, r.r);
  }
};

struct Op_CopyBuffer : RecOpBase<R_CopyBuffer> {
  using Rec = A_Xfer<VkBuffer, VkBuffer, VkBufferCopy>;
  template <class C>
  static void fill(Rec &r, C &c, VkBuffer s, VkBuffer d, u32 n, const VkBufferCopy *regions) {
    // A buffer copy has no layout. The field is written all the same, so the packet holds no
    // leftover value there, and call leaves it out.
    r.s = s, r.d = d, r.l = (VkImageLayout)0, r.n = n;
    r.r = rec_arr(c, regions, n);
  }
  static void call(const RecVk &vk, VkCommandBuffer cb, const Rec &r) { vk.CopyBuffer(cb, r.s, r.d, r.n, r.r); }
};

struct Op_CopyBufferToImage : RecOpBase<R_CopyBufferToImage> {
  using Rec = A_Xfer<VkBuffer, VkImage, VkBufferImageCopy>;
  template <class C>
  static void fill(Rec &r, C &c, VkBuffer s, VkImage d, VkImageLayout l, u32 n, const VkBufferImageCopy *regions) {
    r.s = s, r.d = d, r.l = l, r.n = n;
    r.r = rec_arr(c, regions, n);
  }
  static void call(const RecVk &vk, VkCommandBuffer cb, const Rec &r) {
    vk.CopyBufferToImage(cb, r.s, r.d, r.l, r.n, r.r);
  }
};

struct Op_CopyImageToBuffer : RecOpBase<R_CopyImageToBuffer> {
  using Rec = A_Xfer<VkImage, VkBuffer, VkBufferImageCopy>;
  template <class C>
  static void fill(Rec &r, C &c, VkImage s, VkImageLayout l, VkBuffer d, u32 n, const VkBufferImageCopy *regions) {
    r.s = s, r.d = d, r.l = l, r.n = n;
    r.r = rec_arr(c, regions, n);
  }
  static void call(const RecVk &vk, VkCommandBuffer cb, const Rec &r) {
    // The layout belongs to the source here and so follows s in the call, whereas the
    // buffer-to-image call passes it after d.
    vk.CopyImageToBuffer(cb, r.s, r.l, r.d, r.n, r.r);
  }
};

struct Op_Dispatch : RecOpBase<R_Dispatch> {
  using Rec = A_Dispatch;
  template <class C>
  static void fill(Rec &r, C &, u32 x, u32 y, u32 z) {
    r.x = x, r.y = y, r.z = z;
  }
  static void call(const RecVk &vk, VkCommandBuffer cb, const Rec &r) { vk.Dispatch(cb, r.x, r.y, r.z); }
};

struct Op_DispatchIndirect : RecOpBase<R_DispatchIndirect> {
  using Rec = A_DispatchIndirect;
  template <class C>
  static void fill(Rec &r, C &, VkBuffer b, VkDeviceSize o) {
    r.b = b, r.o = o;
  }
  static void call(const RecVk &vk, VkCommandBuffer cb, const Rec &r) { vk.DispatchIndirect(cb, r.b, r.o); }
};

struct Op_Draw : RecOpBase<R_Draw> {
  using Rec = A_Draw;
  template <class C>
  static void fill(Rec &r, C &, u32 n, u32 i, u32 f, u32 fi) {
    r.n = n, r.i = i, r.f = f, r.fi = fi;
  }
  static void call(const RecVk &vk, VkCommandBuffer cb, const Rec &r) { vk.Draw(cb, r.n, r.i, r.f, r.fi); }
};

struct Op_DrawIndexed : RecOpBase<R_DrawIndexed> {
  using Rec = A_DrawIndexed;
  template <class C>
  static void fill(Rec &r, C &, u32 n, u32 i, u32 f, i32 v, u32 fi) {
    r.n = n, r.i = i, r.f = f, r.v = v, r.fi = fi;
  }
  static void call(const RecVk &vk, VkCommandBuffer cb, const Rec &r) {
    vk.DrawIndexed(cb, r.n, r.i, r.f, r.v, r.fi);
  }
};

template <u32 Op>
struct RecOpIndirect : RecOpBase<Op> {
  using Rec = A_DrawIndirect;
  // A packet keeps the handle and offset of the argument buffer, not its contents, which the GPU
  // reads at execution; the submission diff therefore counts two such draws as equal whatever the
  // buffer holds.
  template <class C>
  static void fill(Rec &r, C &, VkBuffer b, VkDeviceSize o, u32 n, u32 s) {
    r.b = b, r.o = o, r.n = n, r.s = s;
  }
};
struct Op_DrawIndexedIndirect : RecOpIndirect<R_DrawIndexedIndirect> {
  static void call(const RecVk &vk, VkCommandBuffer cb, const Rec &r) {
    vk.DrawIndexedIndirect(cb, r.b, r.o, r.n, r.s);
  }
};
struct Op_DrawIndirect : RecOpIndirect<R_DrawIndirect> {
  static void call(const RecVk &vk, VkCommandBuffer cb, const Rec &r) { vk.DrawIndirect(cb, r.b, r.o, r.n, r.s); }
};

template <u32 Op>
struct RecOpIndirectCount : RecOpBase<Op> {
  using Rec = A_DrawIndirectCount;
  template <class C>
  static void fill(Rec &r, C &, VkBuffer b, VkDeviceSize o, VkBuffer cb2, VkDeviceSize co, u32 n, u32 s) {
    r.b = b, r.o = o, r.cb2 = cb2, r.co = co, r.n = n, r.s = s;
  }
};
struct Op_DrawIndexedIndirectCount : RecOpIndirectCount<R_DrawIndexedIndirectCount> {
  static void call(const RecVk &vk, VkCommandBuffer cb, const Rec &r) {
    vk.DrawIndexedIndirectCount(cb, r.b, r.o, r.cb2, r.co, r.n, r.s);
  }
};
struct Op_DrawIndirectCount : RecOpIndirectCount<R_DrawIndirectCount> {
  static void call(const RecVk &vk, VkCommandBuffer cb, const Rec &r) {
    vk.DrawIndirectCount(cb, r.b, r.o, r.cb2, r.co, r.n, r.s);
  }
};

struct Op_EndQuery : RecOpBase<R_EndQuery> {
  using Rec = A_EndQuery;
  template <class C>
  static void fill(Rec &r, C &, VkQueryPool p, u32 q) {
    r.p = p, r.q = q;
  }
  static void call(const RecVk &vk, VkCommandBuffer cb, const Rec &r) { vk.EndQuery(cb, r.p, r.q); }
};

struct Op_EndRendering : RecOpBase<R_EndRendering> {
  using Rec = A_EndRendering;
  template <class C>
  static void fill(Rec &r, C &) {
    r.unused = 0;
  }
  static void call(const RecVk &vk, VkCommandBuffer cb, const Rec &) { vk.EndRendering(cb); }
};

struct Op_FillBuffer : RecOpBase<R_FillBuffer> {
  using Rec = A_FillBuffer;
  template <class C>
  static void fill(Rec &r, C &, VkBuffer b, VkDeviceSize o, VkDeviceSize n, u32 v) {
    r.b = b, r.o = o, r.n = n, r.v = v;
  }
  static void call(const RecVk &vk, VkCommandBuffer cb, const Rec &r) { vk.FillBuffer(cb, r.b, r.o, r.n, r.v); }
};

// The packet is a copy of the dependency info; its three barrier pointers point at copies.
struct Op_PipelineBarrier2 : RecOpBase<R_PipelineBarrier2> {
  using Rec = VkDependencyInfo;
  template <class C>
  static void fill(Rec &r, C &c, const VkDependencyInfo *dep) {
    // Copying matters here because a caller may build all this on the stack: rc_memory_barrier
    // passes a local info with one local VkMemoryBarrier2. The payload for it is 64 + 48 = 112
    // bytes, 14 words.
    r = *dep;
    r.pMemoryBarriers = rec_arr(c, dep->pMemoryBarriers, dep->memoryBarrierCount);
    r.pBufferMemoryBarriers = rec_arr(c, dep->pBufferMemoryBarriers, dep->bufferMemoryBarrierCount);
    r.pImageMemoryBarriers = rec_arr(c, dep->pImageMemoryBarriers, dep->imageMemoryBarrierCount);
  }
  static bool chained(const VkDependencyInfo *dep) {
    // One extended barrier in any of the three arrays is enough to answer true. An array with a
    // count of 0 is not read and may be null.
    if (dep->pNext) return true;
    for (u32 i = 0; i < dep->memoryBarrierCount; i++)
      if (dep->pMemoryBarriers[i].pNext) return true;
    for (u32 i = 0; i < dep->bufferMemoryBarrierCount; i++)
      if (dep->pBufferMemoryBarriers[i].pNext) return true;
    for (u32 i = 0; i < dep->imageMemoryBarrierCount; i++)
      if (dep->pImageMemoryBarriers[i].pNext) return true;
    return false;
  }
  static void call(const RecVk &vk, VkCommandBuffer cb, const Rec &r) { vk.PipelineBarrier2(cb, &r); }
};

struct Op_PushConstants : RecOpBase<R_PushConstants> {
  using Rec = A_PushConstants;
  template <class C>
  static void fill(Rec &r, C &c, VkPipelineLayout l, VkShaderStageFlags st, u32 o, u32 n, const void *v) {
    r.l = l, r.st = st, r.o = o, r.n = n;
    // v is a void pointer and n already counts bytes, so rec_arr, which multiplies by an element
    // size, does not fit. For n = 20 the sizing pass sets aside 24 bytes, but the call still
    // passes 20.
    r.v = c.arr(v, n);
  }
  static void call(const RecVk &vk, VkCommandBuffer cb, const Rec &r) {
    vk.PushConstants(cb, r.l, r.st, r.o, r.n, r.v);
  }
};

struct Op_ResetQueryPool : RecOpBase<R_ResetQueryPool> {
  using Rec = A_ResetQueryPool;
  template <class C>
  static void fill(Rec &r, C &, VkQueryPool p, u32 f, u32 n) {
    r.p = p, r.f = f, r.n = n;
  }
  static void call(const RecVk &vk, VkCommandBuffer cb, const Rec &r) { vk.ResetQueryPool(cb, r.p, r.f, r.n); }
};

struct Op_SetBlendConstants : RecOpBase<R_SetBlendConstants> {
  using Rec = A_SetBlendConstants;
  template <class C>
  static void fill(Rec &r, C &, const float *c) {
    // The copier stays unnamed because c is the caller's array in this fill; the floats are copied
    // one by one, since a C array cannot be assigned.
    for (int i = 0; i < 4; i++) r.c[i] = c[i];
  }
  static void call(const RecVk &vk, VkCommandBuffer cb, const Rec &r) { vk.SetBlendConstants(cb, r.c); }
};

struct Op_SetDepthBias : RecOpBase<R_SetDepthBias> {
  using Rec = A_SetDepthBias;
  template <class C>
  static void fill(Rec &r, C &, float c, float cl, float s) {
    r.c = c, r.cl = cl, r.s = s;
  }
  static void call(const RecVk &vk, VkCommandBuffer cb, const Rec &r) { vk.SetDepthBias(cb, r.c, r.cl, r.s); }
};

// The dynamic states of one value: the record holds it, the call passes it on.
#define REC_OP_VALUE(name, T)                                                                                        \
  struct Op_##name : RecOpBase<R_##name> {                                                                           \
    using Rec = A_Value<T>;                                                                                          \
    template <class C>                                                                                               \
    static void fill(Rec &r, C &, T v) {                                                                             \
      r.v = v;                                                                                                       \
    }                                                                                                                \
    static void call(const RecVk &vk, VkCommandBuffer cb, const Rec &r) { vk.name(cb, r.v); }                        \
  };
// The name does triple duty: it forms the Op_ type, the R_ op number and the member of RecVk that
// is called, so a new line compiles only when the last two exist. T is a 32-bit type in each line
// here, which keeps the record at 4 bytes.
REC_OP_VALUE(SetCullMode, VkCullModeFlags)
REC_OP_VALUE(SetDepthBiasEnable, VkBool32)
REC_OP_VALUE(SetDepthCompareOp, VkCompareOp)
REC_OP_VALUE(SetDepthTestEnable, VkBool32)
REC_OP_VALUE(SetDepthWriteEnable, VkBool32)
REC_OP_VALUE(SetFrontFace, VkFrontFace)
REC_OP_VALUE(SetPrimitiveRestartEnable, VkBool32)
REC_OP_VALUE(SetPrimitiveTopology, VkPrimitiveTopology)
REC_OP_VALUE(SetRasterizerDiscardEnable, VkBool32)
REC_OP_VALUE(SetStencilTestEnable, VkBool32)
#undef REC_OP_VALUE

// The stencil states of a face mask and one value.
#define REC_OP_FACE(name)                                                                                            \
  struct Op_##name : RecOpBase<R_##name> {                                                                           \
    using Rec = A_Face<u32>;                                                                                         \
    template <class C>                                                                                               \
    static void fill(Rec &r, C &, VkStencilFaceFlags f, u32 v) {                                                     \
      r.f = f, r.v = v;                                                                                              \
    }                                                                                                                \
    static void call(const RecVk &vk, VkCommandBuffer cb, const Rec &r) { vk.name(cb, r.f, r.v); }                   \
  };
REC_OP_FACE(SetStencilCompareMask)
REC_OP_FACE(SetStencilReference)
REC_OP_FACE(SetStencilWriteMask)
#undef REC_OP_FACE

struct Op_SetScissorWithCount : RecOpBase<R_SetScissorWithCount> {
  using Rec = A_SetScissorWithCount;
  template <class C>
  static void fill(Rec &r, C &c, u32 n, const VkRect2D *rects) {
    r.n = n;
    r.r = rec_arr(c, rects, n);
  }
  static void call(const RecVk &vk, VkCommandBuffer cb, const Rec &r) { vk.SetScissorWithCount(cb, r.n, r.r); }
};

struct Op_SetStencilOp : RecOpBase<R_SetStencilOp> {
  using Rec = A_SetStencilOp;
  template <class C>
  static void fill(Rec &r, C &, VkStencilFaceFlags f, VkStencilOp x, VkStencilOp y, VkStencilOp z, VkCompareOp d) {
    r.f = f, r.x = x, r.y = y, r.z = z, r.d = d;
  }
  static void call(const RecVk &vk, VkCommandBuffer cb, const Rec &r) {
    vk.SetStencilOp(cb, r.f, r.x, r.y, r.z, r.d);
  }
};

struct Op_SetViewportWithCount : RecOpBase<R_SetViewportWithCount> {
  using Rec = A_SetViewportWithCount;
  template <class C>
  static void fill(Rec &r, C &c, u32 n, const VkViewport *v) {
    r.n = n;
    r.v = rec_arr(c, v, n);
  }
  static void call(const RecVk &vk, VkCommandBuffer cb, const Rec &r) { vk.SetViewportWithCount(cb, r.n, r.v); }
};

struct Op_WriteTimestamp : RecOpBase<R_WriteTimestamp> {
  using Rec = A_WriteTimestamp;
  template <class C>
  static void fill(Rec &r, C &, VkPipelineStageFlagBits s, VkQueryPool p, u32 q) {
    r.s = s, r.p = p, r.q = q;
  }
  static void call(const RecVk &vk, VkCommandBuffer cb, const Rec &r) { vk.WriteTimestamp(cb, r.s, r.p, r.q); }
};

struct Op_WriteTimestamp2 : RecOpBase<R_WriteTimestamp2> {
  using Rec = A_WriteTimestamp2;
  template <class C>
  static void fill(Rec &r, C &, VkPipelineStageFlags2 s, VkQueryPool p, u32 q) {
    r.s = s, r.p = p, r.q = q;
  }
  static void call(const RecVk &vk, VkCommandBuffer cb, const Rec &r) { vk.WriteTimestamp2(cb, r.s, r.p, r.q); }
};

// ---- Commands reached through a pointer loaded at device set-up: the packet keeps the pointer ----

struct Op_PushTpl : RecOpBase<R_PushTpl> {
  using Rec = A_PushTpl;
  template <class C>
  static void fill(Rec &r, C &c, PFN_vkCmdPushDescriptorSetWithTemplateKHR fn, VkDescriptorUpdateTemplate tpl,
                   VkPipelineLayout l, u32 set, const void *data, u64 size) {
    r.fn = fn, r.tpl = tpl, r.l = l, r.set = set;
    // The caller must supply the size, since the template is an opaque handle and its layout
    // cannot be asked for here. With RecCopy, that many bytes are taken from data.
    r.data = c.arr(data, size);
  }
  // Template data is a run of 24-byte buffer entries (buffer, offset, range); the buffer and
  // offset of an entry of a plausible uniform range move from draw to draw.
  static void loose(const Rec &r, const u64 *payload, PFN_vkCmdPushDescriptorSetWithTemplateKHR,
                    VkDescriptorUpdateTemplate, VkPipelineLayout, u32, const void *, u64 size) {
    if (size < 24 || rec_nlz >= 255 || !r.data) return;
    const u64 *e = (const u64 *)r.data;
    u32 first = (u32)(e - payload);
    // Each entry marks two words, so the loop goes on only below 255: at 254 both still fit the
    // 256 slots. The division drops an incomplete entry at the end.
    for (u64 k = 0; k < size / 24 && rec_nlz < 255; k++)
      if (e[3 * k + 2] >= 16 && e[3 * k + 2] <= 65536) {
        // The record is 40 bytes, so the data starts at word 5. Entry 1 marks words 8 and 9; its
        // range, word 10, stays strict, so a changed range still shows as a difference. A range of
        // VK_WHOLE_SIZE lies far above 65536, and such an entry is compared strictly as a whole.
        rec_loose_add(first + (u32)(3 * k));
        rec_loose_add(first + (u32)(3 * k) + 1);
      }
  }
  static void call(const RecVk &, VkCommandBuffer cb, const Rec &r) { r.fn(cb, r.tpl, r.l, r.set, r.data); }
};

// Which of a write's three arrays its descriptor type reads; the other two members may hold
// whatever the caller left there and are never followed.
enum RecPushArr { REC_PUSH_NONE, REC_PUSH_BUFFERS, REC_PUSH_IMAGES, REC_PUSH_TEXELS };
// Follows Vulkan's rule for VkWriteDescriptorSet: the descriptor type decides which member is
// read. Picking the wrong one could copy from a pointer the caller never set, so a further type
// that reads one of the arrays needs its own case here.
inline RecPushArr rec_push_arr(VkDescriptorType t) {
  switch (t) {
    case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER:
    case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER:
    case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC:
    case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC:
      return REC_PUSH_BUFFERS;
    case VK_DESCRIPTOR_TYPE_SAMPLER:
    case VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER:
    case VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE:
    case VK_DESCRIPTOR_TYPE_STORAGE_IMAGE:
    case VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT:
      return REC_PUSH_IMAGES;
    case VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER:
    case VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER:
      return REC_PUSH_TEXELS;
    default:
      // Types that land here read none of the three arrays. Acceleration structures, for one, keep
      // their data in a pNext chain, which Op_Push::chained reports.
      return REC_PUSH_NONE;
  }
}

// The writes are copied, then each write's own array (by its descriptor type) behind them; the
// copied write points at that copy and has its other two array members cleared.
struct Op_Push : RecOpBase<R_Push> {
  using Rec = A_Push;
  template <class C>
  static void fill(Rec &r, C &c, PFN_vkCmdPushDescriptorSetKHR fn, VkPipelineBindPoint bp, VkPipelineLayout l,
                   u32 set, u32 n, const VkWriteDescriptorSet *w) {
    r.fn = fn, r.bp = bp, r.l = l, r.set = set, r.n = n;
    // The writes go in as one block before any of their own arrays, because the command wants them
    // contiguous. A uniform buffer write and a write of two combined image samplers need 40 + 2 *
    // 64 + 24 + 2 * 24 = 240 bytes, 30 words.
    r.w = rec_arr(c, w, n);
    // Sizing has to look into each write as well, because the total depends on the types and
    // counts found there. The direct path needs nothing beyond the caller's pointer and skips the
    // loop.
    if constexpr (C::copies || C::sizes) {
      for (u32 i = 0; i < n && w; i++) {
        const VkWriteDescriptorSet &s = w[i];
        const VkDescriptorBufferInfo *bi = nullptr;
        const VkDescriptorImageInfo *ii = nullptr;
        const VkBufferView *tv = nullptr;
        switch (rec_push_arr(s.descriptorType)) {
          case REC_PUSH_BUFFERS:
            bi = rec_arr(c, s.pBufferInfo, s.descriptorCount);
            break;
          case REC_PUSH_IMAGES:
            ii = rec_arr(c, s.pImageInfo, s.descriptorCount);
            break;
          case REC_PUSH_TEXELS:
            tv = rec_arr(c, s.pTexelBufferView, s.descriptorCount);
            break;
          case REC_PUSH_NONE:
            break;
        }
        // Only the copying pass may write: while sizing, r.w is still the caller's own array. The
        // cast is valid after copying because r.w then points into the ring, which is not const.
        if constexpr (C::copies) {
          VkWriteDescriptorSet &d = const_cast<VkWriteDescriptorSet &>(r.w[i]);
          // Setting all three, with null for at least two of them, also keeps leftover caller
          // pointers out of the packet's hash, where they would make equal pushes look different.
          d.pBufferInfo = bi;
          d.pImageInfo = ii;
          d.pTexelBufferView = tv;
        }
      }
    }
  }
  static bool chained(PFN_vkCmdPushDescriptorSetKHR, VkPipelineBindPoint, VkPipelineLayout, u32, u32 n,
                      const VkWriteDescriptorSet *w) {
    for (u32 i = 0; i < n && w; i++)
      if (w[i].pNext) return true;
    return false;
  }
  static void guard(VkCommandBuffer cb, PFN_vkCmdPushDescriptorSetKHR, VkPipelineBindPoint bp, VkPipelineLayout,
                    u32 set, u32, const VkWriteDescriptorSet *) {
    // Pushed descriptors have no set handle, so the guard gets only the bind point and the set
    // number.
    if (vk_guard_on()) vk_guard_pushed(cb, bp, set);
  }
  static void call(const RecVk &, VkCommandBuffer cb, const Rec &r) { r.fn(cb, r.bp, r.l, r.set, r.n, r.w); }
};

struct Op_VertexInput : RecOpBase<R_VertexInput> {
  using Rec = A_VertexInput;
  template <class C>
  static void fill(Rec &r, C &c, PFN_vkCmdSetVertexInputEXT fn, u32 nb, const VkVertexInputBindingDescription2EXT *b,
                   u32 na, const VkVertexInputAttributeDescription2EXT *v) {
    r.fn = fn, r.nb = nb, r.na = na;
    r.b = rec_arr(c, b, nb);
    r.v = rec_arr(c, v, na);
  }
  static void call(const RecVk &, VkCommandBuffer cb, const Rec &r) { r.fn(cb, r.nb, r.b, r.na, r.v); }
};

struct Op_Bool : RecOpBase<R_Bool> {
  using Rec = A_Bool;
  template <class C>
  static void fill(Rec &r, C &, PFN_vkCmdSetDepthClampEnableEXT fn, VkBool32 v) {
    r.fn = fn, r.v = v;
  }
  static void call(const RecVk &, VkCommandBuffer cb, const Rec &r) { r.fn(cb, r.v); }
};

struct Op_PolygonMode : RecOpBase<R_PolygonMode> {
  using Rec = A_PolygonMode;
  template <class C>
  static void fill(Rec &r, C &, PFN_vkCmdSetPolygonModeEXT fn, VkPolygonMode m) {
    r.fn = fn, r.m = m;
  }
  static void call(const RecVk &, VkCommandBuffer cb, const Rec &r) { r.fn(cb, r.m); }
};

struct Op_DrawMesh : RecOpBase<R_DrawMesh> {
  using Rec = A_DrawMesh;
  template <class C>
  static void fill(Rec &r, C &, PFN_vkCmdDrawMeshTasksEXT fn, u32 x, u32 y, u32 z) {
    r.fn = fn, r.x = x, r.y = y, r.z = z;
  }
  static void call(const RecVk &, VkCommandBuffer cb, const Rec &r) { r.fn(cb, r.x, r.y, r.z); }
};

// State for a run of colour attachments: v[0] applies to target first, v[1] to the next, n in all.
// With first = 1 and n = 2, targets 1 and 2 are set.
template <u32 Op, class F, class T>
struct RecOpTargets : RecOpBase<Op> {
  using Rec = A_Targets<F, T>;
  template <class C>
  static void fill(Rec &r, C &c, F fn, u32 first, u32 n, const T *v) {
    r.fn = fn, r.first = first, r.n = n;
    r.v = rec_arr(c, v, n);
  }
  static void call(const RecVk &, VkCommandBuffer cb, const Rec &r) { r.fn(cb, r.first, r.n, r.v); }
};
// An element is 4 bytes here, so three of them are padded from 12 to 16 bytes; the payload is then
// 24 + 16 = 40.
struct Op_BlendEnable : RecOpTargets<R_BlendEnable, PFN_vkCmdSetColorBlendEnableEXT, VkBool32> {};
struct Op_BlendEquation : RecOpTargets<R_BlendEquation, PFN_vkCmdSetColorBlendEquationEXT, VkColorBlendEquationEXT> {};
struct Op_WriteMask : RecOpTargets<R_WriteMask, PFN_vkCmdSetColorWriteMaskEXT, VkColorComponentFlags> {};

struct Op_Marker : RecOpBase<R_Marker> {
  using Rec = A_Marker;
  template <class C>
  static void fill(Rec &r, C &, PFN_vkCmdWriteBufferMarkerAMD fn, VkPipelineStageFlagBits stage, VkBuffer b,
                   VkDeviceSize o, u32 v) {
    r.fn = fn, r.stage = stage, r.b = b, r.o = o, r.v = v;
  }
  static void call(const RecVk &, VkCommandBuffer cb, const Rec &r) { r.fn(cb, r.stage, r.b, r.o, r.v); }
};

struct Op_Checkpoint : RecOpBase<R_Checkpoint> {
  using Rec = A_Checkpoint;
  template <class C>
  static void fill(Rec &r, C &, PFN_vkCmdSetCheckpointNV fn, const void *m) {
    r.fn = fn, r.m = m;
  }
  static void call(const RecVk &, VkCommandBuffer cb, const Rec &r) { r.fn(cb, r.m); }
};

// Every kind, in op order: the name table, the recorder's calls and the checks below come from
// this one list.
#define REC_OP_LIST(X)                                                                                               \
  X(BeginQuery) X(BeginRendering) X(BindDescriptorSets) X(BindIndexBuffer) X(BindPipeline) X(BindVertexBuffers2)     \
  X(BlitImage) X(ClearAttachments) X(ClearColorImage) X(ClearDepthStencilImage) X(CopyBuffer) X(CopyBufferToImage)   \
  X(CopyImage) X(CopyImageToBuffer) X(Dispatch) X(DispatchIndirect) X(Draw) X(DrawIndexed) X(DrawIndexedIndirect)    \
  X(DrawIndexedIndirectCount) X(DrawIndirect) X(DrawIndirectCount) X(EndQuery) X(EndRendering) X(FillBuffer)         \
  X(PipelineBarrier2) X(PushConstants) X(ResetQueryPool) X(ResolveImage) X(SetBlendConstants) X(SetCullMode)         \
  X(SetDepthBias) X(SetDepthBiasEnable) X(SetDepthCompareOp) X(SetDepthTestEnable) X(SetDepthWriteEnable)            \
  X(SetFrontFace) X(SetPrimitiveRestartEnable) X(SetPrimitiveTopology) X(SetRasterizerDiscardEnable)                 \
  X(SetScissorWithCount) X(SetStencilCompareMask) X(SetStencilOp) X(SetStencilReference) X(SetStencilTestEnable)     \
  X(SetStencilWriteMask) X(SetViewportWithCount) X(WriteTimestamp) X(WriteTimestamp2) X(PushTpl) X(Push)             \
  X(VertexInput) X(Bool) X(PolygonMode) X(DrawMesh) X(BlendEnable) X(BlendEquation) X(WriteMask) X(Marker)           \
  X(Checkpoint)

// A record's pointers must stay 8-byte aligned in the ring, and arrays start right behind it.
#define REC_OP_CHECK(name)                                                                                           \
  static_assert(Op_##name::op == R_##name);                                                                          \
  static_assert(alignof(Op_##name::Rec) <= 8);                                                                       \
  static_assert(__is_trivially_copyable(Op_##name::Rec));
// The first check ties a kind to its op number, but none compares it with the kind's place in the
// list. That order still counts: rec_make.cpp fills kMake and kNames from the list by position,
// with slot 0 for the pad, so the first entry must have op 1. Trivial copying matters because
// records are plain words in the ring, read there through a pointer cast.
REC_OP_LIST(REC_OP_CHECK)
#undef REC_OP_CHECK

// The payload sizes the writers ask for (without arrays) are those of the packet catalogue.
static_assert(sizeof(A_BeginQuery) == 16 && sizeof(VkRenderingInfo) == 72 && sizeof(VkRenderingAttachmentInfo) == 72);
static_assert(sizeof(A_BindDescriptorSets) == 48 && sizeof(A_BindIndexBuffer) == 24 && sizeof(A_BindPipeline) == 16);
static_assert(sizeof(A_BindVertexBuffers2) == 40 && sizeof(Op_BlitImage::Rec) == 48 && sizeof(A_ClearAttachments) == 24);
// A size such as 12 is not a whole number of words, which does no harm in a record with no array
// behind it. A record with a pointer has alignment 8 and so a size that is a multiple of 8, which
// puts its first array on a word boundary.
static_assert(sizeof(A_ClearImage) == 40 && sizeof(Op_CopyBuffer::Rec) == 32 && sizeof(A_Dispatch) == 12);
static_assert(sizeof(A_DispatchIndirect) == 16 && sizeof(A_Draw) == 16 && sizeof(A_DrawIndexed) == 20);
static_assert(sizeof(A_DrawIndirect) == 24 && sizeof(A_DrawIndirectCount) == 40 && sizeof(A_EndQuery) == 16);
static_assert(sizeof(A_EndRendering) == 4 && sizeof(A_FillBuffer) == 32 && sizeof(VkDependencyInfo) == 64);
// Each structure is a multiple of 8 bytes, so arrays of them follow one another without padding.
static_assert(sizeof(VkMemoryBarrier2) == 48 && sizeof(VkBufferMemoryBarrier2) == 80 &&
              sizeof(VkImageMemoryBarrier2) == 96);
static_assert(sizeof(A_PushConstants) == 32 && sizeof(A_ResetQueryPool) == 16 && sizeof(A_SetBlendConstants) == 16);
// A_Value<u32> and A_Face<u32> stand for every use of these templates above, whose value types are
// all 32 bits wide.
static_assert(sizeof(A_SetDepthBias) == 12 && sizeof(A_Value<u32>) == 4 && sizeof(A_Face<u32>) == 8);
static_assert(sizeof(A_SetStencilOp) == 20 && sizeof(A_SetViewportWithCount) == 16 && sizeof(A_WriteTimestamp) == 24);
static_assert(sizeof(A_WriteTimestamp2) == 24 && sizeof(A_PushTpl) == 40 && sizeof(A_Push) == 40);
static_assert(sizeof(VkWriteDescriptorSet) == 64 && sizeof(A_VertexInput) == 32 && sizeof(A_Bool) == 16);
static_assert(sizeof(A_PolygonMode) == 16 && sizeof(A_DrawMesh) == 24 && sizeof(Op_BlendEnable::Rec) == 24);
static_assert(sizeof(A_Marker) == 40 && sizeof(A_Checkpoint) == 16);
