// Transfers on the software driver with validation on: buffer copies and fills of a guest range
// backed by a host-visible buffer, copies between textures and buffers, texture copies, blits,
// resolves and clears read back from the GPU; and samples-passed reports on a device that hides
// hostQueryReset (through the test layer, in a fresh process).
#include <gtest/gtest.h>
#include <vk_mem_alloc.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "gfx/qgx/tex/qgx_tex.h"
#include "gfx/vk/exec/xfer/xfer_int.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/sync/vk_sync.h"
#include "gfx/vk/tex/reg/tex_reg_int.h"
#include "tests/vk/exec/pass/pass_world.h"
#include "tests/vk/exec/xfer/draw_programs.h"

namespace {

constexpr u64 kBytes = 1 << 16;
u8 *g_map;
VkBuffer g_buf;

// Maps a guest address, here a pointer into the mapped buffer, to the Vulkan buffer and offset.
// The lower bound is tested before subtracting and size is compared with what remains, so neither
// step wraps. at(1024) gives offset 1024 and avail 65536 - 1024 = 64512.
int resolve(u64 addr, u64 size, VkMemSpan *out) {
  *out = {};
  const u64 lo = (u64)(uintptr_t)g_map;
  if (!g_map || addr < lo || addr - lo >= kBytes || size > kBytes - (addr - lo)) return 0;
  out->buffer = g_buf;
  out->offset = addr - lo;
  // Reports all that is left from addr to the end of the buffer, not just the size asked for.
  out->avail = kBytes - (addr - lo);
  out->cls = VK_MCLS_HOST_CACHED;
  return 1;
}

// Adds to the pass fixture one host-visible buffer that serves as guest memory. Ops find it
// through the resolve seam; tests fill it, flush, replay, invalidate and then compare.
class XferDevice : public PassWorld {
 protected:
  VmaAllocation alloc = nullptr;

  void SetUp() override {
    PassWorld::SetUp();
    // A failed assertion in the base SetUp returns only from that function, so the failure and a
    // missing device have to be checked here.
    if (HasFatalFailure() || !c) return;
    VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    bi.size = kBytes;
    bi.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    VmaAllocationCreateInfo ai{};
    ai.usage = VMA_MEMORY_USAGE_AUTO;
    // Random host access is requested because the tests also read results back; the mapping lasts
    // as long as the allocation, so g_map stays valid until TearDown.
    ai.flags = VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT | VMA_ALLOCATION_CREATE_MAPPED_BIT;
    VmaAllocationInfo info{};
    ASSERT_EQ(vmaCreateBuffer(c->vma, &bi, &ai, &g_buf, &alloc, &info), VK_SUCCESS);
    g_map = static_cast<u8 *>(info.pMappedData);
    memset(g_map, 0, kBytes);
    vmaFlushAllocation(c->vma, alloc, 0, VK_WHOLE_SIZE);
    // Clearing first leaves every other seam at its default. The gpu_write seam then becomes a
    // no-op, as this memory is tracked by no one.
    xfer_seams = {};
    xfer_seams.resolve = resolve;
    xfer_seams.gpu_write = [](VkExec *, u64, u64) {};
  }
  void TearDown() override {
    xfer_seams = {};
    if (c && g_buf) {
      // Submitted work may still use the buffer, so the GPU has to finish before it is destroyed.
      vk_sync_finish();
      vmaDestroyBuffer(c->vma, g_buf, alloc);
    }
    if (c) {
      if (pipe) vkDestroyPipeline(c->device, pipe, nullptr);
      if (layout) vkDestroyPipelineLayout(c->device, layout, nullptr);
      vk_exec_xfer_shutdown();
    }
    // These globals outlive the fixture. Left set, a later SetUp that stops early would let
    // TearDown destroy the old buffer a second time.
    g_buf = VK_NULL_HANDLE;
    g_map = nullptr;
    // Comes last because the cleanup above still needs the device and allocator of the base
    // fixture.
    PassWorld::TearDown();
  }
  VkPipeline pipe = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;

