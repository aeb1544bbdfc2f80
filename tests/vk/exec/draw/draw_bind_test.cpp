// The binding ops store what they bind in the replay state, and refuse every slot range outside
// the tables, however the record's signed numbers are chosen.
#include <gtest/gtest.h>

#include <climits>

#include "tests/vk/exec/draw/draw_fixture.h"

namespace draw_test {
namespace {

// Table-driven tests build a payload record, pass it to vk_exec_bind_state and read the result
// back from ex. The call has to return 1 even for a refused range, so refusal shows in the
// untouched slots and, for handle binds, in a warning. The fixture zeroes ex before a test, which
// lets most checks count nonzero entries; the vertex and blend tests plant old values first,
// because there a cleared entry and a kept one mean different things. The last tests cover state
// words by kind and the generation counter.
struct HandlesCase {
  u32 op;
  i32 stage, first, n;
  bool ok;
};

class BindHandles : public DrawTest, public ::testing::WithParamInterface<HandlesCase> {};

TEST_P(BindHandles, InRangeBindsAreStoredAndOthersLeaveEverySlotAlone) {
  const HandlesCase &c = GetParam();
  p_bind_handles p{};
  p.stage = c.stage, p.first = c.first, p.n = c.n;
  // The handles are nonzero and distinct, so counting nonzero slots gives the number written and a
  // shifted copy would show as a wrong value.
  for (int i = 0; i < 32; i++) p.h[i] = 0x1000 + i;
  // bind_gen lives outside ex and is not zeroed with it, so the test compares a difference;
  // tex_serial starts at 0 and is compared directly.
  const u64 gen = bind_gen;
  ASSERT_EQ(vk_exec_bind_state(ex, c.op, &p), 1);
  // The two-dimensional table is walked as one flat array, so per_stage has to equal its inner
  // dimension. For textures, stage 7 with first 96 and n 32 ends at 7 * 128 + 96 + 31 = 1023, the
  // last of 1024 slots.
  u64 *table = c.op == OP_BIND_TEX ? &ex->tex[0][0] : c.op == OP_BIND_SAMP ? &ex->samp[0][0] : &ex->img[0][0];
  const int per_stage = c.op == OP_BIND_IMG ? 32 : 128;
  int set = 0;
  // The count spans the eight stages, so a write that spilled into a neighbouring stage would
  // raise it above n.
  for (int i = 0; i < 8 * per_stage; i++) set += table[i] != 0;
  if (c.ok) {
    EXPECT_EQ(set, c.n);
    for (int i = 0; i < c.n; i++) EXPECT_EQ(table[c.stage * per_stage + c.first + i], 0x1000u + i);
    EXPECT_FALSE(warned(W_BIND));
  } else {
    EXPECT_EQ(set, 0);
    ASSERT_TRUE(warned(W_BIND));
    char want[128];
    snprintf(want, sizeof want, "a bind of %d handles at %d of stage %d is out of range: ignored", c.n, c.first,
             c.stage);
    EXPECT_EQ(w.warnings[0].second, want);
  }
  // Texture and image binds raise the serial also when refused; sampler binds never do.
  EXPECT_EQ(ex->tex_serial, c.op == OP_BIND_SAMP ? 0u : 1u);
  EXPECT_EQ(bind_gen - gen, c.op == OP_BIND_SAMP ? 0u : 1u);
}

// The accepted cases touch the edges: 96 + 32 = 128 just fits a texture stage and 31 + 1 = 32 an
// image stage, while 97 + 32 = 129 and 1 + 32 = 33 are one too many.
INSTANTIATE_TEST_SUITE_P(
    Table, BindHandles,
    ::testing::Values(HandlesCase{OP_BIND_TEX, 0, 0, 32, true}, HandlesCase{OP_BIND_TEX, 7, 96, 32, true},
                      HandlesCase{OP_BIND_TEX, 3, 127, 1, true}, HandlesCase{OP_BIND_SAMP, 2, 5, 3, true},
                      HandlesCase{OP_BIND_IMG, 5, 31, 1, true}, HandlesCase{OP_BIND_TEX, 0, 0, 33, false},
                      HandlesCase{OP_BIND_TEX, 0, 97, 32, false}, HandlesCase{OP_BIND_IMG, 0, 1, 32, false},
                      HandlesCase{OP_BIND_TEX, -1, 0, 1, false}, HandlesCase{OP_BIND_TEX, 8, 0, 1, false},
                      HandlesCase{OP_BIND_TEX, 0, -1, 1, false}, HandlesCase{OP_BIND_TEX, 0, 4, -1, false},
                      HandlesCase{OP_BIND_SAMP, INT_MIN, 0, 1, false},
                      // first + n wraps around to a small or negative sum in 32 bits.
                      HandlesCase{OP_BIND_TEX, 0, INT_MAX, 2, false}, HandlesCase{OP_BIND_IMG, 0, INT_MAX, 32, false}));

struct SpanCase {
  u32 op;
  i32 first, n;
  bool ok;
};

class BindSpans : public DrawTest, public ::testing::WithParamInterface<SpanCase> {};

TEST_P(BindSpans, VertexBindsInsideSixteenEntriesOnly) {
  const SpanCase &c = GetParam();
  // Entries from an earlier bind, which a refused bind must keep.
  for (int i = 0; i < 16; i++) ex->pipe.vattr[i] = 0xAA, ex->pipe.vstream[i] = {7, 7}, ex->vbuf[i] = {0xBB, 1};
  // The three payloads carry the same range, so one case table serves the three ops and c.op picks
  // which record is passed.
  p_bind_vbuf pb{};
  p_bind_vattr pa{};
  p_bind_vstream ps{};
  pb.first = pa.first = ps.first = c.first;
  pb.n = pa.n = ps.n = c.n;
  for (int i = 0; i < 16; i++) pb.r[i] = {0x100u + i, 4}, pa.st[i] = 0x200u + i, ps.st[i] = {16, 0};
  const void *payload = c.op == OP_BIND_VBUF ? (const void *)&pb : c.op == OP_BIND_VATTR ? (const void *)&pa : &ps;
  ASSERT_EQ(vk_exec_bind_state(ex, c.op, payload), 1);
  for (int i = 0; i < 16; i++) {
    // c.ok is tested first for a reason: in a refused case such as first = n = INT_MAX, the signed
    // sum first + n would overflow, and the short circuit keeps it from being evaluated.
    const bool in = c.ok && i >= c.first && i < c.first + c.n;
    SCOPED_TRACE(i);
    if (c.op == OP_BIND_VBUF) {
      // An accepted vertex buffer bind replaces just its range; entries outside keep the old 0xBB.
      EXPECT_EQ(ex->vbuf[i].address, in ? 0x100u + (i - c.first) : 0xBBu);
    } else if (c.op == OP_BIND_VATTR) {
      // Attributes differ from buffers: an accepted bind zeroes the entries outside its range.
      // With first 0 and n 3, entries 0 to 2 become 0x200 to 0x202 and 3 to 15 become 0, while a
      // refused bind leaves 0xAA throughout.
      EXPECT_EQ(ex->pipe.vattr[i], in ? 0x200u + (i - c.first) : c.ok ? 0u : 0xAAu);
    } else {
      EXPECT_EQ(ex->pipe.vstream[i].stride, in ? 16u : c.ok ? 0u : 7u);
    }
  }
}

// 14 + 2 = 16 fits and 15 + 2 = 17 does not. The stream bind with n = 0 is valid and clears the
// sixteen strides.
INSTANTIATE_TEST_SUITE_P(
    Table, BindSpans,
    ::testing::Values(SpanCase{OP_BIND_VBUF, 0, 16, true}, SpanCase{OP_BIND_VBUF, 14, 2, true},
                      SpanCase{OP_BIND_VATTR, 0, 3, true}, SpanCase{OP_BIND_VSTREAM, 0, 0, true},
                      SpanCase{OP_BIND_VBUF, 15, 2, false}, SpanCase{OP_BIND_VBUF, -1, 1, false},
                      SpanCase{OP_BIND_VATTR, 0, -1, false}, SpanCase{OP_BIND_VSTREAM, 1, INT_MAX, false},
                      SpanCase{OP_BIND_VBUF, INT_MAX, INT_MAX, false}, SpanCase{OP_BIND_VATTR, INT_MIN, 4, false}));

struct BufCase {
  u32 op;
  i32 stage, index;
  bool ok;
};

class BindBufs : public DrawTest, public ::testing::WithParamInterface<BufCase> {};

TEST_P(BindBufs, UniformAndStorageSlotsAreChecked) {
  const BufCase &c = GetParam();
  const p_bind_buf p{c.stage, c.index, 0xABC000, 64};
  ASSERT_EQ(vk_exec_bind_state(ex, c.op, &p), 1);
  int set = 0;
  // Both tables are counted whichever op ran, so a uniform bind that landed in the storage table,
  // or in two places, would be noticed.
  for (auto &st : ex->ubo)
    for (auto &b : st) set += b.addr != 0;
  for (auto &st : ex->ssbo)
    for (auto &b : st) set += b.addr != 0;
  EXPECT_EQ(set, c.ok ? 1 : 0);
  if (c.ok) EXPECT_EQ(c.op == OP_BIND_UBO ? ex->ubo[c.stage][c.index].size : ex->ssbo[c.stage][c.index].size, 64u);
}

// The last valid slot is 17 for uniform buffers and 15 for storage buffers; 18 and 16 are the
// first refused.
INSTANTIATE_TEST_SUITE_P(Table, BindBufs,
                         ::testing::Values(BufCase{OP_BIND_UBO, 7, 17, true}, BufCase{OP_BIND_SSBO, 5, 15, true},
                                           BufCase{OP_BIND_UBO, 0, 18, false}, BufCase{OP_BIND_SSBO, 0, 16, false},
                                           BufCase{OP_BIND_UBO, -1, 0, false}, BufCase{OP_BIND_SSBO, 0, -1, false},
                                           BufCase{OP_BIND_UBO, 8, 0, false}, BufCase{OP_BIND_SSBO, INT_MIN, 0, false}));

struct PushCase {
  i32 stage, offset, size;
  bool ok;
};

class PushConst : public DrawTest, public ::testing::WithParamInterface<PushCase> {};

TEST_P(PushConst, ComputeDataStaysInStageFiveAndGraphicsDataGoesEverywhereElse) {
  const PushCase &c = GetParam();
  alignas(8) u8 rec[sizeof(p_push_const) + 256];
  // The fill comes before the header fields are set, so the 256 bytes behind the header keep 0x5A
  // as the constants to copy.
  memset(rec, 0x5A, sizeof rec);
  p_push_const *p = (p_push_const *)rec;
  p->stage = c.stage, p->offset = c.offset, p->size = c.size, p->pad_ = 0;
  ASSERT_EQ(vk_exec_bind_state(ex, OP_PUSH_CONST, rec), 1);
  for (int st = 0; st < 8; st++) {
    int n = 0;
    for (int i = 0; i < 256; i++) n += ex->c24[st][i] == 0x5A;
    // The two comparisons must agree: stage 5 writes stage 5 alone, and a graphics stage such as 7
    // writes the seven others.
    const bool written = c.ok && ((c.stage == 5) == (st == 5));
    EXPECT_EQ(n, written ? c.size : 0) << "stage " << st;
    if (written && c.size) EXPECT_EQ(ex->c24[st][c.offset], 0x5A);
  }
}

// 252 + 4 = 256 fits and 253 + 4 = 257 does not. Offset -4 with size 8 ends at 4, and offset 4
// with size -4 ends at 0, so checking the end alone would let both through.
INSTANTIATE_TEST_SUITE_P(Table, PushConst,
                         ::testing::Values(PushCase{0, 0, 256, true}, PushCase{5, 16, 32, true},
                                           PushCase{7, 252, 4, true}, PushCase{1, 0, 0, true},
                                           PushCase{0, 253, 4, false}, PushCase{-1, 0, 4, false},
                                           PushCase{8, 0, 4, false}, PushCase{0, -4, 8, false},
                                           PushCase{0, 4, -4, false}, PushCase{0, INT_MAX, 2, false},
                                           PushCase{0, 2, INT_MAX, false}));

TEST_F(DrawTest, BlendStateLandsInItsTargetOnly) {
  p_bind_state p{};
  p.kind = 0;
  // The low three bits of the word choose the target; they are cleared from the default before 7
  // is put in.
  const u64 word = (blend_st::kDefault & ~7ull) | 7;  // target 7
  memcpy(p.bytes, &word, sizeof word);
  // Filling the targets with 1 makes a stray write or clear visible in the other seven.
  for (auto &b : ex->pipe.blend) b.w = 1;
  ASSERT_EQ(vk_exec_bind_state(ex, OP_BIND_STATE, &p), 1);
  for (int i = 0; i < 7; i++) EXPECT_EQ(ex->pipe.blend[i].w, 1u);
  EXPECT_EQ(ex->pipe.blend[7].w, word);
}

TEST_F(DrawTest, StateKindsAndPointSize) {
  p_bind_state p{};
  p.kind = 6;
  const float size = 3.5f;
  memcpy(p.bytes, &size, sizeof size);
  ASSERT_EQ(vk_exec_bind_state(ex, OP_BIND_STATE, &p), 1);
  EXPECT_EQ(ex->point_size, 3.5f);
  p.kind = 4;
  const u32 poly = 0x15;
  memcpy(p.bytes, &poly, sizeof poly);
  ASSERT_EQ(vk_exec_bind_state(ex, OP_BIND_STATE, &p), 1);
  EXPECT_EQ(ex->pipe.poly.w, 0x15u);
  p.kind = 99;  // ignored
  // An unknown kind still returns 1, since the op itself is a binding op; 0 is kept for ops that
  // are not.
  ASSERT_EQ(vk_exec_bind_state(ex, OP_BIND_STATE, &p), 1);
}

TEST_F(DrawTest, BindGenerationMovesForTheBindingsThatFeedDescriptors) {
  // 0x1234 is no real object, so the bind has to store the pointer without reading through it.
  const p_bind_program prog{0x1234, 3};
  const u64 g0 = bind_gen;
  ASSERT_EQ(vk_exec_bind_state(ex, OP_BIND_PROGRAM, &prog), 1);
  EXPECT_EQ(ex->prog, (const prog_t *)(uintptr_t)0x1234);
  EXPECT_EQ(ex->prog_stages, 3);
  EXPECT_EQ(bind_gen, g0 + 1);
  p_bind_state st{};
  st.kind = 1;
  ASSERT_EQ(vk_exec_bind_state(ex, OP_BIND_STATE, &st), 1);
  p_bind_vbuf vb{};
  ASSERT_EQ(vk_exec_bind_state(ex, OP_BIND_VBUF, &vb), 1);
  // The counter has moved once, for the program; the state and vertex buffer binds in between left
  // it alone.
  EXPECT_EQ(bind_gen, g0 + 1);
  EXPECT_EQ(vk_exec_bind_state(ex, OP_DRAW, &vb), 0) << "not a binding op";
  EXPECT_EQ(vk_exec_bind_state(ex, OP_STENCIL, &vb), 0);
}

}  // namespace
}  // namespace draw_test
