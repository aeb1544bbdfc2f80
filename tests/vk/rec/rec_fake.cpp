/*
 * Replaces the Vulkan commands the recorder calls with functions that only write down what they
 * were given. Each one serialises its arguments into a Ser, arrays by content, and log appends the
 * result to the shared fake.calls under its mutex, with the command buffer and whether the call
 * came on the test's thread. Most are reached through fake_table, which the fixture installs
 * before each test; the push and extension functions below it are separate. Two calls with equal
 * arguments give equal strings even if their arrays lay at different addresses, which are kept
 * apart in ptrs.
 */
#include "tests/vk/rec/rec_fake.h"

#include <cstring>

#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/rec/vk_rec_diff.h"

FakeVk fake;
// Size in bytes of the data behind a push template. 0 means that the data itself begins with its
// size as a u64.
std::atomic<u64> fake_tpl_size{0};

namespace {

// Collects one call: s holds what is compared by value, ptrs the array addresses as received, so a
// test can look at content and at address separately.
struct Ser {
  std::string s;
  std::vector<const void *> ptrs;
  template <class T>
  void v(const T &x) {
    // Appends the object's raw bytes. A pointer passed here, such as a pNext, is logged as an
    // address and not followed.
    s.append((const char *)&x, sizeof x);
  }
  // An array by content; with no elements the pointer does not matter (Vulkan ignores it).
  void bytes(const void *p, u64 n) {
    // The address is noted before the checks, so empty and null arrays have an entry too.
    ptrs.push_back(p);
    if (!n) {
      s += "<empty>";
    } else if (!p) {
      // A null array with a non-zero size is logged as a marker instead of being read.
      s += "<null>";
    } else {
      // The length goes first, so the end of one array cannot be mistaken for the start of the
      // next.
      v(n);
      s.append((const char *)p, n);
    }
  }
  template <class T>
  void arr(const T *p, u64 n) {
    // Turns an element count into bytes: three u32 values become 12. A single structure is passed
    // as an array of one, which also covers a null pointer to it.
    bytes(p, n * sizeof(T));
  }
};

// May run on the recorder's thread or on the test's, hence the lock. It moves the contents out of
// s, so a caller must log last.
void log(const char *name, VkCommandBuffer cb, Ser &s) {
  std::lock_guard<std::mutex> g(fake.m);
  fake.calls.push_back({name, cb, std::move(s.s), std::this_thread::get_id() == fake.test_thread, std::move(s.ptrs)});
}

// Defines f_name and logs it under the bare name. The parameter list must call the command buffer
// cb, which the macro uses by that name. A body with several steps needs its own parentheses: they
// keep its commas from being taken as separate macro arguments.
#define FAKE(name, params, body)        \
  void VKAPI_CALL f_##name params {     \
    Ser s;                              \
    body;                               \
    log(#name, cb, s);                  \
  }

FAKE(BeginQuery, (VkCommandBuffer cb, VkQueryPool p, u32 q, VkQueryControlFlags f), (s.v(p), s.v(q), s.v(f)))
void VKAPI_CALL f_BeginRendering(VkCommandBuffer cb, const VkRenderingInfo *i) {
  // Written out because the arguments sit behind a pointer: logging that pointer alone would say
  // nothing about the attachments. Depth and stencil are optional, and a null one shows up as the
  // null marker.
  Ser s;
  s.v(i->pNext), s.v(i->flags), s.v(i->renderArea), s.v(i->layerCount), s.v(i->viewMask);
  s.v(i->colorAttachmentCount);
  s.arr(i->pColorAttachments, i->colorAttachmentCount);
  s.arr(i->pDepthAttachment, 1);
  s.arr(i->pStencilAttachment, 1);
  log("BeginRendering", cb, s);
}
// The counts are logged as well as the arrays, so a wrong count is seen even where the array is
// empty. Sets and dynamic offsets each have their own.
FAKE(BindDescriptorSets,
     (VkCommandBuffer cb, VkPipelineBindPoint bp, VkPipelineLayout l, u32 first, u32 n, const VkDescriptorSet *sets,
      u32 nd, const u32 *d),
     (s.v(bp), s.v(l), s.v(first), s.v(n), s.arr(sets, n), s.v(nd), s.arr(d, nd)))
FAKE(BindIndexBuffer, (VkCommandBuffer cb, VkBuffer b, VkDeviceSize o, VkIndexType t), (s.v(b), s.v(o), s.v(t)))
FAKE(BindPipeline, (VkCommandBuffer cb, VkPipelineBindPoint bp, VkPipeline p), (s.v(bp), s.v(p)))
FAKE(BindVertexBuffers2,
     (VkCommandBuffer cb, u32 first, u32 n, const VkBuffer *b, const VkDeviceSize *o, const VkDeviceSize *sz,
      const VkDeviceSize *st),
     (s.v(first), s.v(n), s.arr(b, n), s.arr(o, n), s.arr(sz, n), s.arr(st, n)))
FAKE(BlitImage,
     (VkCommandBuffer cb, VkImage si, VkImageLayout sl, VkImage di, VkImageLayout dl, u32 n, const VkImageBlit *r,
      VkFilter f),
     (s.v(si), s.v(sl), s.v(di), s.v(dl), s.v(n), s.arr(r, n), s.v(f)))
FAKE(ClearAttachments, (VkCommandBuffer cb, u32 na, const VkClearAttachment *a, u32 nr, const VkClearRect *r),
     (s.v(na), s.arr(a, na), s.v(nr), s.arr(r, nr)))
FAKE(ClearColorImage,
     (VkCommandBuffer cb, VkImage i, VkImageLayout l, const VkClearColorValue *c, u32 n,
      const VkImageSubresourceRange *r),
     (s.v(i), s.v(l), s.arr(c, 1), s.v(n), s.arr(r, n)))
FAKE(ClearDepthStencilImage,
     (VkCommandBuffer cb, VkImage i, VkImageLayout l, const VkClearDepthStencilValue *c, u32 n,
      const VkImageSubresourceRange *r),
     (s.v(i), s.v(l), s.arr(c, 1), s.v(n), s.arr(r, n)))
FAKE(CopyBuffer, (VkCommandBuffer cb, VkBuffer a, VkBuffer b, u32 n, const VkBufferCopy *r),
     (s.v(a), s.v(b), s.v(n), s.arr(r, n)))
FAKE(CopyBufferToImage,
     (VkCommandBuffer cb, VkBuffer a, VkImage b, VkImageLayout l, u32 n, const VkBufferImageCopy *r),
     (s.v(a), s.v(b), s.v(l), s.v(n), s.arr(r, n)))
FAKE(CopyImage,
     (VkCommandBuffer cb, VkImage si, VkImageLayout sl, VkImage di, VkImageLayout dl, u32 n, const VkImageCopy *r),
     (s.v(si), s.v(sl), s.v(di), s.v(dl), s.v(n), s.arr(r, n)))
FAKE(CopyImageToBuffer,
     (VkCommandBuffer cb, VkImage a, VkImageLayout l, VkBuffer b, u32 n, const VkBufferImageCopy *r),
     (s.v(a), s.v(l), s.v(b), s.v(n), s.arr(r, n)))
FAKE(Dispatch, (VkCommandBuffer cb, u32 x, u32 y, u32 z), (s.v(x), s.v(y), s.v(z)))
FAKE(DispatchIndirect, (VkCommandBuffer cb, VkBuffer b, VkDeviceSize o), (s.v(b), s.v(o)))
FAKE(Draw, (VkCommandBuffer cb, u32 n, u32 i, u32 f, u32 fi), (s.v(n), s.v(i), s.v(f), s.v(fi)))
FAKE(DrawIndexed, (VkCommandBuffer cb, u32 n, u32 i, u32 f, i32 v, u32 fi),
     (s.v(n), s.v(i), s.v(f), s.v(v), s.v(fi)))
FAKE(DrawIndexedIndirect, (VkCommandBuffer cb, VkBuffer b, VkDeviceSize o, u32 n, u32 st),
     (s.v(b), s.v(o), s.v(n), s.v(st)))
FAKE(DrawIndexedIndirectCount,
     (VkCommandBuffer cb, VkBuffer b, VkDeviceSize o, VkBuffer c, VkDeviceSize co, u32 n, u32 st),
     (s.v(b), s.v(o), s.v(c), s.v(co), s.v(n), s.v(st)))
FAKE(DrawIndirect, (VkCommandBuffer cb, VkBuffer b, VkDeviceSize o, u32 n, u32 st),
     (s.v(b), s.v(o), s.v(n), s.v(st)))
FAKE(DrawIndirectCount,
     (VkCommandBuffer cb, VkBuffer b, VkDeviceSize o, VkBuffer c, VkDeviceSize co, u32 n, u32 st),
     (s.v(b), s.v(o), s.v(c), s.v(co), s.v(n), s.v(st)))
FAKE(EndQuery, (VkCommandBuffer cb, VkQueryPool p, u32 q), (s.v(p), s.v(q)))
FAKE(EndRendering, (VkCommandBuffer cb), (void)0)
FAKE(FillBuffer, (VkCommandBuffer cb, VkBuffer b, VkDeviceSize o, VkDeviceSize n, u32 v),
     (s.v(b), s.v(o), s.v(n), s.v(v)))
void VKAPI_CALL f_PipelineBarrier2(VkCommandBuffer cb, const VkDependencyInfo *d) {
  // Follows the three barrier arrays by content, each with its count. The pNext inside an element
  // stays an address.
  Ser s;
  s.v(d->pNext), s.v(d->dependencyFlags);
  s.v(d->memoryBarrierCount), s.arr(d->pMemoryBarriers, d->memoryBarrierCount);
  s.v(d->bufferMemoryBarrierCount), s.arr(d->pBufferMemoryBarriers, d->bufferMemoryBarrierCount);
  s.v(d->imageMemoryBarrierCount), s.arr(d->pImageMemoryBarriers, d->imageMemoryBarrierCount);
  log("PipelineBarrier2", cb, s);
}
// Uses bytes and not arr because n is already a size in bytes.
FAKE(PushConstants, (VkCommandBuffer cb, VkPipelineLayout l, VkShaderStageFlags st, u32 o, u32 n, const void *v),
     (s.v(l), s.v(st), s.v(o), s.v(n), s.bytes(v, n)))
FAKE(ResetQueryPool, (VkCommandBuffer cb, VkQueryPool p, u32 f, u32 n), (s.v(p), s.v(f), s.v(n)))
FAKE(ResolveImage,
     (VkCommandBuffer cb, VkImage si, VkImageLayout sl, VkImage di, VkImageLayout dl, u32 n,
      const VkImageResolve *r),
     (s.v(si), s.v(sl), s.v(di), s.v(dl), s.v(n), s.arr(r, n)))
FAKE(SetBlendConstants, (VkCommandBuffer cb, const float c[4]), s.arr(c, 4))
FAKE(SetCullMode, (VkCommandBuffer cb, VkCullModeFlags v), s.v(v))
FAKE(SetDepthBias, (VkCommandBuffer cb, float a, float b, float c), (s.v(a), s.v(b), s.v(c)))
FAKE(SetDepthBiasEnable, (VkCommandBuffer cb, VkBool32 v), s.v(v))
FAKE(SetDepthCompareOp, (VkCommandBuffer cb, VkCompareOp v), s.v(v))
FAKE(SetDepthTestEnable, (VkCommandBuffer cb, VkBool32 v), s.v(v))
FAKE(SetDepthWriteEnable, (VkCommandBuffer cb, VkBool32 v), s.v(v))
FAKE(SetFrontFace, (VkCommandBuffer cb, VkFrontFace v), s.v(v))
FAKE(SetPrimitiveRestartEnable, (VkCommandBuffer cb, VkBool32 v), s.v(v))
FAKE(SetPrimitiveTopology, (VkCommandBuffer cb, VkPrimitiveTopology v), s.v(v))
FAKE(SetRasterizerDiscardEnable, (VkCommandBuffer cb, VkBool32 v), s.v(v))
FAKE(SetScissorWithCount, (VkCommandBuffer cb, u32 n, const VkRect2D *r), (s.v(n), s.arr(r, n)))
FAKE(SetStencilCompareMask, (VkCommandBuffer cb, VkStencilFaceFlags f, u32 v), (s.v(f), s.v(v)))
FAKE(SetStencilOp,
     (VkCommandBuffer cb, VkStencilFaceFlags f, VkStencilOp a, VkStencilOp b, VkStencilOp c, VkCompareOp d),
     (s.v(f), s.v(a), s.v(b), s.v(c), s.v(d)))
FAKE(SetStencilReference, (VkCommandBuffer cb, VkStencilFaceFlags f, u32 v), (s.v(f), s.v(v)))
FAKE(SetStencilTestEnable, (VkCommandBuffer cb, VkBool32 v), s.v(v))
FAKE(SetStencilWriteMask, (VkCommandBuffer cb, VkStencilFaceFlags f, u32 v), (s.v(f), s.v(v)))
FAKE(SetViewportWithCount, (VkCommandBuffer cb, u32 n, const VkViewport *v), (s.v(n), s.arr(v, n)))
FAKE(WriteTimestamp, (VkCommandBuffer cb, VkPipelineStageFlagBits st, VkQueryPool p, u32 q),
     (s.v(st), s.v(p), s.v(q)))
FAKE(WriteTimestamp2, (VkCommandBuffer cb, VkPipelineStageFlags2 st, VkQueryPool p, u32 q),
     (s.v(st), s.v(p), s.v(q)))

}  // namespace

