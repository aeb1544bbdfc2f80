// The pure state ops: what each sets in the replay state and which dynamic state it marks dirty.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "gfx/vk/exec/core/core_int.h"
#include "tests/vk/exec/core/exec_stream.h"

namespace {

// One run of ExecStateOp. fill writes the payload, check reads the fields the op should have
// changed, and dirty is compared with the whole mask, so a surplus bit fails as a missing one
// does.
struct StateRow {
  const char *name;
  u32 op;
  std::function<void(void *)> fill;  // the payload, zeroed before
  std::function<void(const VkExec &)> check;
  u32 dirty;
};

// Everything is zero except three fields set to -1. The checks lean on those zeroes, for instance
// when the write mask must still be 0 after an op that sets only the value mask.
VkExec fresh() {
  VkExec ex{};
  ex.barrier_at = ex.last_dispatch = ex.clear_run_at = -1;
  return ex;
}

// A row with dirty 0 asserts that its op marks nothing. DepthClamp passes 5 and expects 1, so a
// nonzero flag must be stored as 1 and not copied.
const StateRow kRows[] = {
    {"Scissor", OP_SCISSOR, [](void *p) { *(p_scissor *)p = {1, 2, 3, 4}; },
     [](const VkExec &e) {
       EXPECT_EQ(e.scissor.w, 3);
       EXPECT_EQ(e.has_scissor, 1);
     },
     VK_EXEC_DIRTY_SCISSOR},
    {"DepthRange", OP_DEPTH_RANGE, [](void *p) { *(p_depth_range *)p = {0.25f, 0.75f}; },
     [](const VkExec &e) {
       EXPECT_EQ(e.depth_range[0], 0.25f);
       EXPECT_EQ(e.depth_range[1], 0.75f);
     },
     VK_EXEC_DIRTY_VIEWPORT},
    {"StencilValueMaskBothFaces", OP_STENCIL, [](void *p) { *(p_stencil *)p = {3, 0x0F, 0, 0, 0}; },
     [](const VkExec &e) {
       // The payload's first value picks the faces (1 front at index 0, 2 back at index 1, 3 both)
       // and its last picks what is set (0 value mask, 1 write mask, 2 reference). Here 3 and 0
       // put 0x0F in both value masks.
       EXPECT_EQ(e.st_vmask[0], 0x0Fu);
       EXPECT_EQ(e.st_vmask[1], 0x0Fu);
       EXPECT_EQ(e.st_wmask[0], 0u);
     },
     VK_EXEC_DIRTY_STENCIL},
    {"StencilWriteMaskBack", OP_STENCIL, [](void *p) { *(p_stencil *)p = {2, 0, 0x33, 0, 1}; },
     [](const VkExec &e) {
       EXPECT_EQ(e.st_wmask[0], 0u);
       EXPECT_EQ(e.st_wmask[1], 0x33u);
     },
     VK_EXEC_DIRTY_STENCIL},
    {"StencilReferenceFront", OP_STENCIL, [](void *p) { *(p_stencil *)p = {1, 0, 0, 7, 2}; },
     [](const VkExec &e) {
       EXPECT_EQ(e.st_ref[0], 7u);
       EXPECT_EQ(e.st_ref[1], 0u);
     },
     VK_EXEC_DIRTY_STENCIL},
    {"PolyOffset", OP_POLY_OFFSET, [](void *p) { *(p_poly_offset *)p = {1.5f, 2.0f, 0.5f}; },
     [](const VkExec &e) { EXPECT_EQ(e.poly_offset.units, 2.0f); }, VK_EXEC_DIRTY_DEPTH_BIAS},
    {"TexPool", OP_SET_TEX_POOL, [](void *p) { ((p_set_pool *)p)->pool = 0x1000; },
     [](const VkExec &e) {
       EXPECT_EQ((u64)(uintptr_t)e.tex_pool, 0x1000u);
       // A new texture pool moves the serial from 0 to 1, while the sampler pool row below expects
       // it to stay 0.
       EXPECT_EQ(e.tex_serial, 1u);
     },
     0},
    {"SampPool", OP_SET_SAMP_POOL, [](void *p) { ((p_set_pool *)p)->pool = 0x2000; },
     [](const VkExec &e) {
       EXPECT_EQ((u64)(uintptr_t)e.samp_pool, 0x2000u);
       EXPECT_EQ(e.tex_serial, 0u);
     },
     0},
    {"CopyStride", OP_COPY_STRIDE, [](void *p) { ((p_copy_stride *)p)->stride = -256; },
     [](const VkExec &e) { EXPECT_EQ(e.copy_stride, -256); }, 0},
    {"BlendColor", OP_BLEND_COLOR, [](void *p) { *(p_blend_color *)p = {{0.1f, 0.2f, 0.3f, 0.4f}}; },
     [](const VkExec &e) { EXPECT_EQ(e.blend_color[3], 0.4f); }, VK_EXEC_DIRTY_BLEND_CONST},
    {"DepthClamp", OP_DEPTH_CLAMP, [](void *p) { ((p_flag *)p)->value = 5; },
     [](const VkExec &e) { EXPECT_EQ(e.pipe.depth_clamp, 1); }, 0},
    {"RasterDiscard", OP_RASTER_DISCARD, [](void *p) { ((p_flag *)p)->value = 1; },
     [](const VkExec &e) { EXPECT_EQ(e.pipe.raster_discard, 1); }, 0},
    {"PrimRestart", OP_PRIM_RESTART, [](void *p) { *(p_prim_restart *)p = {1, 0xFFFF}; },
     [](const VkExec &e) { EXPECT_EQ(e.prim_restart.index, 0xFFFFu); }, 0},
    {"AlphaRef", OP_ALPHA_REF, [](void *p) { ((p_alpha_ref *)p)->ref = 0.5f; },
     [](const VkExec &e) { EXPECT_EQ(e.alpha_ref, 0.5f); }, 0},
    {"WaitEvent", OP_WAIT_EVENT, [](void *) {}, [](const VkExec &) {}, 0},
};

class ExecStateOp : public ::testing::TestWithParam<StateRow> {};

TEST_P(ExecStateOp, SetsItsStateAndDirtyBits) {
  const StateRow &r = GetParam();
  // Zeroed so that fields a fill leaves alone read as 0, and aligned to 8 because the fills cast
  // it to structs with 64-bit members.
  alignas(8) u8 payload[512] = {};
  r.fill(payload);
  VkExec ex = fresh();
  const VkExec before = ex;
  // A return of 1 means the op was taken as a state op. Without it the checks below would mean
  // nothing, so the test stops here.
  ASSERT_EQ(vk_exec_state_op(&ex, r.op, payload), 1);
  r.check(ex);
  EXPECT_EQ(ex.dirty, r.dirty);
  EXPECT_EQ(ex.recorded, before.recorded);
}

// The row's name becomes part of the test name, so it must be unique and hold only characters
// gtest accepts.
INSTANTIATE_TEST_SUITE_P(Ops, ExecStateOp, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<StateRow> &i) { return std::string(i.param.name); });

