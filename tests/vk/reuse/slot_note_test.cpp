// Which slot each state packet sets, and what its hash depends on.
#include <gtest/gtest.h>

#include <vector>

#include "../../support/fatal_case.h"
#include "hand_ring.h"

namespace {

// Returns the indices of the nonzero slots in ascending order, so expected lists must be sorted
// too. It can take zero as unset because a noted hash has bit 0 set.
std::vector<int> set_slots() {
  std::vector<int> s;
  for (int i = 0; i < 128; i++)
    if (rec_slot[i]) s.push_back(i);
  return s;
}

struct SlotRow {
  const char *name;
  u32 op;
  // Payload size without the header word; HandRing::reserve rounds it up to whole words, so 36
  // bytes take five.
  u64 bytes;
  u64 word0;  // first payload word (bind point, function pointer ...)
  std::vector<int> slots;
};

class SlotOfPacket : public ::testing::TestWithParam<SlotRow> {};

TEST_P(SlotOfPacket, SetsItsSlotOnlyWithAnOddHash) {
  const SlotRow &row = GetParam();
  slots_fresh();
  HandRing r;
  u64 *p = r.reserve(row.op, row.bytes);
  // The rest of the payload stays zero from reserve, so counts and array pointers behind the first
  // word read as 0 and null.
  p[0] = row.word0;
  r.publish();
  EXPECT_EQ(set_slots(), row.slots);
  // The odd bit keeps a written slot from ever holding 0, which would read as unset.
  for (int s : row.slots) EXPECT_EQ(rec_slot[s] & 1, 1u) << s;
}

// The slot numbers are literals on purpose of the check: renumbering the slots fails here even
// where the SL_ names still agree with each other. For R_BindPipeline the bind point picks the
// slot: 0 gives slot 0, 1 gives slot 1, and the ray tracing value has none.
INSTANTIATE_TEST_SUITE_P(
    Slots, SlotOfPacket,
    ::testing::Values(SlotRow{"GraphicsPipeline", R_BindPipeline, 16, 0, {0}},
                      SlotRow{"ComputePipeline", R_BindPipeline, 16, 1, {1}},
                      SlotRow{"IndexBuffer", R_BindIndexBuffer, 24, 0x77, {19}},
                      SlotRow{"BlendConstants", R_SetBlendConstants, 16, 0, {50}},
                      SlotRow{"CullMode", R_SetCullMode, 4, 2, {51}},
                      SlotRow{"ViewportWithCount", R_SetViewportWithCount, 16, 0, {67}},
                      SlotRow{"VertexInput", R_VertexInput, 32, 0x1234, {72}},
                      SlotRow{"PolygonMode", R_PolygonMode, 16, 0x1234, {74}},
                      SlotRow{"FirstBoolFunction", R_Bool, 16, 0x1234, {84}},
                      SlotRow{"BeginRendering", R_BeginRendering, 216, 0, {110}},
                      SlotRow{"PushConstants", R_PushConstants, 36, 0x5000, {111}},
                      SlotRow{"DescriptorSets", R_BindDescriptorSets, 48, 0, {}},
                      SlotRow{"Draw", R_Draw, 16, 3, {}},
                      SlotRow{"Barrier", R_PipelineBarrier2, 64, 0, {}},
                      SlotRow{"PushDescriptors", R_Push, 40, 0x1234, {}},
                      SlotRow{"RayTracingPipeline", R_BindPipeline, 16, 1000165000, {}}),
    [](const ::testing::TestParamInfo<SlotRow> &i) { return std::string(i.param.name); });

// An array copied behind the record counts by its offset: the same viewport hashes alike
// wherever it sits in the ring, and a different one does not.
TEST(SlotHash, PointerIntoThePacketCountsByOffset) {
  slots_fresh();
  HandRing r;
  r.viewport(1280, 720);
  u64 first = rec_slot[SL_OP + R_SetViewportWithCount];
  // Moves the next packet: the first viewport takes words 0 to 5 and this one 6 and 7, so the
  // second viewport's header is at word 8. Its array pointer is 64 bytes higher, yet still 16
  // bytes from its own payload start.
  r.op_only(R_SetCullMode, 4);
  r.viewport(1280, 720);
  EXPECT_EQ(rec_slot[SL_OP + R_SetViewportWithCount], first);
  r.viewport(1920, 1080);
  EXPECT_NE(rec_slot[SL_OP + R_SetViewportWithCount], first);
}

// One slot per vertex binding: each binding's hash depends on its own buffer, offset, size and
// stride only, and missing sizes or strides read as all ones.
TEST(SlotHash, VertexBindingsHashEachBindingAlone) {
  slots_fresh();
  HandRing r;
  // Writes five fixed words, then arrays of n buffers, offsets and sizes. Offsets follow the
  // position in the packet, not the binding: the entry at j gets 0x100 * j. The size array is
  // filled either way, but without sizes its pointer is null; strides are always null.
  auto bind = [&](u32 first, std::vector<u64> bufs, bool sizes) {
    u32 n = (u32)bufs.size();
    u64 *p = r.reserve(R_BindVertexBuffers2, 40 + n * 32);
    p[0] = first | (u64)n << 32;
    u64 *arr = p + 5;
    p[1] = (u64)(uintptr_t)arr;
    p[2] = (u64)(uintptr_t)(arr + n);
    p[3] = sizes ? (u64)(uintptr_t)(arr + 2 * n) : 0;
    p[4] = 0;
    for (u32 j = 0; j < n; j++) {
      arr[j] = bufs[j];
      arr[n + j] = 0x100 * j;
      arr[2 * n + j] = ~0ull;
    }
    r.publish();
  };
  // Gives binding 2 buffer 0xA at 0, binding 3 buffer 0xB at 0x100 and binding 4 buffer 0xC at
  // 0x200.
  bind(2, {0xA, 0xB, 0xC}, false);
  EXPECT_EQ(set_slots(), (std::vector<int>{SL_VB + 2, SL_VB + 3, SL_VB + 4}));
  u64 b3 = rec_slot[SL_VB + 3], b4 = rec_slot[SL_VB + 4];
  // Binding 4 again with explicit all-ones sizes, binding 3 with another buffer.
  bind(3, {0xD, 0xC}, true);
  EXPECT_NE(rec_slot[SL_VB + 3], b3);
  EXPECT_NE(rec_slot[SL_VB + 4], b4);  // offset 0x100 now, 0x200 before
  // Binding 3 back to buffer B at 0x100, now with explicit whole sizes.
  bind(2, {0xE, 0xB}, true);
  // Equal although binding 2 now holds 0xE instead of 0xA and the size is read from an array
  // instead of a null pointer.
  EXPECT_EQ(rec_slot[SL_VB + 3], b3);
}

// Bindings from 17 and attachments from 8 have no slot; inside a capture they refuse it.
struct WideRow {
  const char *name;
  u32 op;
  u32 first, n;
  // The slots still written when the packet runs past the last one: bindings 15 to 17 fill slots
  // 17 and 18, and binding 17 is dropped.
  std::vector<int> slots;
  int bad;
};

class WideState : public ::testing::TestWithParam<WideRow> {};

TEST_P(WideState, NotedUpToTheLastSlotAndRefusesTheCapture) {
  const WideRow &row = GetParam();
  slots_fresh();
  HandRing r;
  RecWin w;
  // The capture must be open before the packet is published, since the refusal is recorded in
  // rec_cap as the packet is noted.
  cap_open(&w, 0);
  // Bytes per element behind the record: four u64 arrays for vertex buffers, six u32 for a blend
  // equation, one u32 for the other states.
  u64 elem = row.op == R_BindVertexBuffers2 ? 32 : row.op == R_BlendEquation ? 24 : 4;
  u64 rec = row.op == R_BindVertexBuffers2 ? 40 : 24;
  u64 *p = r.reserve(row.op, rec + row.n * elem);
  if (row.op == R_BindVertexBuffers2) {
    p[0] = row.first | (u64)row.n << 32;
    p[1] = (u64)(uintptr_t)(p + 5);
    p[2] = (u64)(uintptr_t)(p + 5 + row.n);
  } else {
    p[0] = 0x1234;
    p[1] = row.first | (u64)row.n << 32;
    p[2] = (u64)(uintptr_t)(p + 3);
  }
  r.publish();
  EXPECT_EQ(set_slots(), row.slots);
  EXPECT_EQ(rec_cap.bad, row.bad);
  // A window has to end in a draw. Without this one the rows that expect 0 would be refused with
  // CAP_SHAPE.
  r.draw(3);
  EXPECT_EQ(cap_close(r), row.bad);
}

INSTANTIATE_TEST_SUITE_P(
    Slots, WideState,
    ::testing::Values(WideRow{"VertexBindingsUpTo16", R_BindVertexBuffers2, 15, 2, {17, 18}, 0},
                      WideRow{"VertexBindingPast16", R_BindVertexBuffers2, 15, 3, {17, 18}, CAP_VB_WIDE},
                      WideRow{"BlendEnablePast7", R_BlendEnable, 6, 3, {92, 93}, CAP_ATT_WIDE},
                      WideRow{"BlendEquationPast7", R_BlendEquation, 7, 2, {101}, CAP_ATT_WIDE},
                      WideRow{"WriteMaskUpTo7", R_WriteMask, 0, 8, {102, 103, 104, 105, 106, 107, 108, 109}, 0}),
    [](const ::testing::TestParamInfo<WideRow> &i) { return std::string(i.param.name); });

// The per-attachment states hash each attachment's value: equal values in different attachments
// give the same hash, so a later packet for one attachment can match.
TEST(SlotHash, BlendEquationsPerAttachment) {
  slots_fresh();
  HandRing r;
  u64 *p = r.reserve(R_BlendEquation, 24 + 2 * 24);
  p[1] = 0 | 2ull << 32;
  p[2] = (u64)(uintptr_t)(p + 3);
  // Two equations of six words that differ in the last word alone, 6 against 7.
  u32 eq[12] = {1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 7};
  memcpy(p + 3, eq, sizeof eq);
  r.publish();
  EXPECT_NE(rec_slot[SL_BLEND_EQ + 0], rec_slot[SL_BLEND_EQ + 1]);
  p = r.reserve(R_BlendEquation, 24 + 24);
  // Attachment 1 alone, now with the values attachment 0 was given above. The hashes can agree
  // only if the attachment index stays out of them.
  p[1] = 1 | 1ull << 32;
  p[2] = (u64)(uintptr_t)(p + 3);
  memcpy(p + 3, eq, 24);
  r.publish();
  EXPECT_EQ(rec_slot[SL_BLEND_EQ + 0], rec_slot[SL_BLEND_EQ + 1]);
}

TEST(SlotHash, EndRenderingClearsTheRenderingSlot) {
  slots_fresh();
  HandRing r;
  r.op_only(R_BeginRendering, 216);
  EXPECT_NE(rec_slot[SL_RENDER], 0u);
  // The slot goes back to 0, the unset value, rather than to a hash of the end packet.
  r.op_only(R_EndRendering, 4);
  EXPECT_EQ(rec_slot[SL_RENDER], 0u);
}

TEST(SlotHash, TwoBoolFunctionsTakeOneSlotEach) {
  slots_fresh();
  HandRing r;
  auto boolean = [&](u64 fn, u32 v) {
    u64 *p = r.reserve(R_Bool, 16);
    p[0] = fn;
    p[1] = v;
    r.publish();
  };
  // Slots go to functions in the order they are first seen, which slots_fresh has forgotten:
  // 0xAAA0 takes SL_BOOL and 0xBBB0 the next. The third call finds 0xAAA0 again and overwrites its
  // slot with the hash for value 0.
  boolean(0xAAA0, 1);
  boolean(0xBBB0, 1);
  boolean(0xAAA0, 0);
  EXPECT_EQ(set_slots(), (std::vector<int>{SL_BOOL, SL_BOOL + 1}));
  u64 a0 = rec_slot[SL_BOOL];
  boolean(0xAAA0, 1);
  EXPECT_NE(rec_slot[SL_BOOL], a0);
}

// Packets published while a window is emitted leave the slots alone (the emitter stores them).
TEST(SlotHash, NoNotesWhileEmitting) {
  slots_fresh();
  HandRing r;
  // Slot tracking stays on, so publish still calls rec_slot_note; this flag alone has to keep the
  // slot empty.
  rec_emitting = 1;
  r.pipeline(0, 0x42);
  rec_emitting = 0;
  EXPECT_TRUE(set_slots().empty());
}

TEST(SlotMatch, EverySlotMustHoldItsHash) {
  slots_fresh();
  HandRing r;
  r.pipeline(0, 0x42);
  r.viewport(64, 64);
  const u8 sl[] = {SL_PIPE, SL_OP + R_SetViewportWithCount};
  u64 h[] = {rec_slot[SL_PIPE], rec_slot[SL_OP + R_SetViewportWithCount]};
  EXPECT_TRUE(rec_slots_match(sl, h, 2));
  // With no slots to compare, the match holds.
  EXPECT_TRUE(rec_slots_match(sl, h, 0));
  // Flipping bit 1 leaves the hash odd, so it fails as a different value and not as an unset slot.
  // The check of one slot below still passes because it stops before this entry.
  h[1] ^= 2;
  EXPECT_FALSE(rec_slots_match(sl, h, 2));
  EXPECT_TRUE(rec_slots_match(sl, h, 1));
  rec_slots_reset();
  // A reset slot holds 0, which cannot equal a stored odd hash.
  EXPECT_FALSE(rec_slots_match(sl, h, 1));
}

class SlotFatal : public FatalCases {};
TEST_P(SlotFatal, EndsWithItsMessage) { expect_fatal(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Slots, SlotFatal,
                         ::testing::Values(FatalCase{"ThirdBoolFunction",
                                                     [] {
                                                       slots_fresh();
                                                       HandRing r;
                                                       // The second 0xA0 shows that functions are counted,
                                                       // not packets: it reuses its slot, and 0xC0 is the
                                                       // third function that ends the process. The lambda
                                                       // starts with slots_fresh so that functions seen by
                                                       // earlier tests take no slot.
                                                       for (u64 fn : {0xA0ull, 0xB0ull, 0xA0ull, 0xC0ull}) {
                                                         u64 *p = r.reserve(R_Bool, 16);
                                                         p[0] = fn;
                                                         r.publish();
                                                       }
                                                     },
                                                     "FATAL: vk_rec_reuse: a third command through rec_bool"}),
                         fatal_case_name);

}  // namespace