// Filled by position, so the order must match the members of RecVk exactly. The compiler does not
// catch a swap of two entries with the same signature, such as depth test enable and depth write
// enable; calls would then be logged under the wrong name.
const RecVk fake_table = {
    f_BeginQuery,        f_BeginRendering,       f_BindDescriptorSets,
    f_BindIndexBuffer,   f_BindPipeline,         f_BindVertexBuffers2,
    f_BlitImage,         f_ClearAttachments,     f_ClearColorImage,
    f_ClearDepthStencilImage, f_CopyBuffer,      f_CopyBufferToImage,
    f_CopyImage,         f_CopyImageToBuffer,    f_Dispatch,
    f_DispatchIndirect,  f_Draw,                 f_DrawIndexed,
    f_DrawIndexedIndirect, f_DrawIndexedIndirectCount, f_DrawIndirect,
    f_DrawIndirectCount, f_EndQuery,             f_EndRendering,
    f_FillBuffer,        f_PipelineBarrier2,     f_PushConstants,
    f_ResetQueryPool,    f_ResolveImage,         f_SetBlendConstants,
    f_SetCullMode,       f_SetDepthBias,         f_SetDepthBiasEnable,
    f_SetDepthCompareOp, f_SetDepthTestEnable,   f_SetDepthWriteEnable,
    f_SetFrontFace,      f_SetPrimitiveRestartEnable, f_SetPrimitiveTopology,
    f_SetRasterizerDiscardEnable, f_SetScissorWithCount, f_SetStencilCompareMask,
    f_SetStencilOp,      f_SetStencilReference,  f_SetStencilTestEnable,
    f_SetStencilWriteMask, f_SetViewportWithCount, f_WriteTimestamp,
    f_WriteTimestamp2,
};