TEST(ExecStateOp, OtherOpsAreNotStateOps) {
  VkExec ex = fresh();
  alignas(8) u8 payload[512] = {};
  for (u32 op : {OP_DRAW, OP_SET_RT, OP_BARRIER, OP_QUEUE, OP_BIND_TEX, OP_CLEAR_COLOR, OP_COPY_B2B})
    EXPECT_EQ(vk_exec_state_op(&ex, op, payload), 0) << op;
}

// ---- Viewports ----

// A VIEWPORTS record followed by a record whose bytes a read past the 16 rows would take as rows.
struct ViewportCase {
  const char *name;
  i32 first, n;
  std::vector<int> set;  // slots that get row (slot - first)
};

class ExecViewports : public ::testing::TestWithParam<ViewportCase> {};

// Each row, each untouched slot and the following record carry different values, so a wrong result
// also tells where it came from.
TEST_P(ExecViewports, SetOnlySlotsInRangeFromRowsInThePayload) {
  const ViewportCase &c = GetParam();
  ExecStream s;
  p_viewports *p = s.put<p_viewports>(OP_VIEWPORTS);
  p->first = c.first;
  p->n = c.n;
  // Row r holds 100 * r + k: value 3 of row 2 is 203.
  for (int r = 0; r < 16; r++)
    for (int k = 0; k < 6; k++) p->v[r][k] = 100.0f * (float)r + (float)k;
  // The next record: the bytes behind row 15.
  float *next = (float *)s.put<u8>(OP_UPDATE_UB, 16 + 4096);
  // 1024 floats fill 4096 bytes with -1, a value no row holds.
  for (int i = 0; i < 1024; i++) next[i] = -1.0f;
  VkExec ex = fresh();
  // 7 is in no row either, so a slot still holding it was not written.
  for (auto &row : ex.vp)
    for (float &f : row) f = 7.0f;
  vk_exec_state_op(&ex, OP_VIEWPORTS, p);
  for (int slot = 0; slot < 16; slot++) {
    const bool want = std::find(c.set.begin(), c.set.end(), slot) != c.set.end();
    // A slot takes row slot - first, even when first is negative. With first -2 and n 4, slots 0
    // and 1 take rows 2 and 3, so slot 0 starts at 200.
    for (int k = 0; k < 6; k++)
      EXPECT_EQ(ex.vp[slot][k], want ? 100.0f * (float)(slot - c.first) + (float)k : 7.0f)
          << "slot " << slot << " value " << k;
  }
  // Expected in every case, even AllBeyond, where no slot changes.
  EXPECT_EQ(ex.has_vp, 1);
  EXPECT_EQ(ex.dirty, (u32)VK_EXEC_DIRTY_VIEWPORT);
}