  // A pipeline that draws a white triangle over the whole 16 x 16 target.
  void make_pipeline(VkFormat color) {
    // An assertion in this helper returns only from the helper, so callers have to check pipe
    // afterwards.
    VkShaderModule mod[2];
    const std::pair<const uint32_t *, size_t> code[2] = {{kTriVert, sizeof kTriVert}, {kWhiteFrag, sizeof kWhiteFrag}};
    for (int i = 0; i < 2; i++) {
      VkShaderModuleCreateInfo mi{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
      // codeSize is in bytes, which is why the table carries sizeof and not a word count.
      mi.codeSize = code[i].second;
      mi.pCode = code[i].first;
      ASSERT_EQ(vkCreateShaderModule(c->device, &mi, nullptr, &mod[i]), VK_SUCCESS);
    }
    VkPipelineLayoutCreateInfo li{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    ASSERT_EQ(vkCreatePipelineLayout(c->device, &li, nullptr, &layout), VK_SUCCESS);
    VkPipelineShaderStageCreateInfo st[2]{};
    for (int i = 0; i < 2; i++) {
      st[i].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
      st[i].stage = i ? VK_SHADER_STAGE_FRAGMENT_BIT : VK_SHADER_STAGE_VERTEX_BIT;
      st[i].module = mod[i];
      st[i].pName = "main";
    }
    // There are no vertex bindings, so the vertex shader has to produce its positions without any
    // buffer.
    VkPipelineVertexInputStateCreateInfo vi{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    // Viewport and scissor are baked in, as no dynamic state is declared; nothing has to set them
    // before the draw.
    const VkViewport vp{0, 0, 16, 16, 0, 1};
    const VkRect2D sc{{0, 0}, {16, 16}};
    VkPipelineViewportStateCreateInfo vs{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    vs.viewportCount = 1, vs.pViewports = &vp, vs.scissorCount = 1, vs.pScissors = &sc;
    VkPipelineRasterizationStateCreateInfo rs{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    rs.cullMode = VK_CULL_MODE_NONE;
    rs.lineWidth = 1;
    VkPipelineMultisampleStateCreateInfo ms{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    // One sample per pixel makes the expected sample count equal to the number of pixels covered.
    ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    VkPipelineColorBlendAttachmentState ba{};
    ba.colorWriteMask = 0xF;
    VkPipelineColorBlendStateCreateInfo cb{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    cb.attachmentCount = 1, cb.pAttachments = &ba;
    // With dynamic rendering there is no render pass object; the attachment format comes through
    // pNext and must match the target the pass is begun with.
    VkPipelineRenderingCreateInfo ri{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
    ri.colorAttachmentCount = 1, ri.pColorAttachmentFormats = &color;
    VkGraphicsPipelineCreateInfo gi{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    gi.pNext = &ri;
    gi.stageCount = 2, gi.pStages = st;
    gi.pVertexInputState = &vi, gi.pInputAssemblyState = &ia, gi.pViewportState = &vs;
    gi.pRasterizationState = &rs, gi.pMultisampleState = &ms, gi.pColorBlendState = &cb;
    gi.layout = layout;
    ASSERT_EQ(vkCreateGraphicsPipelines(c->device, VK_NULL_HANDLE, 1, &gi, nullptr, &pipe), VK_SUCCESS);
    // A finished pipeline no longer needs its shader modules.
    for (VkShaderModule m : mod) vkDestroyShaderModule(c->device, m, nullptr);
  }
  // Waits until the completion callbacks of the timeline value fence have run.
  static void completed(u64 fence) {
    // The callback is a plain function pointer and cannot capture, so the flag is static. It also
    // stays alive if a callback arrives after the wait has given up.
    static std::atomic<int> done;
    done.store(0);
    vk_completion_add(fence, [](void *) { done.store(1); }, nullptr);
    // Gives up after 10000 sleeps of at least 1 ms, so a lost callback fails the test instead of
    // hanging it.
    for (int i = 0; i < 10000 && !done.load(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(done.load(), 1) << "the completion callbacks did not run";
  }
  static u64 word64(u64 off) {
    u64 v;
    memcpy(&v, g_map + off, 8);
    return v;
  }
  u64 at(u64 off) const { return (u64)(uintptr_t)(g_map + off); }
  // Needed before the CPU reads what the GPU wrote, and flush before the GPU reads what the CPU
  // wrote, in case the memory type is not host-coherent.
  void invalidate() { vmaInvalidateAllocation(c->vma, alloc, 0, VK_WHOLE_SIZE); }
  void flush() { vmaFlushAllocation(c->vma, alloc, 0, VK_WHOLE_SIZE); }
  static u32 word(u64 off) {
    u32 v;
    memcpy(&v, g_map + off, 4);
    return v;
  }
  // A 2-D RGBA8 texture in the GPU-only range, painted.
  Tex *painted(tex_t &t, const float rgba[4]) {
    Tex *e = lookup(t);
    EXPECT_NE(e, nullptr);
    if (e) paint(e, t, rgba);
    settle();
    return e;
  }
};

TEST_F(XferDevice, BufferCopyAndFillReachMemory) {
  // As 7 is odd, the 256 bytes are all different, so a copy from a wrong offset cannot match by
  // chance.
  for (u32 i = 0; i < 256; i++) g_map[i] = (u8)(i * 7 + 1);
  flush();
  replay([&](VkExec *ex) {
    const p_copy_b2b cp{at(0), at(1024), 256};
    vk_exec_op_xfer(ex, OP_COPY_B2B, &cp);
    const p_clear_buf fill{at(4096), 64, 0xDEADBEEFu, 0};
    vk_exec_op_xfer(ex, OP_CLEAR_BUF, &fill);
  });
  invalidate();
  EXPECT_EQ(memcmp(g_map, g_map + 1024, 256), 0);
  int wrong = 0;
  for (u64 o = 4096; o < 4096 + 64; o += 4) wrong += word(o) != 0xDEADBEEFu;
  EXPECT_EQ(wrong, 0);
  // The word just past the 64 filled bytes still holds the zero from SetUp, so the fill did not
  // overrun.
  EXPECT_EQ(word(4096 + 64), 0u);
}

TEST_F(XferDevice, TextureToBufferAndBack) {
  tex_t a = gpu_tex(QGX_FORMAT_RGBA8, 16, 16, 1, 0, 0);
  tex_t b = gpu_tex(QGX_FORMAT_RGBA8, 16, 16, 1, 0, 1 << 20);
  const float red[4] = {1, 0, 0, 1}, black[4] = {0, 0, 0, 0};
  painted(a, red);
  Tex *eb = painted(b, black);
  ASSERT_NE(eb, nullptr);
  // An 8x8 block of distinct texels, pitched at 64 bytes, goes into b at (4, 4).
  for (u32 y = 0; y < 8; y++)
    for (u32 x = 0; x < 8; x++) {
      // Each texel carries its own position: x in the low byte, y in the next, alpha full. Texel
      // (3, 2) lies at 8192 + 2 * 64 + 3 * 4 = 8332 and holds 0xFF000203.
      const u32 v = 0xFF000000u | (y << 8) | x;
      memcpy(g_map + 8192 + y * 64 + x * 4, &v, 4);
    }
  flush();
  replay([&](VkExec *ex) {
    // Both directions share this payload type. For a texture-to-buffer copy the field src holds
    // the buffer address that is written.
    p_copy_b2t down{};
    down.src = at(0), down.tex = &a, down.r = {0, 0, 0, 16, 16, 1};
    vk_exec_op_xfer(ex, OP_COPY_T2B, &down);
    // Set after the download, so that one is tightly packed and only the upload uses it. Eight
    // texels take 32 bytes, so a copy that ignored the 64-byte stride would pick up the gaps
    // between rows.
    ex->copy_stride = 64;
    p_copy_b2t up{};
    up.src = at(8192), up.tex = &b, up.r = {4, 4, 0, 8, 8, 1};
    vk_exec_op_xfer(ex, OP_COPY_B2T, &up);
  });
  invalidate();
  int wrong = 0;
  // Opaque red is the bytes FF 00 00 FF, read as a little-endian word.
  for (u64 o = 0; o < 16 * 16 * 4; o += 4) wrong += word(o) != 0xFF0000FFu;
  EXPECT_EQ(wrong, 0) << std::hex << word(0);
  const std::vector<u32> px = texels(eb);
  wrong = 0;
  for (u32 y = 0; y < 16; y++)
    for (u32 x = 0; x < 16; x++) {
      const bool in = x >= 4 && x < 12 && y >= 4 && y < 12;
      // Inside the block the position is relative to (4, 4): texel (5, 6) must be 0xFF000201.
      // Everything outside keeps the painted zero, which catches a copy that is too large or
      // misplaced.
      wrong += px[y * 16 + x] != (in ? 0xFF000000u | ((y - 4) << 8) | (x - 4) : 0u);
    }
  EXPECT_EQ(wrong, 0);
}

TEST_F(XferDevice, CopyBlitAndClearOfTextures) {
  tex_t s = gpu_tex(QGX_FORMAT_RGBA8, 16, 16, 1, 0, 0);
  tex_t d1 = gpu_tex(QGX_FORMAT_RGBA8, 16, 16, 1, 0, 1 << 20);
  tex_t d2 = gpu_tex(QGX_FORMAT_RGBA8, 8, 8, 1, 0, 2 << 20);
  tex_t d3 = gpu_tex(QGX_FORMAT_RGBA8, 8, 8, 1, 0, 3 << 20);
  const float green[4] = {0, 1, 0, 1}, black[4] = {0, 0, 0, 0};
  painted(s, green);
  Tex *e1 = painted(d1, black), *e2 = painted(d2, black), *e3 = painted(d3, black);
  ASSERT_TRUE(e1 && e2 && e3);
  replay([&](VkExec *ex) {
    p_copy_t2t cp{};
    cp.src = &s, cp.dst = &d1;
    vk_exec_op_xfer(ex, OP_COPY_T2T, &cp);
    p_copy_t2t down{};
    // The source is twice as wide and high, so this copy has to scale. A single colour makes the
    // filtered result exact: any mix of green texels is the same green.
    down.src = &s, down.dst = &d2, down.flags = QGX_COPY_FLAGS_LINEAR_FILTER_BIT;
    vk_exec_op_xfer(ex, OP_COPY_T2T, &down);
    p_clear_tex cl{};
    // Mask 15 selects all four channels, so alpha is cleared along with the colour.
    cl.tex = &d3, cl.mask = 15;
    const float blue[4] = {0, 0, 1, 1};
    memcpy(cl.c, blue, sizeof blue);
    vk_exec_op_xfer(ex, OP_CLEAR_TEX, &cl);
  });
  int wrong = 0;
  for (u32 v : texels(e1)) wrong += v != 0xFF00FF00u;
  EXPECT_EQ(wrong, 0);
  wrong = 0;
  for (u32 v : texels(e2)) wrong += v != 0xFF00FF00u;
  EXPECT_EQ(wrong, 0);
  wrong = 0;
  for (u32 v : texels(e3)) wrong += v != 0xFFFF0000u;
  EXPECT_EQ(wrong, 0);
}

TEST_F(XferDevice, MultisampledColourResolves) {
  tex_t ms = texture(QGX_TEXTURE_TARGET_2D_MULTISAMPLE, QGX_FORMAT_RGBA8, 16, 16, 1, 1, TEX_GPU_ONLY_LO, 4);
  ms.d.swizzle_r = 2, ms.d.swizzle_g = 3, ms.d.swizzle_b = 4, ms.d.swizzle_a = 5;
  tex_t d = gpu_tex(QGX_FORMAT_RGBA8, 16, 16, 1, 0, 1 << 20);
  const float white[4] = {1, 1, 1, 1}, black[4] = {0, 0, 0, 0};
  Tex *em = painted(ms, white);
  ASSERT_NE(em, nullptr);
  // Makes sure the source really has 4 samples; otherwise the copy below would pass without
  // resolving anything.
  ASSERT_EQ(em->pub.samples, 4u);
  Tex *ed = painted(d, black);
  ASSERT_NE(ed, nullptr);
  replay([&](VkExec *ex) {
    p_copy_t2t cp{};
    cp.src = &ms, cp.dst = &d;
    vk_exec_op_xfer(ex, OP_COPY_T2T, &cp);
  });
  int wrong = 0;
  for (u32 v : texels(ed)) wrong += v != 0xFFFFFFFFu;
  EXPECT_EQ(wrong, 0);
}

TEST_F(XferDevice, SamplesPassedOfAPassWithDrawsAndOfOneWithout) {
  tex_t t = gpu_tex(QGX_FORMAT_RGBA8, 16, 16, 1, 0, 0);
  const float black[4] = {0, 0, 0, 0};
  Tex *e = painted(t, black);
  ASSERT_NE(e, nullptr);
  make_pipeline(e->pub.format);
  ASSERT_NE(pipe, VK_NULL_HANDLE);
  // A nonzero pattern, so that the expected 0 of the second report cannot be mistaken for memory
  // never written.
  memset(g_map, 0xEE, 64);
  const u64 fence = replay([&](VkExec *ex) {
    const p_reset_counter reset{CTR_SAMPLES_PASSED};
    vk_exec_op_xfer(ex, OP_RESET_COUNTER, &reset);
    ex->rt.n = 1;
    ex->rt.color[0] = &t;
    vk_exec_pass_begin(ex);
    rc_vkCmdBindPipeline(ex->cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe);
    for (int i = 0; i < 2; i++) {
      // Has to come before the draw it announces, so that the query is already open when the draw
      // is recorded.
      vk_exec_oq_draw(ex);
      rc_vkCmdDraw(ex->cb, 3, 1, 0, 0);
    }
    ex->recorded += 3;
    vk_exec_pass_end(ex);
    const p_report_counter drawn{CTR_SAMPLES_PASSED, at(0)};
    vk_exec_op_xfer(ex, OP_REPORT_COUNTER, &drawn);
    // Starts a new count. Without this reset the second report would include the samples of the
    // first pass.
    vk_exec_op_xfer(ex, OP_RESET_COUNTER, &reset);
    vk_exec_pass_begin(ex);
    vk_exec_pass_end(ex);
    const p_report_counter none{CTR_SAMPLES_PASSED, at(16)};
    vk_exec_op_xfer(ex, OP_REPORT_COUNTER, &none);
  });
  // The reports are written by completion callbacks, so the end of the GPU work alone is not
  // enough to read them.
  completed(fence);
  // Each triangle covers 256 pixels of one sample, so two draws give 512. There is no depth test,
  // so the second draw counts in full over the first.
  EXPECT_EQ(word64(0), 2u * 16 * 16);  // every sample of both draws
  EXPECT_EQ(word64(16), 0u);
  EXPECT_EQ(vk_exec_oq_busy(), 0);
  int wrong = 0;
  for (u32 v : texels(e)) wrong += v != 0xFFFFFFFFu;
  EXPECT_EQ(wrong, 0);
}

#ifdef KZV_TESTLAYER_DIR
// The device comes up (with the layer's hiding when asked), a samples-passed counter is reset and
// reported into host memory, and the report's value is printed.
[[noreturn]] void report_in_child(const char *hide) {
  // The whole environment has to be in place before vk_init, as the Vulkan loader looks for layers
  // when the instance is created.
  setenv("VK_ADD_LAYER_PATH", KZV_TESTLAYER_DIR, 1);
  setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KZV_test", 1);
  if (hide) setenv("KZV_TESTLAYER_HIDE_FEATURE", hide, 1);
  setenv("KZV_VK_VALIDATION", "1", 1);
  // The back end writes the reports itself (not the front end at the submit).
  setenv("KZV_REPORT_AT_SUBMIT", "0", 1);
  // Exit code 3 stands for a failed start and 4, below, for validation errors, so a failing run
  // tells which it was.
  if (vk_init() != 1) _exit(3);
  static u64 arena[8];
  // A start value other than 0 proves that the printed 0 was written by the report.
  arena[0] = 99;
  xfer_seams = {};
  xfer_seams.resolve = [](u64 addr, u64 size, VkMemSpan *out) {
    *out = {};
    out->avail = size;
    return (int)(addr == (u64)(uintptr_t)arena);
  };
  // Runs the callback at once. Nothing is submitted here, so no fence would ever complete; the
  // report is in place as soon as the op returns.
  xfer_seams.completion = [](u64, void (*fn)(void *), void *arg) { fn(arg); };
  VkExec ex{};
  ex.fence = 1;
  const p_reset_counter r{CTR_SAMPLES_PASSED};
  vk_exec_op_xfer(&ex, OP_RESET_COUNTER, &r);
  const p_report_counter p{CTR_SAMPLES_PASSED, (u64)(uintptr_t)arena};
  vk_exec_op_xfer(&ex, OP_REPORT_COUNTER, &p);
  fprintf(stderr, "ready=%d report=%llu\n", oq_ready(), (unsigned long long)arena[0]);
  vk_exec_xfer_shutdown();
  // _exit does not flush stdio, and the parent matches on this output.
  fflush(stderr);
  _exit(vk_validation_errors_total() ? 4 : 0);
}

TEST(XferQueryDevice, HiddenHostQueryResetReportsZero) {
  // The threadsafe style runs the test binary anew for the child, so no Vulkan state or threads of
  // earlier tests are carried into it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(report_in_child("hostQueryReset"), testing::ExitedWithCode(0),
              "vk: no hostQueryReset: samples-passed counters report 0\n(.*\n)*ready=0 report=0\n");
}

TEST(XferQueryDevice, WithHostQueryResetThePoolIsMade) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pool exists this time; the report is still 0 because nothing was drawn after the reset.
  EXPECT_EXIT(report_in_child(nullptr), testing::ExitedWithCode(0), "ready=1 report=0\n");
}
#endif

}  // namespace