// The call carries no size for its data, so the size comes from fake_tpl_size or from the data
// itself.
void VKAPI_CALL fake_push_tpl(VkCommandBuffer cb, VkDescriptorUpdateTemplate tpl, VkPipelineLayout l, u32 set,
                              const void *data) {
  Ser s;
  s.v(tpl), s.v(l), s.v(set);
  u64 n = fake_tpl_size.load();
  // With a size of 24 in the first eight bytes, 24 bytes are logged, those eight included. memcpy
  // avoids assuming that data is aligned for a u64. Null data with no size set keeps n at 0 and is
  // logged as empty.
  if (!n && data) memcpy(&n, data, 8);
  s.bytes(data, n);
  log("PushTpl", cb, s);
}

// Logs each write's plain members and then the one info array its descriptor type selects, so two
// calls match when the arrays hold the same content.
void VKAPI_CALL fake_push(VkCommandBuffer cb, VkPipelineBindPoint bp, VkPipelineLayout l, u32 set, u32 n,
                          const VkWriteDescriptorSet *w) {
  Ser s;
  s.v(bp), s.v(l), s.v(set), s.v(n);
  for (u32 i = 0; i < n; i++) {
    const VkWriteDescriptorSet &x = w[i];
    s.v(x.sType), s.v(x.pNext), s.v(x.dstSet), s.v(x.dstBinding), s.v(x.dstArrayElement), s.v(x.descriptorCount);
    s.v(x.descriptorType);
    // What the type says is read; the other two members are whatever the caller left.
    switch (x.descriptorType) {
      case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER:
      case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER:
      case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC:
      case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC:
        // The buffer types, dynamic ones included, describe themselves through pBufferInfo.
        s.arr(x.pBufferInfo, x.descriptorCount);
        break;
      case VK_DESCRIPTOR_TYPE_SAMPLER:
      case VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER:
      case VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE:
      case VK_DESCRIPTOR_TYPE_STORAGE_IMAGE:
      case VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT:
        // Samplers and images share pImageInfo, even where a type uses only part of each element.
        s.arr(x.pImageInfo, x.descriptorCount);
        break;
      case VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER:
      case VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER:
        s.arr(x.pTexelBufferView, x.descriptorCount);
        break;
      // Other types add no array; only the members logged above and the three addresses below
      // remain.
      default:
        break;
    }
    // All three addresses are noted in this fixed order, read or not, without following them. A
    // type handled above has already added the address of its array, so such a write has four
    // entries in ptrs and any other has three.
    s.ptrs.push_back(x.pBufferInfo);
    s.ptrs.push_back(x.pImageInfo);
    s.ptrs.push_back(x.pTexelBufferView);
  }
  log("Push", cb, s);
}

