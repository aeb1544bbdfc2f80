// The fixed-function state, the feedback barrier and the vertex buffers as recorded commands, on
// the logging recorder.
#include <ostream>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gfx/vk/exec/exec_draw_int.h"
#include "gfx/vk/exec/res/res_int.h"
#include "gfx/vk/pipe/reg/vk_pipeline.h"
#include "gfx/vk/rec/vk_rec.h"
#include "tests/vk/rec/rec_fake.h"

namespace {

const VkCommandBuffer kCb = (VkCommandBuffer)(uintptr_t)0xCB0141;
const VkBuffer kZero = (VkBuffer)(uintptr_t)0x2e80;

// The logging recorder's form of arguments: values by bytes, arrays as length and bytes.
struct Args {
  std::string s;
  // Appends the raw bytes of x, so the argument's type must have the width of the recorded one: 1u
  // adds four bytes, a u64 eight.
  template <class T>
  Args &v(const T &x) {
    s.append((const char *)&x, sizeof x);
    return *this;
  }
  // The length goes first, as a u64 in bytes and not in elements: four floats give the value 16
  // and then their 16 bytes.
  template <class T>
  Args &arr(const T *p, u64 n) {
    v(n * sizeof(T));
    s.append((const char *)p, n * sizeof(T));
    return *this;
  }
};

class Fixed : public RecTest {
 protected:
  void SetUp() override {
    RecTest::SetUp();
    ex = std::make_unique<VkExec>();
    ex->cb = kCb;
    // The pass size is what the viewport falls back to when the state has none, and the depth
    // range ends up as its minDepth and maxDepth.
    ex->pass_w = 640, ex->pass_h = 480;
    ex->depth_range[0] = 0.25f, ex->depth_range[1] = 0.75f;
    // These two hooks are globals that outlive the test, so TearDown has to set them back to null.
    // The fixed scissor makes the expected rectangle independent of the rest of the state.
    res_test_scissor = [](const VkExec *) { return VkRect2D{{3, 4}, {50, 60}}; };
    res_test_zero = [] { return kZero; };
    rec_begin(kCb);
  }
  void TearDown() override {
    rec_end();
    res_test_scissor = nullptr;
    res_test_zero = nullptr;
    RecTest::TearDown();
  }
  // Draining comes first, so that everything recorded so far has reached the fake before its log
  // is taken. Taking also empties the log: a second call returns only what was recorded in
  // between.
  static std::vector<FakeCall> made() {
    rec_drain();
    return fake.take();
  }
  static std::vector<std::string> names(const std::vector<FakeCall> &c) {
    std::vector<std::string> n;
    for (const FakeCall &f : c) n.push_back(f.name);
    return n;
  }
  std::unique_ptr<VkExec> ex;
};

struct DirtyCase {
  u32 dirty;
  std::vector<std::string> calls;
};
void PrintTo(const DirtyCase &c, std::ostream *os) { *os << "dirty " << c.dirty; }
class FixedDirty : public Fixed, public ::testing::WithParamInterface<DirtyCase> {};

TEST_P(FixedDirty, EachDirtyBitRecordsItsCommandsInOrder) {
  const DirtyCase &c = GetParam();
  ex->dirty = c.dirty;
  // Starting from 5 instead of 0 shows that record_fixed adds its commands to the count and does
  // not overwrite it.
  ex->recorded = 5;
  record_fixed(ex.get());
  EXPECT_EQ(names(made()), c.calls);
  EXPECT_EQ(ex->recorded, 5 + (int)c.calls.size());
  EXPECT_EQ(ex->dirty, 0u);
}

// Compare mask, write mask and reference are recorded for the front face and then again for the
// back face, so one dirty bit makes six commands.
const std::vector<std::string> kStencil = {"SetStencilCompareMask", "SetStencilWriteMask", "SetStencilReference",
                                           "SetStencilCompareMask", "SetStencilWriteMask", "SetStencilReference"};
// The order is fixed by record_fixed and not by the caller; the case with blend constants and
// viewport together expects the viewport first as well.
std::vector<std::string> all_calls() {
  std::vector<std::string> v = {"SetViewportWithCount", "SetScissorWithCount", "SetDepthBias", "SetBlendConstants"};
  v.insert(v.end(), kStencil.begin(), kStencil.end());
  return v;
}

INSTANTIATE_TEST_SUITE_P(
    Bits, FixedDirty,
    ::testing::Values(DirtyCase{0, {}}, DirtyCase{VK_EXEC_DIRTY_VIEWPORT, {"SetViewportWithCount"}},
                      DirtyCase{VK_EXEC_DIRTY_SCISSOR, {"SetScissorWithCount"}},
                      DirtyCase{VK_EXEC_DIRTY_DEPTH_BIAS, {"SetDepthBias"}},
                      DirtyCase{VK_EXEC_DIRTY_BLEND_CONST, {"SetBlendConstants"}},
                      DirtyCase{VK_EXEC_DIRTY_STENCIL, kStencil},
                      DirtyCase{VK_EXEC_DIRTY_BLEND_CONST | VK_EXEC_DIRTY_VIEWPORT,
                                {"SetViewportWithCount", "SetBlendConstants"}},
                      DirtyCase{VK_EXEC_DIRTY_ALL, all_calls()}));

// With has_vp 0 the rectangle in x, y, w and h must be ignored in favour of the pass size.
struct VpCase {
  int has_vp;
  float x, y, w, h;
  VkViewport want;
};
void PrintTo(const VpCase &c, std::ostream *os) {
  *os << (c.has_vp ? "viewport " : "pass size ") << c.w << "x" << c.h;
}
class FixedViewport : public Fixed, public ::testing::WithParamInterface<VpCase> {};

TEST_P(FixedViewport, TheViewportIsFlippedAndAtLeastOnePixel) {
  const VpCase &c = GetParam();
  ex->has_vp = c.has_vp;
  ex->vp[0][0] = c.x, ex->vp[0][1] = c.y, ex->vp[0][2] = c.w, ex->vp[0][3] = c.h;
  ex->dirty = VK_EXEC_DIRTY_VIEWPORT;
  record_fixed(ex.get());
  const std::vector<FakeCall> calls = made();
  ASSERT_EQ(calls.size(), 1u);
  // The leading 1u is the viewport count, followed by the one viewport as an array.
  EXPECT_EQ(calls[0].args, Args().v(1u).arr(&c.want, 1).s);
}

// The flip moves y to the bottom edge and negates the height: y 6 with height 50 becomes y 56 and
// height -50. Sizes below one are raised to 1 before that, negative ones too, so y 20 with height
// 0 gives 21 and -1, and width -8 gives 1 with x left at 10.
INSTANTIATE_TEST_SUITE_P(
    Cases, FixedViewport,
    ::testing::Values(VpCase{1, 5, 6, 100, 50, {5, 56, 100, -50, 0.25f, 0.75f}},
                      VpCase{0, 5, 6, 100, 50, {0, 480, 640, -480, 0.25f, 0.75f}},  // the pass size
                      VpCase{1, 10, 20, 0.5f, 0, {10, 21, 1, -1, 0.25f, 0.75f}},
                      VpCase{1, 10, 20, -8, 0.99f, {10, 21, 1, -1, 0.25f, 0.75f}}));

TEST_F(Fixed, ValuesComeFromTheStateOps) {
  // Each value here and below is different, so a swapped field or face shows up in the logged
  // bytes.
  ex->poly_offset = p_poly_offset{1.5f, 2.5f, 3.5f};  // factor, units, clamp
  const float blend[4] = {0.1f, 0.2f, 0.3f, 0.4f};
  memcpy(ex->blend_color, blend, sizeof blend);
  ex->st_vmask[0] = 0x11, ex->st_vmask[1] = 0x12;
  ex->st_wmask[0] = 0x21, ex->st_wmask[1] = 0x22;
  ex->st_ref[0] = 0x31, ex->st_ref[1] = 0x32;
  ex->dirty = VK_EXEC_DIRTY_ALL;
  record_fixed(ex.get());
  const std::vector<FakeCall> c = made();
  // Four commands for viewport, scissor, depth bias and blend constants, then six for stencil; the
  // indices below rely on that order.
  ASSERT_EQ(c.size(), 10u);
  const VkRect2D sc{{3, 4}, {50, 60}};
  EXPECT_EQ(c[1].args, Args().v(1u).arr(&sc, 1).s);
  EXPECT_EQ(c[2].args, Args().v(2.5f).v(3.5f).v(1.5f).s) << "units, clamp, then factor as the slope";
  EXPECT_EQ(c[3].args, Args().arr(blend, 4).s);
  const u32 front = VK_STENCIL_FACE_FRONT_BIT, back = VK_STENCIL_FACE_BACK_BIT;
  EXPECT_EQ(c[4].args, Args().v(front).v(0x11u).s);
  EXPECT_EQ(c[5].args, Args().v(front).v(0x21u).s);
  EXPECT_EQ(c[6].args, Args().v(front).v(0x31u).s);
  EXPECT_EQ(c[7].args, Args().v(back).v(0x12u).s);
  EXPECT_EQ(c[8].args, Args().v(back).v(0x22u).s);
  EXPECT_EQ(c[9].args, Args().v(back).v(0x32u).s);
}

TEST_F(Fixed, TheFeedbackBarrierIsOneByRegionMemoryBarrier) {
  // Colour targets 0 and 1 and the depth target are marked written. A global memory barrier names
  // no image, so a single one covers all three.
  ex->fb_dirty = 0x103;
  // The frame's counter is shared beyond this test, so only its increase is checked.
  const u64 before = vk_exec_frame_cur->fb_barriers;
  feedback_barrier(ex.get());
  const std::vector<FakeCall> c = made();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].name, "PipelineBarrier2");
  VkMemoryBarrier2 mb{VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
  mb.srcStageMask = VK_PIPELINE_STAGE_2_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_2_LATE_FRAGMENT_TESTS_BIT |
                    VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT;
  mb.srcAccessMask = VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
  mb.dstStageMask = VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT;
  mb.dstAccessMask = VK_ACCESS_2_SHADER_SAMPLED_READ_BIT;
  // By region, a fragment has to wait only for the attachment writes of its own framebuffer region
  // and not for those of the whole target.
  const VkDependencyFlags flags = VK_DEPENDENCY_BY_REGION_BIT;
  // Empty arrays are logged as "<empty>".
  const std::string w = Args().v((const void *)nullptr).v(flags).v(1u).arr(&mb, 1).v(0u).s + "<empty>" +
                        Args().v(0u).s + "<empty>";
  // The log follows VkDependencyInfo after its sType: pNext, flags, then count and array for
  // memory, buffer and image barriers, the last two empty.
  EXPECT_EQ(c[0].args, w);
  EXPECT_EQ(ex->fb_dirty, 0u);
  EXPECT_EQ(vk_exec_frame_cur->fb_barriers, before + 1);
  EXPECT_EQ(ex->recorded, 1);
}

