// What the writers put into a packet: sizes, null arrays, the arrays a descriptor write really
// has, structure chains made directly, and the loose words of the submission diff.
#include <gtest/gtest.h>

#include <cstring>

#include "gfx/vk/rec/rec_int.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/rec/vk_rec_diff.h"
#include "tests/vk/rec/rec_fake.h"

namespace {

// A made-up handle value, so it can be compared in the log but must not be dereferenced.
const VkCommandBuffer kCb = (VkCommandBuffer)(uintptr_t)0xCB0004;

// The header of the packet written from position p0 on (past a pad at the ring's end).
const u64 *packet_at(u64 p0) {
  // A header keeps the op in its low 16 bits and the size in words, header included, in its high
  // 32 bits.
  const u64 *w = rec_ring_word(p0);
  // A packet that does not fit before the ring's end is preceded by a pad, and then starts at ring
  // word 0. The pad counts only if its size reaches exactly to REC_RING_WORDS, so the masked
  // position of p0 plus the pad's words must equal the ring's size.
  if ((*w & 0xFFFF) == R_PAD && (p0 & REC_RING_MASK) + (*w >> 32) == REC_RING_WORDS) w = rec_ring_word(0);
  return w;
}
u32 packet_op(const u64 *h) { return (u32)(*h & 0xFFFF); }
u64 packet_words(const u64 *h) { return *h >> 32; }

// Makes the recorder catch up and returns the calls it made.
std::vector<FakeCall> made(void) {
  // The calls are made on another thread, so the drain has to come before the take; otherwise the
  // list could still lack the newest ones.
  rec_drain();
  return fake.take();
}

// The region pointer handed in is not null but its count is 0, so the null seen in the packet and
// in the call must come from the writer and not from the caller.
TEST_F(RecTest, BlitOfNoRegionsPacksANullArray) {
  rec_begin(kCb);
  VkImageBlit unused{};
  u64 p0 = rec_put_pos();
  rc_vkCmdBlitImage(kCb, (VkImage)(uintptr_t)1, VK_IMAGE_LAYOUT_GENERAL, (VkImage)(uintptr_t)2,
                    VK_IMAGE_LAYOUT_GENERAL, 0, &unused, VK_FILTER_LINEAR);
  const u64 *h = packet_at(p0);
  EXPECT_EQ(packet_op(h), (u32)R_BlitImage);
  // One header word and a 48-byte record, 7 words in all: no room is taken for regions.
  EXPECT_EQ(packet_words(h), 1u + 48 / 8);
  // h[0] is the header, so h[1 + 4] is word 4 of the payload, bytes 32 to 39 of the record.
  EXPECT_EQ(h[1 + 4], 0u) << "the region pointer of the packet";
  std::vector<FakeCall> calls = made();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].ptrs[0], nullptr);
  rec_end();
}

struct SetsCase {
  // Counts of descriptor sets and of dynamic offsets.
  u32 n, nd;
  // Expected payload in bytes, without the header word.
  u64 bytes;
};
class RecSetsSize : public RecTest, public ::testing::WithParamInterface<SetsCase> {};

TEST_P(RecSetsSize, DynamicOffsetsAreRoundedToWholeWords) {
  const SetsCase &c = GetParam();
  VkDescriptorSet sets[4] = {(VkDescriptorSet)(uintptr_t)11, (VkDescriptorSet)(uintptr_t)12,
                             (VkDescriptorSet)(uintptr_t)13, (VkDescriptorSet)(uintptr_t)14};
  u32 offs[4] = {256, 512, 768, 1024};
  rec_begin(kCb);
  u64 p0 = rec_put_pos();
  rc_vkCmdBindDescriptorSets(kCb, VK_PIPELINE_BIND_POINT_GRAPHICS, (VkPipelineLayout)(uintptr_t)5, 1, c.n, sets, c.nd,
                             offs);
  // The payload is a 48-byte record, 8 bytes per set and 4 per offset, rounded up to a whole word.
  // With 2 sets and 3 offsets that is 48 + 16 + 16 = 80 bytes, since the 12 bytes of offsets take
  // 16, and the packet has 11 words.
  EXPECT_EQ(packet_words(packet_at(p0)), 1 + c.bytes / 8);
  std::vector<FakeCall> calls = made();
  ASSERT_EQ(calls.size(), 1u);
  // Both arrays are passed with real addresses in every case, so a null here shows that the count
  // decides and not the caller's pointer.
  EXPECT_EQ(calls[0].ptrs[0] != nullptr, c.n > 0);
  EXPECT_EQ(calls[0].ptrs[1] != nullptr, c.nd > 0);
  rec_end();
}