// Like FAKE, but the function's name and the logged name are given separately, because these
// functions carry a fake_ prefix and are defined outside the unnamed namespace.
#define FAKE_EXT(fname, name, params, body) \
  void VKAPI_CALL fname params {            \
    Ser s;                                  \
    body;                                   \
    log(name, cb, s);                       \
  }
// Bindings and attributes each go in as count and content, so a different order of the same
// elements counts as a different call.
FAKE_EXT(fake_vertex_input, "VertexInput",
         (VkCommandBuffer cb, u32 nb, const VkVertexInputBindingDescription2EXT *b, u32 na,
          const VkVertexInputAttributeDescription2EXT *a),
         (s.v(nb), s.arr(b, nb), s.v(na), s.arr(a, na)))
FAKE_EXT(fake_depth_clamp, "DepthClamp", (VkCommandBuffer cb, VkBool32 v), s.v(v))
FAKE_EXT(fake_alpha_to_coverage, "AlphaToCoverage", (VkCommandBuffer cb, VkBool32 v), s.v(v))
FAKE_EXT(fake_polygon_mode, "PolygonMode", (VkCommandBuffer cb, VkPolygonMode v), s.v(v))
FAKE_EXT(fake_draw_mesh, "DrawMesh", (VkCommandBuffer cb, u32 x, u32 y, u32 z), (s.v(x), s.v(y), s.v(z)))
FAKE_EXT(fake_blend_enable, "BlendEnable", (VkCommandBuffer cb, u32 f, u32 n, const VkBool32 *v),
         (s.v(f), s.v(n), s.arr(v, n)))