TEST_F(Fixed, StreamsAreThoseTheVertexInputsRead) {
  // Without pipeline information the inputs are unknown, so all 16 streams count as read.
  EXPECT_EQ(vk_exec_streams(ex.get(), nullptr), 0xffffu);
  VkPipeInfo info{};
  info.vs_inputs = (1u << 0) | (1u << 2);
  // The stream index sits from bit 27 up, and the lower bits must not influence the result.
  // Attributes 0 and 2 are read and name streams 3 and 15; attribute 1 names stream 9, which must
  // stay out of the mask.
  ex->pipe.vattr[0] = (3u << 27) | 0x12;
  ex->pipe.vattr[1] = (9u << 27);  // not read
  ex->pipe.vattr[2] = (15u << 27) | (40u << 8);
  EXPECT_EQ(vk_exec_streams(ex.get(), &info), (1u << 3) | (1u << 15));
}

TEST_F(Fixed, UnboundOrUnknownStreamsReadTheZeroBufferAndEqualBindsAreNotRecordedAgain) {
  // bind_vertex_buffers keeps the last bind in the DrawB that dtl_b points to. A fresh one
  // guarantees that the first bind is recorded, and the previous pointer is put back at the end.
  std::unique_ptr<DrawB> b = std::make_unique<DrawB>();
  DrawB *saved = dtl_b;
  dtl_b = b.get();
  ex->pipe.vstream[0].stride = 16;
  // Stream 0 has a stride but no buffer, and stream 1 a range that no pool holds; both must fall
  // back to the zero buffer.
  ex->pipe.vstream[1].stride = 32;
  ex->vbuf[1] = QGXbufferRange{0x7fff00001000ull, 256};  // in no pool
  bind_vertex_buffers(ex.get(), 0x3);
  std::vector<FakeCall> c = made();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].name, "BindVertexBuffers2");
  // One command covers all 17 bindings although the mask asks for two; the others get the zero
  // buffer with offset 0, size 65536 and stride 0.
  VkBuffer bufs[17];
  VkDeviceSize offs[17] = {}, sizes[17], strides[17] = {};
  for (int i = 0; i < 17; i++) bufs[i] = kZero, sizes[i] = 65536;
  strides[0] = 16, strides[1] = 32;
  // With dynamic vertex input the strides belong to the vertex input state, so the bind passes a
  // null stride array.
  const int dyn = vk_pipeline_vertex_input_dynamic();
  Args want = Args().v(0u).v(17u).arr(bufs, 17).arr(offs, 17).arr(sizes, 17);
  std::string w = want.s + (dyn ? "<null>" : Args().arr(strides, 17).s);
  EXPECT_EQ(c[0].args, w);
  EXPECT_EQ(ex->recorded, 1);
  EXPECT_EQ(b->vb_valid, 1);

  bind_vertex_buffers(ex.get(), 0x3);
  EXPECT_TRUE(made().empty()) << "nothing changed";
  ex->pipe.vstream[0].stride = 20;
  bind_vertex_buffers(ex.get(), 0x3);
  EXPECT_EQ(made().size(), dyn ? 0u : 1u) << "a stride is part of the bind only without dynamic vertex input";
  dtl_b = saved;
}

}  // namespace