// Odd and even offset counts stand side by side: 3 offsets need padding, 2 fill their word
// exactly, and 1 takes a whole word. The last two cases leave out the offsets and then both
// arrays.
INSTANTIATE_TEST_SUITE_P(Counts, RecSetsSize,
                         ::testing::Values(SetsCase{2, 3, 48 + 2 * 8 + 16}, SetsCase{2, 2, 48 + 2 * 8 + 8},
                                           SetsCase{1, 1, 48 + 8 + 8}, SetsCase{3, 0, 48 + 3 * 8},
                                           SetsCase{0, 0, 48}));

TEST_F(RecTest, VertexBuffersWithoutSizesOrStridesPassNulls) {
  VkBuffer b[3] = {(VkBuffer)(uintptr_t)21, (VkBuffer)(uintptr_t)22, (VkBuffer)(uintptr_t)23};
  VkDeviceSize o[3] = {0, 64, 128}, st[3] = {12, 16, 20};
  rec_begin(kCb);
  u64 p0 = rec_put_pos();
  rc_vkCmdBindVertexBuffers2(kCb, 2, 3, b, o, nullptr, nullptr);
  const u64 *h = packet_at(p0);
  // A 40-byte record and four 8-byte elements per binding: 40 + 96 = 136 bytes, 17 words, and 18
  // with the header. The size depends on the binding count alone, not on which arrays are null.
  EXPECT_EQ(packet_words(h), 1 + (40 + 3 * 32) / 8u) << "room for all four arrays";
  // The last two words of the 40-byte record are the pointers to the sizes and the strides; both
  // must be null, although room for the arrays was taken.
  EXPECT_EQ(h[1 + 3], 0u);
  EXPECT_EQ(h[1 + 4], 0u);
  // Taken again, because the second packet starts where the first one ended.
  p0 = rec_put_pos();
  rc_vkCmdBindVertexBuffers2(kCb, 2, 3, b, o, nullptr, st);
  EXPECT_EQ(packet_words(packet_at(p0)), 1 + (40 + 3 * 32) / 8u);
  std::vector<FakeCall> calls = made();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].ptrs[2], nullptr);
  EXPECT_EQ(calls[0].ptrs[3], nullptr);
  EXPECT_EQ(calls[1].ptrs[2], nullptr);
  EXPECT_NE(calls[1].ptrs[3], nullptr);
  // The fake logs array contents as raw bytes in args, so the strides are searched for as a byte
  // string. This shows that they arrive intact although the sizes before them are missing.
  EXPECT_NE(calls[1].args.find(std::string((const char *)st, sizeof st)), std::string::npos);
  rec_end();
}

// ---- Structure chains: made directly, after the recorder has caught up ----