FAKE_EXT(fake_blend_equation, "BlendEquation", (VkCommandBuffer cb, u32 f, u32 n, const VkColorBlendEquationEXT *v),
         (s.v(f), s.v(n), s.arr(v, n)))
FAKE_EXT(fake_write_mask, "WriteMask", (VkCommandBuffer cb, u32 f, u32 n, const VkColorComponentFlags *v),
         (s.v(f), s.v(n), s.arr(v, n)))
FAKE_EXT(fake_marker, "Marker", (VkCommandBuffer cb, VkPipelineStageFlagBits st, VkBuffer b, VkDeviceSize o, u32 v),
         (s.v(st), s.v(b), s.v(o), s.v(v)))
FAKE_EXT(fake_checkpoint, "Checkpoint", (VkCommandBuffer cb, const void *m), s.v(m))

void RecTest::SetUp() {
  // The recorder is reset before the table is changed, and the log is cleared after both, so a
  // test starts with an empty list.
  rec_test_rearm();
  rec_vk_set(&fake_table);
  // Back to reading the size from the data, in case an earlier test had set one.
  fake_tpl_size.store(0);
  // 2,000,000 ns is 2 ms. TearDown sets the same value, so a test may change it freely.
  rec_test_sleep_ns(2000000);
  std::lock_guard<std::mutex> g(fake.m);
  fake.calls.clear();
  // The fixture's setup runs on the same thread as the test body, so log can tell direct calls
  // from those made by the recorder's thread.
  fake.test_thread = std::this_thread::get_id();
}

void RecTest::TearDown() {
  // Resets the recorder while the table of fakes is still installed; only then is the table taken
  // away.
  rec_test_rearm();
  // A global switch: without this, a test that turns it on would leave it on for the next one.
  rec_diff_on = 0;
  rec_vk_set(nullptr);
  rec_test_sleep_ns(2000000);
}