// With first -10 and n 26 the range reaches slot 15, but slot 5 already takes row 15, the last
// one, so slots 6 and up must stay untouched.
INSTANTIATE_TEST_SUITE_P(Cases, ExecViewports,
                         ::testing::Values(ViewportCase{"First14Of4", 14, 4, {14, 15}},
                                           ViewportCase{"NegativeFirst", -2, 4, {0, 1}},
                                           ViewportCase{"NegativeFirstPastTheRows", -10, 26, {0, 1, 2, 3, 4, 5}},
                                           ViewportCase{"CountPastTheRows", 0, 40, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10,
                                                                                    11, 12, 13, 14, 15}},
                                           ViewportCase{"AllBeyond", 16, 2, {}}),
                         [](const ::testing::TestParamInfo<ViewportCase> &i) { return std::string(i.param.name); });

// ---- Render targets ----

TEST(ExecSetRt, AnEqualPayloadKeepsThePassOpen) {
  VkExec ex = fresh();
  p_set_rt rt{};
  rt.n = 1;
  rt.color[0] = (tex_t *)(uintptr_t)0x5000;
  ex.rt = rt;
  ex.in_pass = 1;
  ex.rt_resolved = 1;
  set_rt(&ex, &rt);  // ending the pass would need the pass code
  EXPECT_EQ(ex.in_pass, 1);
  EXPECT_EQ(ex.rt_resolved, 1);
}

// in_pass stays 0 here, so taking the new payload has no open pass to end.
TEST(ExecSetRt, ADifferentPayloadIsTakenAndResolvedAgain) {
  VkExec ex = fresh();
  p_set_rt rt{};
  rt.n = 1;
  rt.color[0] = (tex_t *)(uintptr_t)0x5000;
  ex.rt_resolved = 1;
  set_rt(&ex, &rt);
  EXPECT_EQ(memcmp(&ex.rt, &rt, sizeof rt), 0);
  // Back to 0, so targets resolved for the old payload are not used for the new one.
  EXPECT_EQ(ex.rt_resolved, 0);
}

}  // namespace