VkRenderingAttachmentInfo att(void) {
  // The members not named here are zeroed, pNext among them, so a case has a chain only in the one
  // place it sets itself.
  VkRenderingAttachmentInfo a{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  a.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  return a;
}

// The order matters: the test picks its command by comparing against COLOUR1 and IMAGE. Values up
// to COLOUR1 belong to the rendering info, those up to IMAGE to the dependency info, and the rest
// to the pushed writes. A new place has to go into its own group.
enum ChainAt { INFO, DEPTH, STENCIL, COLOUR1, DEP, MEMORY, BUFFER, IMAGE, WRITE1 };
struct ChainCase {
  const char *name;
  ChainAt at;
};
class RecChain : public RecTest, public ::testing::WithParamInterface<ChainCase> {};

TEST_P(RecChain, IsMadeDirectlyAfterADrain) {
  const ChainAt at = GetParam().at;
  static const u64 link = 0;  // the chain's target is never looked at
  VkRenderingAttachmentInfo colour[2] = {att(), att()}, depth = att(), stencil = att();
  VkRenderingInfo ri{VK_STRUCTURE_TYPE_RENDERING_INFO};
  ri.colorAttachmentCount = 2, ri.pColorAttachments = colour;
  ri.pDepthAttachment = &depth, ri.pStencilAttachment = &stencil;
  VkMemoryBarrier2 mb{VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
  VkBufferMemoryBarrier2 bb{VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER_2};
  VkImageMemoryBarrier2 ib{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
  VkDependencyInfo dep{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  dep.memoryBarrierCount = dep.bufferMemoryBarrierCount = dep.imageMemoryBarrierCount = 1;
  dep.pMemoryBarriers = &mb, dep.pBufferMemoryBarriers = &bb, dep.pImageMemoryBarriers = &ib;
  VkDescriptorBufferInfo bi{(VkBuffer)(uintptr_t)31, 0, 64};
  // Only the second write gets a chain, as with the second colour attachment, so a writer that
  // checked just the first element would miss it.
  VkWriteDescriptorSet w[2] = {{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}, {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}};
  for (VkWriteDescriptorSet &x : w)
    x.descriptorCount = 1, x.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, x.pBufferInfo = &bi;
  const void *l = &link;
  switch (at) {
    case INFO: ri.pNext = l; break;
    case DEPTH: depth.pNext = l; break;
    case STENCIL: stencil.pNext = l; break;
    case COLOUR1: colour[1].pNext = l; break;
    case DEP: dep.pNext = l; break;
    case MEMORY: mb.pNext = l; break;
    case BUFFER: bb.pNext = l; break;
    case IMAGE: ib.pNext = l; break;
    case WRITE1: w[1].pNext = l; break;
  }
  rec_begin(kCb);
  // Leaves one packet waiting, so that the order of the draw and the direct call can be checked.
  rc_vkCmdDraw(kCb, 3, 1, 0, 0);
  // Taken after the draw: p0 is both the end of the draw's packet and the place where a wrongly
  // written packet would start.
  u64 p0 = rec_put_pos();
  if (at <= COLOUR1)
    rc_vkCmdBeginRendering(kCb, &ri);
  else if (at <= IMAGE)
    rc_vkCmdPipelineBarrier2(kCb, &dep);
  else
    rec_push(fake_push, kCb, VK_PIPELINE_BIND_POINT_GRAPHICS, (VkPipelineLayout)(uintptr_t)5, 0, 2, w);
  EXPECT_EQ(rec_put_pos(), p0) << "no packet";
  EXPECT_EQ(rec_stat(RS_FALLBACKS), 1u);
  EXPECT_EQ(rec_test_tail(), p0) << "the draw was made first";
  // Taken without made(), whose drain would hide a direct call that had failed to drain first.
  std::vector<FakeCall> calls = fake.take();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].name, "Draw");
  // The draw went through the ring and was made by the recorder's thread, while the chained
  // command was made inside the call on the test's own thread.
  EXPECT_FALSE(calls[0].on_test_thread);
  EXPECT_TRUE(calls[1].on_test_thread);
  EXPECT_EQ(calls[1].cb, kCb);
  rec_end();
}

INSTANTIATE_TEST_SUITE_P(
    Places, RecChain,
    ::testing::Values(ChainCase{"RenderingInfo", INFO}, ChainCase{"DepthAttachment", DEPTH},
                      ChainCase{"StencilAttachment", STENCIL}, ChainCase{"SecondColourAttachment", COLOUR1},
                      ChainCase{"DependencyInfo", DEP}, ChainCase{"MemoryBarrier", MEMORY},
                      ChainCase{"BufferBarrier", BUFFER}, ChainCase{"ImageBarrier", IMAGE},
                      ChainCase{"SecondDescriptorWrite", WRITE1}),
    [](const ::testing::TestParamInfo<ChainCase> &i) { return std::string(i.param.name); });

// ---- Pushed descriptor writes copy the array their type reads, whatever the other two hold ----

struct PushCase {
  const char *name;
  VkDescriptorType type;
  // Also the index of the expected pointer among the three that the fake logs from ptrs[1] on.
  int which;  // 0 buffer infos, 1 image infos, 2 texel views
  // A buffer info is three 8-byte members; an image info is two handles and a 4-byte layout,
  // padded to 24.
  u64 elem;   // bytes of one element
};
class RecPushArrays : public RecTest, public ::testing::WithParamInterface<PushCase> {};

TEST_P(RecPushArrays, CopiesOnlyTheArrayOfTheType) {
  const PushCase &c = GetParam();
  VkDescriptorBufferInfo bufs[3] = {{(VkBuffer)(uintptr_t)41, 0, 16}, {(VkBuffer)(uintptr_t)42, 16, 32},
                                    {(VkBuffer)(uintptr_t)43, 48, 64}};
  VkDescriptorImageInfo imgs[3] = {{(VkSampler)(uintptr_t)51, (VkImageView)(uintptr_t)52, VK_IMAGE_LAYOUT_GENERAL},
                                   {(VkSampler)(uintptr_t)53, (VkImageView)(uintptr_t)54, VK_IMAGE_LAYOUT_GENERAL},
                                   {(VkSampler)(uintptr_t)55, (VkImageView)(uintptr_t)56, VK_IMAGE_LAYOUT_GENERAL}};
  VkBufferView views[3] = {(VkBufferView)(uintptr_t)61, (VkBufferView)(uintptr_t)62, (VkBufferView)(uintptr_t)63};
  VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
  w.descriptorCount = 3;
  w.descriptorType = c.type;
  // The members the type does not read are left stale: following them would fault.
  w.pBufferInfo = c.which == 0 ? bufs : (const VkDescriptorBufferInfo *)(uintptr_t)0x10;
  w.pImageInfo = c.which == 1 ? imgs : (const VkDescriptorImageInfo *)(uintptr_t)0x20;
  w.pTexelBufferView = c.which == 2 ? views : (const VkBufferView *)(uintptr_t)0x30;
  std::vector<FakeCall> want;
  // The direct call gives the reference text. It is taken before recording starts, so the later
  // take holds the recorded call alone.
  fake_push(kCb, VK_PIPELINE_BIND_POINT_COMPUTE, (VkPipelineLayout)(uintptr_t)7, 2, 1, &w);
  want = fake.take();

  rec_begin(kCb);
  u64 p0 = rec_put_pos();
  rec_push(fake_push, kCb, VK_PIPELINE_BIND_POINT_COMPUTE, (VkPipelineLayout)(uintptr_t)7, 2, 1, &w);
  // A 40-byte record, the 64-byte write and its three elements, rounded up to 8. For 24-byte
  // elements that is 40 + 64 + 72 = 176 bytes, 23 words with the header; for texel views 40 + 64 +
  // 24 = 128 bytes, 17 words.
  EXPECT_EQ(packet_words(packet_at(p0)), 1 + (40 + 64 + ((3 * c.elem + 7) & ~7ull)) / 8);
  std::vector<FakeCall> calls = made();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(calls[0].on_test_thread);
  EXPECT_EQ(calls[0].args, want[0].args);
  // ptrs: the array logged, then the three members as received.
  for (int k = 0; k < 3; k++) EXPECT_EQ(calls[0].ptrs[1 + k] != nullptr, k == c.which) << "array " << k;
  rec_end();
}

INSTANTIATE_TEST_SUITE_P(
    Types, RecPushArrays,
    ::testing::Values(PushCase{"UniformBuffer", VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 0, 24},
                      PushCase{"StorageBufferDynamic", VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC, 0, 24},
                      PushCase{"CombinedImageSampler", VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, 24},
                      PushCase{"Sampler", VK_DESCRIPTOR_TYPE_SAMPLER, 1, 24},
                      PushCase{"InputAttachment", VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, 1, 24},
                      PushCase{"UniformTexelBuffer", VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, 2, 8},
                      PushCase{"StorageTexelBuffer", VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, 2, 8}),
    [](const ::testing::TestParamInfo<PushCase> &i) { return std::string(i.param.name); });

// ---- Loose words for the submission diff ----

std::vector<u32> loose_of_last(void) {
  const u32 *w;
  // The words are copied out, so the result does not depend on the recorder's own list when the
  // next packet is written.
  int n = rec_test_loose(&w);
  return std::vector<u32>(w, w + n);
}

TEST_F(RecTest, NoLooseWordsWithTheDiffOff) {
  u32 offs[3] = {1, 2, 3};
  rec_begin(kCb);
  rec_diff_on = 0;
  rc_vkCmdBindDescriptorSets(kCb, VK_PIPELINE_BIND_POINT_GRAPHICS, (VkPipelineLayout)(uintptr_t)5, 0, 0, nullptr, 3,
                             offs);
  EXPECT_EQ(rec_nlz, 0);
  EXPECT_TRUE(loose_of_last().empty());
  rec_end();
}

TEST_F(RecTest, DynamicOffsetsAreLooseWords) {
  u32 offs[3] = {1, 2, 3};
  VkDescriptorSet sets[2] = {(VkDescriptorSet)(uintptr_t)1, (VkDescriptorSet)(uintptr_t)2};
  rec_begin(kCb);
  rec_diff_on = 1;
  rc_vkCmdBindDescriptorSets(kCb, VK_PIPELINE_BIND_POINT_GRAPHICS, (VkPipelineLayout)(uintptr_t)5, 0, 2, sets, 3,
                             offs);
  // Loose words are numbered from the start of the payload, not from the header. The three offsets
  // fill word 8 and half of word 9, and the half-used word is listed too.
  EXPECT_EQ(loose_of_last(), (std::vector<u32>{8, 9}));  // record 6 words, sets 2, offsets 2
  EXPECT_EQ(rec_nlz, 0) << "handed over and cleared";
  rc_vkCmdBindDescriptorSets(kCb, VK_PIPELINE_BIND_POINT_GRAPHICS, (VkPipelineLayout)(uintptr_t)5, 0, 0, nullptr, 1,
                             offs);
  // Without sets the offsets follow the 6-word record directly, so the single one lies in word 6.
  EXPECT_EQ(loose_of_last(), (std::vector<u32>{6}));
  rc_vkCmdBindDescriptorSets(kCb, VK_PIPELINE_BIND_POINT_GRAPHICS, (VkPipelineLayout)(uintptr_t)5, 0, 2, sets, 0,
                             nullptr);
  // Sets alone are not loose, and nothing is left over from the packet before.
  EXPECT_TRUE(loose_of_last().empty());
  rec_end();
}

struct TplCase {
  const char *name;
  // Bytes of template data handed over, not always a multiple of the 24-byte entry.
  u64 size;
  std::vector<u32> loose;
};
class RecTplLoose : public RecTest, public ::testing::WithParamInterface<TplCase> {};

// Of an entry with a uniform range the buffer and offset words are loose, the range word is not.
// Entry 0 (range 16) gives words 5 and 6, and entry 2 (range 65536) gives 11 and 12. Entry 1 with
// range 8 and entry 3 with range 65537 lie just outside what counts and give none.
TEST_P(RecTplLoose, BufferEntriesOfUniformRangesAreLoose) {
  const TplCase &c = GetParam();
  // Entries of (buffer, offset, range); the data starts at payload word 5.
  u64 data[13] = {101, 0, 16, 102, 256, 8, 103, 512, 65536, 104, 768, 65537, 0};
  // The template call itself carries no size, so the fake has to know beforehand how many bytes to
  // log.
  fake_tpl_size.store(c.size);
  rec_begin(kCb);
  rec_diff_on = 1;
  rec_push_tpl(fake_push_tpl, kCb, (VkDescriptorUpdateTemplate)(uintptr_t)9, (VkPipelineLayout)(uintptr_t)5, 0, data,
               c.size);
  EXPECT_EQ(loose_of_last(), c.loose);
  std::vector<FakeCall> calls = made();
  ASSERT_EQ(calls.size(), 1u);
  // The data is copied to its full size, including the 4 bytes past the last whole entry in the
  // 100-byte case.
  EXPECT_NE(calls[0].args.find(std::string((const char *)data, c.size)), std::string::npos);
  rec_end();
}

// 100 bytes are four entries and a part, which adds no words; 20 bytes do not make one entry, so
// the list is empty.
INSTANTIATE_TEST_SUITE_P(Sizes, RecTplLoose,
                         ::testing::Values(TplCase{"FourEntries", 96, {5, 6, 11, 12}},
                                           TplCase{"PartEntryIgnored", 100, {5, 6, 11, 12}},
                                           TplCase{"TwoEntries", 48, {5, 6}},
                                           TplCase{"LessThanAnEntry", 20, {}}),
                         [](const ::testing::TestParamInfo<TplCase> &i) { return std::string(i.param.name); });

}  // namespace
