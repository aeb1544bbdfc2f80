// Draws on the logging recorder: primitive restart, quads and line loops as index lists, byte
// indices widened, indirect argument checks, and the limits on what a count may make the replay
// allocate.
#include <gtest/gtest.h>

#include <climits>

#include "tests/vk/exec/draw/draw_fixture.h"

namespace draw_test {
namespace {

// Draw records go through vk_exec_op_draw, and the tests compare the logged Vulkan calls, the
// scratch bytes and the sizes asked of the resolve seam. The helpers behind the ops (restart
// choice, index counts, list filling, byte widening, argument size) are also called directly,
// mostly at their limits. The order inside an op matters here: checks on type, count and size come
// before the draw is prepared, and scratch is filled before the draw is recorded. The prepares and
// scratch_asked counters in w reveal that order.
struct RestartCase {
  i32 enable;
  u32 index;
  int prim, itype;
  int want;
  bool warns;
};

class RestartFor : public DrawTest, public ::testing::WithParamInterface<RestartCase> {};

// The restart index has to be all ones for its width: 0xFF for itype 0, 0xFFFF for 1, 0xFFFFFFFF
// for 2. On a strip, another value turns restart off and warns, as 0xFF with itype 1 does; lists,
// patches and itypes 3 and -1 give 0 silently.
TEST_P(RestartFor, OnlyStripsAndFansWithTheAllOnesIndexOfTheirSize) {
  const RestartCase &c = GetParam();
  ex->prim_restart = {c.enable, c.index};
  EXPECT_EQ(restart_for(ex, c.prim, c.itype), c.want);
  EXPECT_EQ(warned(W_RESTART), c.warns);
}

// Console primitives: 4 triangle list, 5 triangle strip, 6 fan, 3 line strip, 11 line strip and
// 13 triangle strip with adjacency, 14 patches.
INSTANTIATE_TEST_SUITE_P(Table, RestartFor,
                         ::testing::Values(RestartCase{0, 0xFFFF, 5, 1, 0, false}, RestartCase{1, 0xFFFF, 5, 1, 1, false},
                                           RestartCase{1, 0xFF, 5, 0, 1, false},
                                           RestartCase{1, 0xFFFFFFFF, 6, 2, 1, false},
                                           RestartCase{1, 0xFFFF, 3, 1, 1, false},
                                           RestartCase{1, 0xFFFF, 11, 1, 1, false},
                                           RestartCase{1, 0xFFFF, 13, 1, 1, false},
                                           RestartCase{1, 0xFFFF, 4, 1, 0, false},
                                           RestartCase{1, 0xFFFF, 14, 1, 0, false},
                                           RestartCase{1, 0xFFFF, 5, 2, 0, true}, RestartCase{1, 0xFF, 5, 1, 0, true},
                                           RestartCase{1, 0xFFFF, 5, 3, 0, false},
                                           RestartCase{1, 0xFFFF, 5, -1, 0, false},
                                           RestartCase{1, 0xFFFF, -1, 1, 0, false}));

TEST(DrawIndexLists, QuadsAndLineLoops) {
  EXPECT_EQ(quad_index_count(3), 0u);
  EXPECT_EQ(quad_index_count(4), 6u);
  // Leftover vertices are dropped: 6 / 4 is one quad, hence 6 indices.
  EXPECT_EQ(quad_index_count(6), 6u);
  EXPECT_EQ(quad_index_count(8), 12u);
  // 536870911 quads need 3221225466 indices, past what a signed 32-bit int holds.
  EXPECT_EQ(quad_index_count(INT_MAX), (u64)(INT_MAX / 4) * 6) << "no 32-bit wrap";
  EXPECT_EQ(loop_index_count(1), 0u);
  // A loop takes one index more than it has vertices, to return to the first; with fewer than two
  // vertices there is nothing to draw.
  EXPECT_EQ(loop_index_count(2), 3u);
  EXPECT_EQ(loop_index_count(INT_MAX), (u64)INT_MAX + 1);
  u32 q[12];
  // The second argument counts quads, not vertices. Each quad is split along the diagonal from its
  // first to its third corner, so 10 to 13 gives 10 11 12 and 10 12 13.
  quad_indices(10, 2, q);
  const u32 want_q[12] = {10, 11, 12, 10, 12, 13, 14, 15, 16, 14, 16, 17};
  EXPECT_EQ(0, memcmp(q, want_q, sizeof q));
  u32 l[4];
  // Here the count is in vertices, and one element more is written: the output needs room for 4
  // when 3 are passed.
  loop_indices(7, 3, l);
  const u32 want_l[4] = {7, 8, 9, 7};
  EXPECT_EQ(0, memcmp(l, want_l, sizeof l));
}

// The restart value of 16-bit indices is 0xFFFF, so a byte 255 merely zero-extended would become
// ordinary vertex 255. That is right when restart is off, and the fourth argument decides it.
TEST(DrawIndexLists, ByteIndicesWidened) {
  const u8 in[5] = {0, 1, 254, 255, 7};
  u16 out[5];
  widen_bytes(in, 5, 1, out);
  const u16 with_restart[5] = {0, 1, 254, 0xFFFF, 7};
  EXPECT_EQ(0, memcmp(out, with_restart, sizeof out));
  widen_bytes(in, 5, 0, out);
  const u16 without[5] = {0, 1, 254, 255, 7};
  EXPECT_EQ(0, memcmp(out, without, sizeof out));
}

// The last record needs its command but not a whole stride: four records 32 apart take 32 * 3 + 20
// = 116 bytes, not 128. The largest case is near 2^62 and needs the 64-bit product.
TEST(DrawIndexLists, IndirectArgumentBytesIn64Bits) {
  EXPECT_EQ(ind_args_bytes(0, 1, 16), 16u);
  EXPECT_EQ(ind_args_bytes(32, 4, 20), 32u * 3 + 20);
  EXPECT_EQ(ind_args_bytes(INT_MAX & ~3, INT_MAX, 20), (u64)(INT_MAX & ~3) * (u64)(INT_MAX - 1) + 20);
}

struct DrawCase {
  i32 prim, first, count, binst, instances;
  std::vector<u32> indices;  // empty: a plain draw
};

class DrawPrims : public DrawTest, public ::testing::WithParamInterface<DrawCase> {};

TEST_P(DrawPrims, QuadsAndLoopsAreDrawnFromIndexLists) {
  const DrawCase &c = GetParam();
  const p_draw p{c.prim, c.first, c.count, c.binst, c.instances};
  vk_exec_op_draw(ex, OP_DRAW, &p);
  std::vector<FakeCall> got = calls();
  EXPECT_EQ(c0_binst, (u32)c.binst);
  EXPECT_EQ(w.prepares, 1);
  // An instance count below 1 is drawn as 1, as in the loop case with instances 0.
  const u32 inst = c.instances > 1 ? c.instances : 1;
  // Plain draws include quads and loops too short for an index list: a quad draw of 3 vertices is
  // passed on with its count unchanged.
  if (c.indices.empty()) {
    ASSERT_EQ(names(got), std::vector<std::string>{"Draw"});
    EXPECT_EQ(got[0].args, Pack().v((u32)c.count).v(inst).v((u32)c.first).v((u32)c.binst).s);
    EXPECT_EQ(ex->recorded, 1);
    return;
  }
  ASSERT_EQ(names(got), (std::vector<std::string>{"BindIndexBuffer", "DrawIndexed"}));
  EXPECT_EQ(got[0].args, Pack().v(kScratch).v((VkDeviceSize)256).v(VK_INDEX_TYPE_UINT32).s);
  // First index and vertex offset are 0 because the list already holds absolute vertex numbers; a
  // quad draw starting at 4 stores 4 5 6 4 6 7.
  EXPECT_EQ(got[1].args, Pack().v((u32)c.indices.size()).v(inst).v(0u).v((i32)0).v((u32)c.binst).s);
  ASSERT_EQ(w.scratch.size(), c.indices.size() * 4);
  EXPECT_EQ(0, memcmp(w.scratch.data(), c.indices.data(), w.scratch.size()));
  EXPECT_EQ(ex->recorded, 2);
}

INSTANTIATE_TEST_SUITE_P(Table, DrawPrims,
                         ::testing::Values(DrawCase{7, 4, 6, 2, 1, {4, 5, 6, 4, 6, 7}},
                                           DrawCase{7, 0, 8, 0, 3, {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}},
                                           DrawCase{7, 9, 3, 0, 1, {}}, DrawCase{2, 5, 2, 1, 0, {5, 6, 5}},
                                           DrawCase{2, 0, 4, 0, 1, {0, 1, 2, 3, 0}}, DrawCase{2, 3, 1, 0, 1, {}},
                                           DrawCase{4, 3, 9, 7, 2, {}}));

TEST_F(DrawTest, RefusedOrEmptyDrawsRecordNothing) {
  w.prepare_result = 0;
  const p_draw quads{7, 0, 8, 0, 1};
  vk_exec_op_draw(ex, OP_DRAW, &quads);
  const p_draw none{4, 0, 0, 0, 1};
  // Preparation succeeds again from here, so the second draw can record nothing only because of
  // its zero count.
  w.prepare_result = 1;
  vk_exec_op_draw(ex, OP_DRAW, &none);
  EXPECT_EQ(w.prepares, 1) << "a count below 1 is not prepared";
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(ex->recorded, 0);
}

struct ByteCase {
  i32 restart_enable;
  int prim;
  u16 want_255;
};

class ByteIndices : public DrawTest, public ::testing::WithParamInterface<ByteCase> {};

TEST_P(ByteIndices, AreWidenedIntoScratchWithRestartAsAllOnes) {
  const ByteCase &c = GetParam();
  ex->prim_restart = {c.restart_enable, 0xFF};
  // This has to be real memory: the op reads the bytes at the guest address itself to widen them,
  // unlike wider indices, which are bound in place from a made-up address.
  alignas(8) static const u8 guest[6] = {0, 1, 2, 255, 3, 4};
  const p_draw_idx p{c.prim, 0, 6, -2, 3, 1, (u64)(uintptr_t)guest};
  vk_exec_op_draw(ex, OP_DRAW_IDX, &p);
  std::vector<FakeCall> got = calls();
  ASSERT_EQ(names(got), (std::vector<std::string>{"BindIndexBuffer", "DrawIndexed"}));
  EXPECT_EQ(got[0].args, Pack().v(kScratch).v((VkDeviceSize)256).v(VK_INDEX_TYPE_UINT16).s);
  EXPECT_EQ(got[1].args, Pack().v(6u).v(1u).v(0u).v((i32)-2).v(3u).s);
  // The resolve asks for 6 bytes, one per index, while the widened copy takes 12.
  EXPECT_EQ(w.resolve_sizes, std::vector<u64>{6});
  const u16 want[6] = {0, 1, 2, c.want_255, 3, 4};
  ASSERT_EQ(w.scratch.size(), sizeof want);
  EXPECT_EQ(0, memcmp(w.scratch.data(), want, sizeof want));
  // Preparation must be told the same restart choice as the widening. For a triangle list both
  // stay off, and 255 remains a vertex number.
  EXPECT_EQ(w.last_restart, c.want_255 == 0xFFFF);
}

INSTANTIATE_TEST_SUITE_P(Table, ByteIndices,
                         ::testing::Values(ByteCase{1, 5, 0xFFFF}, ByteCase{0, 5, 255}, ByteCase{1, 4, 255}));

TEST_F(DrawTest, IndexBuffersInPlaceMustBeAlignedAndByteIndicesHostVisible) {
  const p_draw_idx p16{4, 1, 3, 0, 0, 1, 0x10000};
  // Offset 5 is not a multiple of the 2-byte index size; the later offset 8 suits 4-byte indices.
  w.resolve_offset = 5;
  vk_exec_op_draw(ex, OP_DRAW_IDX, &p16);
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(warned(W_INDEX));
  w.resolve_offset = 8;
  const p_draw_idx p32{4, 2, 3, 5, 0, 1, 0x10000};
  vk_exec_op_draw(ex, OP_DRAW_IDX, &p32);
  std::vector<FakeCall> got = calls();
  ASSERT_EQ(names(got), (std::vector<std::string>{"BindIndexBuffer", "DrawIndexed"}));
  EXPECT_EQ(got[0].args, Pack().v(kGuest).v((VkDeviceSize)8).v(VK_INDEX_TYPE_UINT32).s);
  EXPECT_EQ(w.resolve_sizes.back(), 12u);
  w.resolve_cls = VK_MCLS_DEVICE;
  const p_draw_idx p8{4, 0, 3, 0, 0, 1, 0x10000};
  vk_exec_op_draw(ex, OP_DRAW_IDX, &p8);
  EXPECT_TRUE(calls().empty()) << "byte indices cannot be read from device-local memory";
  const p_draw_idx bad{4, 3, 3, 0, 0, 1, 0x10000};
  // The earlier draws have already raised the counter, so it is cleared to isolate the next one.
  w.prepares = 0;
  vk_exec_op_draw(ex, OP_DRAW_IDX, &bad);
  EXPECT_EQ(w.prepares, 0) << "an unknown index type is skipped before the draw is prepared";
}

// Counts near 2^31 ask for more index memory than the replay stages: the draw is skipped and
// warned, before anything is prepared or allocated.
struct CapCase {
  u32 op;
  i32 prim, itype, count;
};

class SizeCaps : public DrawTest, public ::testing::WithParamInterface<CapCase> {};

TEST_P(SizeCaps, HugeIndexListsAreSkippedAndWarned) {
  const CapCase &c = GetParam();
  // Just 16 bytes stand behind counts of up to 2^31 - 1, so the size check has to come before the
  // indices are read.
  alignas(8) static const u8 guest[16] = {};
  if (c.op == OP_DRAW) {
    const p_draw p{c.prim, 0, c.count, 0, 1};
    vk_exec_op_draw(ex, OP_DRAW, &p);
  } else {
    const p_draw_idx p{c.prim, c.itype, c.count, 0, 0, 1, (u64)(uintptr_t)guest};
    vk_exec_op_draw(ex, OP_DRAW_IDX, &p);
  }
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(w.prepares, 0);
  EXPECT_EQ(w.scratch_asked, 0u);
  EXPECT_TRUE(warned(W_INDEX));
}

// The smaller cases sit just above 64 MiB: a loop of 2^24 vertices needs (2^24 + 1) * 4 = 67108868
// bytes, and 2^25 + 1 byte indices widen to 67108866.
INSTANTIATE_TEST_SUITE_P(Table, SizeCaps,
                         ::testing::Values(CapCase{OP_DRAW, 7, 0, INT_MAX},
                                           CapCase{OP_DRAW, 2, 0, INT_MAX},  // 2^33 bytes: 0 in 32 bits
                                           CapCase{OP_DRAW, 7, 0, 0x2AAAAAB * 4},  // 1 GiB + 8 bytes
                                           CapCase{OP_DRAW, 2, 0, 1 << 24},
                                           CapCase{OP_DRAW_IDX, 4, 0, INT_MAX},
                                           CapCase{OP_DRAW_IDX, 4, 0, (1 << 25) + 1}));

TEST_F(DrawTest, IndexListsUpToTheLimitAreDrawn) {
  // The loop adds its closing index, so DRAW_INDEX_LIST_MAX / 4 - 1 vertices make a list of
  // exactly DRAW_INDEX_LIST_MAX bytes: the limit itself is allowed.
  const p_draw p{2, 0, (i32)(DRAW_INDEX_LIST_MAX / 4) - 1, 0, 1};
  vk_exec_op_draw(ex, OP_DRAW, &p);
  EXPECT_EQ(names(calls()), (std::vector<std::string>{"BindIndexBuffer", "DrawIndexed"}));
  EXPECT_EQ(w.scratch_asked, DRAW_INDEX_LIST_MAX);
}

struct IndCase {
  i32 itype;
  u64 count;
  i32 max, stride;
  u64 want_size;  // the argument bytes resolved; 0: skipped before resolving
  const char *want_call;
};

class IndirectDraws : public DrawTest, public ::testing::WithParamInterface<IndCase> {};

TEST_P(IndirectDraws, StridesAndArgumentSizes) {
  const IndCase &c = GetParam();
  p_draw_idx_ind p{};
  p.prim = 4, p.itype = c.itype, p.ibuf = 0x20000, p.ind = 0x30000, p.count = c.count, p.max = c.max,
  p.stride = c.stride;
  vk_exec_op_draw(ex, OP_DRAW_IDX_IND, &p);
  std::vector<FakeCall> got = calls();
  if (!c.want_size) {
    EXPECT_TRUE(got.empty());
    EXPECT_TRUE(w.resolve_sizes.empty());
    return;
  }
  ASSERT_FALSE(w.resolve_sizes.empty());
  // The argument memory is the first thing resolved, which is why entry 0 is checked.
  EXPECT_EQ(w.resolve_sizes[0], c.want_size);
  ASSERT_FALSE(got.empty());
  // The draw is the last call; indexed draws bind their index buffer before it.
  EXPECT_EQ(got.back().name, c.want_call);
  EXPECT_EQ(c0_binst, 0u);
}

// Without a count address, max and stride may be 0 and one command is resolved: 16 bytes, or 20
// when indexed. With one, max and stride are checked, and three records 16 apart give 16 * 2 + 16
// = 48. The fixture's resolve grants whatever size is asked, so the huge last case tests the
// arithmetic alone.
INSTANTIATE_TEST_SUITE_P(
    Table, IndirectDraws,
    ::testing::Values(IndCase{-1, 0, 0, 0, 16, "DrawIndirect"}, IndCase{1, 0, 0, 0, 20, "DrawIndexedIndirect"},
                      IndCase{2, 0x40000, 4, 32, 32 * 3 + 20, "DrawIndexedIndirectCount"},
                      IndCase{-1, 0x40000, 3, 16, 16 * 2 + 16, "DrawIndirectCount"},
                      IndCase{-1, 0x40000, 3, 18, 0, ""},   // not a multiple of 4
                      IndCase{1, 0x40000, 3, 16, 0, ""},    // below one indexed command
                      IndCase{-1, 0x40000, 0, 16, 0, ""},   // no draws
                      IndCase{0, 0, 0, 0, 0, ""},           // byte indices
                      IndCase{-1, 0x40000, INT_MAX, INT_MAX & ~3, (u64)(INT_MAX & ~3) * (INT_MAX - 1) + 16,
                              "DrawIndirectCount"}));

}  // namespace
}  // namespace draw_test
