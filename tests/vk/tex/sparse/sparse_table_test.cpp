// Sparse residency over the fake bind sink: pages to blocks, shared slots, merged binds, unmapping
// and mapping back before and after the reap, orderings, the budget, the levels outside the tiles,
// refusals, captures and the ends of images and of the device.
#include <algorithm>
#include <cstring>

#include "tests/support/fatal_case.h"
#include "tests/vk/tex/sparse/sparse_fake.h"

namespace {

constexpr u64 P1 = kPhys + 1 * kPg, P2 = kPhys + 2 * kPg, P3 = kPhys + 3 * kPg;
constexpr VkDeviceMemory kNoMem = VK_NULL_HANDLE;

VkSparseStats stats(void) {
  VkSparseStats s;
  vk_sparse_stats(&s);
  return s;
}

struct Rect {
  u32 level, layer;
  i32 x, y;
  u32 w, h;
  bool operator==(const Rect &) const = default;
};
std::vector<Rect> rects(const std::vector<SpCall> &calls) {
  std::vector<Rect> out;
  for (const SpCall &c : calls)
    for (const SpBind &b : c.binds) out.push_back(Rect{b.level, b.layer, b.x, b.y, b.w, b.h});
  return out;
}
std::string show(const std::vector<Rect> &r) {
  std::string s;
  for (const Rect &x : r)
    s += "[L" + std::to_string(x.level) + " a" + std::to_string(x.layer) + " " + std::to_string(x.x) + "," +
         std::to_string(x.y) + " " + std::to_string(x.w) + "x" + std::to_string(x.h) + "] ";
  return s;
}

// A 512x256 RGBA8 texture of three levels and two layers, Vulkan blocks of 64x64 (four in each
// 128x128 console tile): level 0 has 4x2 tiles, level 1 2x1, level 2 lies outside the tiles; a
// layer is 10 pages. One page mapped: its blocks, two rows of two merged into two binds.
struct PageCase {
  const char *name;
  u32 page;
  std::vector<Rect> want;
};
class SparsePages : public SparseTable, public ::testing::WithParamInterface<PageCase> {};

TEST_P(SparsePages, APageBindsTheBlocksOfItsTile) {
  const PageCase &c = GetParam();
  sp_fake.gw = sp_fake.gh = 64;
  const VkImage img = make(kVirt, 512, 256, 3, 2);
  ASSERT_NE(img, VK_NULL_HANDLE);
  issue(1);  // anything made at creation
  map(kVirt + c.page * kPg, P1);
  const std::vector<Rect> got = rects(issue(2));
  EXPECT_EQ(got, c.want) << show(got);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, SparsePages,
    ::testing::Values(
        PageCase{"FirstTile", 0, {{0, 0, 0, 0, 128, 64}, {0, 0, 0, 64, 128, 64}}},
        PageCase{"SecondRowSecondTile", 5, {{0, 0, 128, 128, 128, 64}, {0, 0, 128, 192, 128, 64}}},
        PageCase{"LastTileOfLevel0", 7, {{0, 0, 384, 128, 128, 64}, {0, 0, 384, 192, 128, 64}}},
        PageCase{"FirstTileOfLevel1", 8, {{1, 0, 0, 0, 128, 64}, {1, 0, 0, 64, 128, 64}}},
        PageCase{"SecondTileOfLevel1", 9, {{1, 0, 128, 0, 128, 64}, {1, 0, 128, 64, 128, 64}}},
        PageCase{"SecondLayer", 13, {{0, 1, 384, 0, 128, 64}, {0, 1, 384, 64, 128, 64}}},
        PageCase{"PastTheLayers", 20, {}}),
    [](const ::testing::TestParamInfo<PageCase> &i) { return std::string(i.param.name); });

// Textures of one format over one physical page share its slot; another format gets its own.
struct ShareCase {
  const char *name;
  i32 fmt_b;
  u64 b_addr;  // the second texture's page (the first texture's second page for one texture)
  i64 slots;
  u32 refs;
};
class SparseShare : public SparseTable, public ::testing::WithParamInterface<ShareCase> {};

TEST_P(SparseShare, OnePhysicalPage) {
  const ShareCase &c = GetParam();
  const VkImage a = make(kVirt, 256, 256, 1);
  const VkImage b = c.b_addr == kVirt + kPg ? a : make(c.b_addr, 256, 256, 1, 1, c.fmt_b);
  ASSERT_NE(a, VK_NULL_HANDLE);
  ASSERT_NE(b, VK_NULL_HANDLE);
  map(kVirt, P1);
  map(c.b_addr, P1);
  const u32 bb = c.b_addr == kVirt + kPg ? 1 : 0;
  Slot *sa = bound(a, 0), *sb = bound(b, bb);
  ASSERT_TRUE(sa && sb);
  EXPECT_EQ(stats().slots, c.slots);
  EXPECT_EQ(sa->refs, c.refs);
  EXPECT_EQ(sa == sb, c.slots == 1);
  const std::vector<SpCall> calls = issue(1);
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].binds.size(), 2u);
  const SpBind &x = calls[0].binds[0], &y = calls[0].binds[1];
  EXPECT_EQ(x.mem == y.mem && x.off == y.off, c.slots == 1) << "the same memory exactly when the slot is shared";
}

INSTANTIATE_TEST_SUITE_P(Share, SparseShare,
                         ::testing::Values(ShareCase{"SameFormat", 37, kVirt + 0x100000, 1, 2},
                                           ShareCase{"OtherFormat", 39, kVirt + 0x100000, 2, 1},
                                           ShareCase{"TwoPlacesOfOneTexture", 37, kVirt + kPg, 1, 2}),
                         [](const ::testing::TestParamInfo<ShareCase> &i) { return std::string(i.param.name); });

// Changed blocks become runs: consecutive blocks of one row on consecutive slots of one slot block
// make one bind. Blocks of a 1024x256 texture with 128x128 blocks (8 a row), slots given by hand.
struct RunCase {
  const char *name;
  u32 block[3];
  int blk[3];  // 0 slot block A, 1 slot block B, -1 unbound
  u32 idx[3];
  const char *merge;
  std::vector<Rect> want;
  std::vector<u32> first_slot;  // the slot index of each bind's memory (A or B as blk says)
};
class SparseRuns : public SparseTable, public ::testing::WithParamInterface<RunCase> {};

TEST_P(SparseRuns, ChangedBlocksMergeIntoRuns) {
  const RunCase &c = GetParam();
  settings({{"KZV_SPARSE_MERGE", c.merge}});
  const VkImage img = make(kVirt, 1024, 256, 1);
  ASSERT_NE(img, VK_NULL_HANDLE);
  const VkDeviceMemory mem[2] = {(VkDeviceMemory)(uintptr_t)0xA000, (VkDeviceMemory)(uintptr_t)0xB000};
  SlotBlock blocks[2]{};
  Slot slots[3]{};
  for (int i = 0; i < 2; i++) blocks[i].m = SparseMem{nullptr, mem[i], 0x40000, 0}, blocks[i].slot_size = sp_fake.slot;
  plat_mutex_lock(&sp_lock);
  SparseImg *si = sp_find(img);
  // Marked out of order: the runs are found in index order.
  for (int k : {2, 0, 1}) {
    if (c.blk[k] >= 0) slots[k] = Slot{{P1, 0, 37}, &blocks[c.blk[k]], c.idx[k], 1, 0, 0};
    si->bound[c.block[k]] = c.blk[k] >= 0 ? &slots[k] : nullptr;
    mark_dirty(si, c.block[k]);
  }
  plat_mutex_unlock(&sp_lock);
  const std::vector<SpCall> calls = issue(1);
  plat_mutex_lock(&sp_lock);
  for (u32 b : c.block) si->bound[b] = nullptr;
  plat_mutex_unlock(&sp_lock);
  const std::vector<Rect> got = rects(calls);
  EXPECT_EQ(got, c.want) << show(got);
  ASSERT_EQ(calls.size(), 1u);
  for (size_t i = 0; i < c.first_slot.size() && i < calls[0].binds.size(); i++) {
    const SpBind &b = calls[0].binds[i];
    if (c.blk[0] < 0) {
      EXPECT_EQ(b.mem, kNoMem);
      continue;
    }
    EXPECT_EQ(b.off, 0x40000 + c.first_slot[i] * sp_fake.slot) << "bind " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, SparseRuns,
    ::testing::Values(
        RunCase{"ConsecutiveSlotsOfOneBlock", {5, 6, 7}, {0, 0, 0}, {10, 11, 12}, "1", {{0, 0, 640, 0, 384, 128}}, {10}},
        RunCase{"LastSlotInAnotherBlock", {5, 6, 7}, {0, 0, 1}, {10, 11, 12}, "1",
                {{0, 0, 640, 0, 256, 128}, {0, 0, 896, 0, 128, 128}}, {10, 12}},
        RunCase{"GapInTheSlots", {5, 6, 7}, {0, 0, 0}, {10, 11, 13}, "1",
                {{0, 0, 640, 0, 256, 128}, {0, 0, 896, 0, 128, 128}}, {10, 13}},
        RunCase{"RowEnds", {6, 7, 8}, {0, 0, 0}, {10, 11, 12}, "1",
                {{0, 0, 768, 0, 256, 128}, {0, 0, 0, 128, 128, 128}}, {10, 12}},
        RunCase{"AllUnbound", {5, 6, 7}, {-1, -1, -1}, {0, 0, 0}, "1", {{0, 0, 640, 0, 384, 128}}, {0}},
        // Without merging the blocks are not sorted either: one bind each, in the order marked.
        RunCase{"MergingOff", {5, 6, 7}, {0, 0, 0}, {10, 11, 12}, "0",
                {{0, 0, 896, 0, 128, 128}, {0, 0, 640, 0, 128, 128}, {0, 0, 768, 0, 128, 128}}, {12, 10, 11}}),
    [](const ::testing::TestParamInfo<RunCase> &i) { return std::string(i.param.name); });

// Pages of one row mapped one by one get consecutive slots of one block, so they bind as one run.
TEST_F(SparseTable, ARowOfPagesTakesConsecutiveSlotsAndBindsAsOne) {
  const VkImage img = make(kVirt, 1024, 128, 1);
  ASSERT_NE(img, VK_NULL_HANDLE);
  map(kVirt + 2 * kPg, P1);
  map(kVirt + 3 * kPg, P3);
  map(kVirt + 4 * kPg, P2);
  const std::vector<SpCall> calls = issue(1);
  EXPECT_EQ(rects(calls), (std::vector<Rect>{{0, 0, 256, 0, 384, 128}})) << show(rects(calls));
  EXPECT_EQ(bound(img, 3)->idx, bound(img, 2)->idx + 1);
  EXPECT_EQ(bound(img, 4)->idx, bound(img, 2)->idx + 2);
}

// An unmapped page unbinds at the next order; mapped back before the reap it gets the same slot
// and contents, mapped back after it a new slot of zeros (a freed place is zeroed first).
struct RemapCase {
  const char *name;
  const char *merge;
  bool reaped;
};
class SparseRemap : public SparseTable, public ::testing::WithParamInterface<RemapCase> {};

TEST_P(SparseRemap, UnmappedAndMappedBack) {
  const RemapCase &c = GetParam();
  settings({{"KZV_SPARSE_MERGE", c.merge}});
  const VkImage img = make(kVirt, 256, 256, 1);
  map(kVirt, P1);
  const std::vector<SpCall> first = issue(1);
  ASSERT_EQ(first.size(), 1u);
  Slot *s = bound(img, 0);
  ASSERT_NE(s, nullptr);
  set_tag(s, 0xAB);  // the GPU wrote it
  const SlotKey key = s->key;

  map(kVirt, 0);
  EXPECT_EQ(bound(img, 0), nullptr);
  EXPECT_EQ(sp_fake.calls.size(), 1u) << "the unbind waits for the next order";
  const std::vector<SpCall> unbind = issue(2);
  ASSERT_EQ(unbind.size(), 1u);
  ASSERT_EQ(unbind[0].binds.size(), 1u);
  EXPECT_EQ(unbind[0].binds[0].mem, kNoMem);
  ASSERT_EQ(sp_fake.completions.size(), 1u);
  EXPECT_EQ(sp_fake.completions[0].value, 2u) << "reaped once the unbinding submission is done";

  if (c.reaped) complete(2);
  EXPECT_EQ(stats().slots, c.reaped ? 0 : 1);
  const int zeros = sp_fake.zeros;
  map(kVirt, P1);
  Slot *again = bound(img, 0);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(memcmp(&again->key, &key, sizeof key), 0);
  const std::vector<SpCall> rebind = issue(3);
  ASSERT_EQ(rebind.size(), 1u);
  ASSERT_EQ(rebind[0].binds.size(), 1u);
  if (!c.reaped) {
    EXPECT_EQ(again, s) << "the same slot";
    EXPECT_EQ(tag(again), 0xABu) << "with its contents";
    EXPECT_EQ(rebind[0].binds[0].mem, first[0].binds[0].mem);
    EXPECT_EQ(rebind[0].binds[0].off, first[0].binds[0].off);
    EXPECT_EQ(sp_fake.zeros, zeros);
  } else {
    EXPECT_EQ(tag(again), 0u) << "a new slot holds zeros";
    // Without merging the freed place is taken again and zeroed; with merging the lane's next place.
    EXPECT_EQ(sp_fake.zeros, zeros + (std::string(c.merge) == "0" ? 1 : 0));
  }
}

INSTANTIATE_TEST_SUITE_P(Remap, SparseRemap,
                         ::testing::Values(RemapCase{"BeforeTheReap", "1", false},
                                           RemapCase{"AfterTheReap", "1", true},
                                           RemapCase{"AfterTheReapMergingOff", "0", true}),
                         [](const ::testing::TestParamInfo<RemapCase> &i) { return std::string(i.param.name); });

// A dying slot waits for its fence; bound again meanwhile, it lives on after the reap.
TEST_F(SparseTable, ReapsWaitForTheirFenceAndSpareASlotBoundAgain) {
  const VkImage img = make(kVirt, 256, 256, 1);
  map(kVirt, P1);
  issue(1);
  map(kVirt, 0);
  issue(5);
  complete(4);
  EXPECT_EQ(stats().slots, 1) << "before its fence";
  complete(5);
  EXPECT_EQ(stats().slots, 0);

  map(kVirt, P1);
  issue(6);
  Slot *s = bound(img, 0);
  map(kVirt, 0);
  issue(7);
  map(kVirt, P1);  // back before the reap
  complete(7);
  EXPECT_EQ(stats().slots, 1);
  EXPECT_EQ(bound(img, 0), s);
  EXPECT_EQ(s->refs, 1u);
  EXPECT_EQ(s->reaps, 0u);
}

// Ordered: binds and submissions take turns on the order timeline.
TEST_F(SparseTable, OrderedBindsAndSubmissionsTakeTurns) {
  const VkImage img = make(kVirt, 256, 256, 1);  // no tail: nothing bound at creation
  ASSERT_NE(img, VK_NULL_HANDLE);
  EXPECT_TRUE(sp_fake.calls.empty());
  map(kVirt, P1);
  VkSparseOrder o = vk_sparse_order(0, 0);  // an upload batch that only takes an order
  ASSERT_NE(o.wait, VK_NULL_HANDLE);
  const VkSemaphore tl = o.wait;
  EXPECT_EQ(o.signal, tl);
  EXPECT_EQ(o.wait_value, 0u);
  EXPECT_EQ(o.signal_value, 1u);
  EXPECT_TRUE(sp_fake.calls.empty()) << "taking an order issues nothing";

  o = vk_sparse_order(5, 2);
  EXPECT_EQ(o.wait, VK_NULL_HANDLE);
  EXPECT_EQ(o.signal, VK_NULL_HANDLE);
  ASSERT_EQ(sp_fake.calls.size(), 1u);
  EXPECT_EQ(sp_fake.calls[0].waits, (std::vector<std::pair<VkSemaphore, u64>>{{tl, 1}}));
  EXPECT_EQ(sp_fake.calls[0].signals, (std::vector<std::pair<VkSemaphore, u64>>{{tl, 2}}));

  o = vk_sparse_order(5, 1);
  EXPECT_EQ(sp_fake.calls.size(), 1u) << "nothing more to bind";
  EXPECT_EQ(o.wait, tl);
  EXPECT_EQ(o.wait_value, 2u) << "the submission waits for the bind";
  EXPECT_EQ(o.signal_value, 3u);

  map(kVirt + kPg, P2);
  o = vk_sparse_order(0, 1);  // an upload batch issues what is pending
  ASSERT_EQ(sp_fake.calls.size(), 2u);
  EXPECT_EQ(sp_fake.calls[1].waits, (std::vector<std::pair<VkSemaphore, u64>>{{tl, 3}}));
  EXPECT_EQ(sp_fake.calls[1].signals, (std::vector<std::pair<VkSemaphore, u64>>{{tl, 4}}));
  EXPECT_EQ(o.wait_value, 4u);
  EXPECT_EQ(o.signal_value, 5u);
  EXPECT_EQ(sp_fake.live_sems, 1) << "one timeline, no binary semaphore";
}

// Before the first sparse image submissions and upload batches are not ordered: no semaphore is
// made for a run without sparse textures.
TEST_F(SparseTable, NothingIsOrderedBeforeTheFirstSparseImage) {
  for (int binds : {0, 1, 2}) {
    const VkSparseOrder o = vk_sparse_order(3, binds);
    EXPECT_EQ(o.wait, VK_NULL_HANDLE) << binds;
    EXPECT_EQ(o.signal, VK_NULL_HANDLE) << binds;
  }
  EXPECT_EQ(sp_fake.live_sems, 0);
  make(kVirt, 256, 256, 1);
  EXPECT_NE(vk_sparse_order(0, 0).signal, VK_NULL_HANDLE);
}

// Unordered: no timeline; binds wait for the previous submission on the main timeline and signal
// a binary semaphore that the next submission waits on only when a bind was issued.
TEST_F(SparseTable, UnorderedBindsUseTheMainTimelineAndABinarySemaphore) {
  settings({{"KZV_SPARSE_ORDER", "0"}});
  const VkImage img = make(kVirt, 256, 256, 1);
  ASSERT_NE(img, VK_NULL_HANDLE);
  map(kVirt, P1);
  VkSparseOrder o = vk_sparse_order(5, 2);
  EXPECT_EQ(o.wait, VK_NULL_HANDLE);
  o = vk_sparse_order(0, 0);
  EXPECT_EQ(o.wait, VK_NULL_HANDLE);
  EXPECT_TRUE(sp_fake.calls.empty()) << "unordered binds go out just before the submission";

  o = vk_sparse_order(5, 1);
  ASSERT_EQ(sp_fake.calls.size(), 1u);
  EXPECT_EQ(sp_fake.calls[0].waits, (std::vector<std::pair<VkSemaphore, u64>>{{sp_fake.main_tl, 4}}));
  ASSERT_EQ(sp_fake.calls[0].signals.size(), 1u);
  const VkSemaphore bin = sp_fake.calls[0].signals[0].first;
  EXPECT_NE(bin, sp_fake.main_tl);
  EXPECT_EQ(o.wait, bin);
  EXPECT_EQ(o.wait_value, 0u);
  EXPECT_EQ(o.signal, VK_NULL_HANDLE);

  o = vk_sparse_order(6, 1);
  EXPECT_EQ(o.wait, VK_NULL_HANDLE) << "no bind, no wait";
  EXPECT_EQ(sp_fake.calls.size(), 1u);

  // An upload batch between submissions waits for its binds and passes the signal on.
  sp_fake.issued = 6;
  map(kVirt + kPg, P2);
  o = vk_sparse_order(0, 1);
  ASSERT_EQ(sp_fake.calls.size(), 2u);
  EXPECT_EQ(sp_fake.calls[1].waits, (std::vector<std::pair<VkSemaphore, u64>>{{sp_fake.main_tl, 6}}));
  EXPECT_EQ(o.wait, bin);
  EXPECT_EQ(o.signal, bin);
  map(kVirt + 2 * kPg, P3);
  o = vk_sparse_order(0, 1);
  ASSERT_EQ(sp_fake.calls.size(), 3u);
  EXPECT_EQ(sp_fake.calls[2].waits, (std::vector<std::pair<VkSemaphore, u64>>{{sp_fake.main_tl, 6}, {bin, 0}}))
      << "a signal nobody waited on is taken over, never signalled twice";
  o = vk_sparse_order(7, 1);
  EXPECT_EQ(o.wait, bin) << "the submission after the batches waits for the binds";
  EXPECT_EQ(o.signal, VK_NULL_HANDLE);
  o = vk_sparse_order(8, 1);
  EXPECT_EQ(o.wait, VK_NULL_HANDLE);
  // Once the last submission is known to be done, a batch's binds wait for nothing.
  sp_fake.done = 6;
  map(kVirt + 3 * kPg, kPhys + 9 * kPg);
  vk_sparse_order(0, 1);
  ASSERT_EQ(sp_fake.calls.size(), 4u);
  EXPECT_TRUE(sp_fake.calls[3].waits.empty());
  EXPECT_EQ(sp_fake.live_sems, 1) << "no timeline semaphore";
}

// The budget holds only textures above 4 MiB: their slots stop at the budget (a new block of 256
// must fit too), those of smaller textures do not.
struct BudgetCase {
  const char *name;
  const char *mib;  // null: unset
  u32 small_pages, big_pages;
  i64 slots, over;
  const char *line;
};
class SparseBudget : public SparseTable, public ::testing::WithParamInterface<BudgetCase> {};

TEST_P(SparseBudget, SlotsOfBigTexturesStopAtTheBudget) {
  const BudgetCase &c = GetParam();
  if (c.mib) settings({{"KZV_SPARSE_MIB", c.mib}});
  const std::string log = logged([&] {
    const VkImage small = make(kVirt, 512, 1024, 1);        // 2 MiB
    const VkImage big = make(kVirt + 0x1000000, 2048, 2048, 1);  // 16 MiB
    ASSERT_TRUE(small && big);
    for (u32 i = 0; i < c.small_pages; i++) map(kVirt + i * kPg, kPhys + i * kPg);
    for (u32 i = 0; i < c.big_pages; i++) map(kVirt + 0x1000000 + i * kPg, kPhys + (100 + i) * kPg);
  });
  EXPECT_EQ(stats().slots, c.slots);
  EXPECT_EQ(stats().over, c.over);
  EXPECT_EQ(count(log, c.line), 1) << log;
  EXPECT_EQ(count(log, "vk: sparse: tile slots over KZV_SPARSE_MIB ("), (int)std::min<i64>(c.over, 4)) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Budget, SparseBudget,
    ::testing::Values(
        BudgetCase{"SmallTexturePassesIt", "1", 20, 1, 20, 1,
                   "vk: sparse: tile slots up to 1 MiB (KZV_SPARSE_MIB; 0 lifts it)"},
        BudgetCase{"BigTextureAloneNeedsANewBlock", "1", 0, 4, 0, 4, "(1 MiB in blocks; 4 tiles left non-resident)"},
        BudgetCase{"BigTextureFillsTheRest", "1", 10, 10, 16, 4, "(1 MiB in blocks; 4 tiles left non-resident)"},
        BudgetCase{"ZeroLiftsIt", "0", 0, 4, 4, 0, "vk: sparse: tile slots up to 0 MiB (KZV_SPARSE_MIB; 0 lifts it)"},
        BudgetCase{"UnsetFromTheGpu", nullptr, 0, 4, 4, 0,
                   "vk: sparse: tile slots up to 768 MiB (KZV_SPARSE_MIB unset, from the GPU; 0 lifts it)"}),
    [](const ::testing::TestParamInfo<BudgetCase> &i) { return std::string(i.param.name); });

// Levels smaller than a console tile and the mip tail have memory of their own, bound block by
// block and as opaque ranges: at once when binds are ordered, else at the next order.
struct TailCase {
  const char *name;
  const char *order;
  int fail_mem;
};
class SparseTail : public SparseTable, public ::testing::WithParamInterface<TailCase> {};

TEST_P(SparseTail, LevelsOutsideTheTiles) {
  const TailCase &c = GetParam();
  settings({{"KZV_SPARSE_ORDER", c.order}});
  sp_fake.gw = sp_fake.gh = 64;  // level 3 (64x64) is one block; level 4 lies in the mip tail
  sp_fake.fail_mem = c.fail_mem;
  VkSparseTail tail{};
  VkImage img = VK_NULL_HANDLE;
  const std::string made = logged([&] { img = make(kVirt, 512, 512, 5, 1, 37, &tail); });
  ASSERT_NE(img, VK_NULL_HANDLE);
  EXPECT_EQ(tail.first, 3u);
  EXPECT_EQ(tail.aspect, (VkImageAspectFlags)VK_IMAGE_ASPECT_COLOR_BIT);
  if (c.fail_mem) {
    EXPECT_EQ(count(made, "vk: sparse: no memory for the 128 KiB of levels outside the tiles (512x512 layers 1)"), 1)
        << made;
    EXPECT_EQ(tail.zero_bytes, 0u);
    EXPECT_TRUE(sp_fake.calls.empty());
  } else {
    EXPECT_EQ(count(made, "vk: sparse: 512x512 layers 1: levels 3-3 in blocks (1 a layer), mip tail from 4"), 1) << made;
    EXPECT_EQ(tail.zero_bytes, sp_fake.slot);
    if (std::string(c.order) == "0") {
      EXPECT_TRUE(sp_fake.calls.empty());
      vk_sparse_order(1, 1);
    }
    ASSERT_EQ(sp_fake.calls.size(), 1u);
    const SpCall &t = sp_fake.calls[0];
    EXPECT_EQ(rects({t}), (std::vector<Rect>{{3, 0, 0, 0, 64, 64}}));
    ASSERT_EQ(t.opaque.size(), 1u);
    EXPECT_EQ(t.opaque[0].size, sp_fake.slot);
    EXPECT_EQ(t.opaque[0].memory, t.binds[0].mem);
    EXPECT_EQ(t.opaque[0].memoryOffset, t.binds[0].off + sp_fake.slot);
  }
  map(kVirt, P1);  // level 0's first tile: four slots of their own
  EXPECT_EQ(stats().slots, 4);
  const std::string wrote = logged([&] {
    vk_sparse_written(img, 3, 0, 1, 0, 0, 0, 0);
    vk_sparse_written(img, 3, 0, 1, 0, 0, 0, 0);
    vk_sparse_written(img, 4, 0, 1, 0, 0, 0, 0);
  });
  const std::string what = c.fail_mem ? "no memory: lost" : "has memory";
  EXPECT_EQ(count(wrote, "vk: sparse: first write to level 3 of 512x512 layers 1 (outside the tiles; " + what + ")"), 1)
      << wrote;
  EXPECT_EQ(count(wrote, "vk: sparse: first write to level 4 of 512x512 layers 1"), 1) << wrote;
  EXPECT_EQ(stats().tail_writes, 2);
  EXPECT_EQ(stats().written, 0) << "no slot was written";
}

INSTANTIATE_TEST_SUITE_P(Tail, SparseTail,
                         ::testing::Values(TailCase{"Ordered", "1", 0}, TailCase{"Unordered", "0", 0},
                                           TailCase{"NoMemory", "1", 2}),
                         [](const ::testing::TestParamInfo<TailCase> &i) { return std::string(i.param.name); });

// Textures that cannot become sparse get a normal image, with at most 8 lines for the refusals.
struct RefuseCase {
  const char *name;
  void (*setup)(void);
  u64 addr;
  const char *line;  // null: refused without a line
};
class SparseRefuse : public SparseTable, public ::testing::WithParamInterface<RefuseCase> {};

TEST_P(SparseRefuse, NormalImageInstead) {
  const RefuseCase &c = GetParam();
  c.setup();
  sp_settings_forget();
  std::string log = logged([&] {
    for (int i = 0; i < 10; i++) EXPECT_EQ(make(c.addr, 256, 256, 1), VK_NULL_HANDLE);
  });
  unsetenv("KZV_SPARSE_IMAGES");
  if (c.line) {
    EXPECT_EQ(count(log, c.line), 8) << log;
  } else {
    EXPECT_EQ(count(log, "vk: sparse"), 0) << log;
  }
  EXPECT_EQ(stats().images, 0);
  EXPECT_TRUE(sp_fake.images.empty()) << "no image made";
}

INSTANTIATE_TEST_SUITE_P(
    Refuse, SparseRefuse,
    ::testing::Values(
        RefuseCase{"NonStandardBlocks", [] { sp_fake.nonstandard = 1; }, kVirt,
                   "vk: sparse: VkFormat 37 usage 0x7 has no standard sparse blocks"},
        RefuseCase{"TileNotWholeBlocks", [] { sp_fake.gw = 96; }, kVirt,
                   "vk: sparse: QGX tile 128x128 is not whole Vulkan blocks of 96x128 (VkFormat 37)"},
        RefuseCase{"CreationFails", [] { sp_fake.create_fails = 1; }, kVirt,
                   "vk: sparse: vkCreateImage failed (-2; VkFormat 37 256x256 layers 1 levels 1, 0 MiB of address "
                   "space; 0 MiB in 0 sparse images live, device sparse address space 2048 MiB)"},
        RefuseCase{"OutsideTheVirtualPools", [] {}, 0x620000000000ull, nullptr},
        RefuseCase{"SparseImagesOff", [] { setenv("KZV_SPARSE_IMAGES", "0", 1); }, kVirt, nullptr},
        RefuseCase{"DeviceWithoutSparse", [] { sp_fake.supported = 0; }, kVirt, nullptr}),
    [](const ::testing::TestParamInfo<RefuseCase> &i) { return std::string(i.param.name); });

// Slot blocks: a failed block leaves its tiles non-resident with rate-limited lines; memory outside
// the GPU's own and blocks without a buffer are said once.
TEST_F(SparseTable, SlotBlockMemoryAndBuffers) {
  make(kVirt, 256, 256, 1);
  std::string log = logged([&] {
    sp_fake.fail_mem = 2;
    map(kVirt, P1);
  });
  EXPECT_EQ(bound(made_[0], 0), nullptr);
  EXPECT_EQ(count(log, "vk: sparse: tile block of 16384 KiB failed (-2): buffer types 0x7, image types 0x3, both 0x3"), 1)
      << log;
  EXPECT_EQ(count(log, "vk: sparse: no memory for a tile slot (1 failed, 0 slots live)"), 1) << log;

  log = logged([&] {
    sp_fake.fail_mem = 1;
    map(kVirt + kPg, P2);
    map(kVirt + 2 * kPg, P3);
  });
  EXPECT_EQ(count(log, "vk: sparse: memory outside the GPU's own (device-local full or too small)"), 1) << log;
  EXPECT_EQ(stats().host_blocks, 1);
  EXPECT_EQ(stats().blocks, 1) << "the second slot found room in the first block";
  EXPECT_EQ(stats().slots, 2);
}

struct BufferCase {
  const char *name;
  const char *no_buffer;
  u32 buffer_types;
  const char *line;
};
class SparseNoBuffer : public SparseTable, public ::testing::WithParamInterface<BufferCase> {};

TEST_P(SparseNoBuffer, BlocksWithoutABufferAreNotZeroFilled) {
  const BufferCase &c = GetParam();
  settings({{"KZV_SPARSE_NO_BUFFER", c.no_buffer}});
  sp_fake.buffer_types = c.buffer_types;
  make(kVirt, 256, 256, 1);
  const std::string log = logged([&] {
    map(kVirt, P1);
    map(kVirt + kPg, P2);
  });
  EXPECT_EQ(count(log, c.line), 1) << log;
  EXPECT_EQ(sp_fake.zeros, 0);
  EXPECT_EQ(sp_fake.live_buffers, 0);
  EXPECT_EQ(stats().slots, 2) << "still resident";
}

INSTANTIATE_TEST_SUITE_P(
    NoBuffer, SparseNoBuffer,
    ::testing::Values(BufferCase{"NoCommonMemoryType", "0", 0x4,
                                 "vk: sparse: tile blocks without a buffer (buffer types 0x4, image types 0x3): slots "
                                 "not zero-filled"},
                      BufferCase{"TurnedOff", "1", 0x7,
                                 "vk: sparse: tile blocks without a buffer (buffer types 0, image types 0x3, "
                                 "KZV_SPARSE_NO_BUFFER): slots not zero-filled"}),
    [](const ::testing::TestParamInfo<BufferCase> &i) { return std::string(i.param.name); });

// GPU writes mark the slots under the region; a capture emits written slots by key and a capture's
// slots fill the slots made for their keys.
TEST_F(SparseTable, CapturesCarryWrittenSlotsByKey) {
  const VkImage img = make(kVirt, 256, 256, 1);
  map(kVirt, P1);
  map(kVirt + kPg, P2);
  vk_sparse_written(img, 0, 0, 1, 0, 0, 100, 100);  // inside block 0 only
  EXPECT_EQ(stats().written, 1);
  set_tag(bound(img, 0), 0x11);
  std::vector<std::pair<SlotKey, u32>> got;
  const u64 bytes = vk_sparse_dump(
      [](const void *key, u32 klen, const void *b, u64 n, void *ctx) {
        EXPECT_EQ(klen, 16u);
        EXPECT_EQ(n, sp_fake.slot);
        SlotKey k;
        memcpy(&k, key, 16);
        u32 t;
        memcpy(&t, b, 4);
        static_cast<std::vector<std::pair<SlotKey, u32>> *>(ctx)->push_back({k, t});
      },
      &got);
  EXPECT_EQ(bytes, sp_fake.slot);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first.pa, P1);
  EXPECT_EQ(got[0].first.sub, 0u);
  EXPECT_EQ(got[0].first.fmt, (i32)VK_FORMAT_R8G8B8A8_UNORM);
  EXPECT_EQ(got[0].second, 0x11u);

  SlotKey k{P3, 0, (i32)VK_FORMAT_R8G8B8A8_UNORM};
  u8 contents[64]{};
  contents[0] = 0x22;
  vk_sparse_load(&k, 16, contents, sizeof contents);
  map(kVirt + 2 * kPg, P3);
  Slot *s = bound(img, 2);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(tag(s), 0x22u);
  EXPECT_EQ(s->written, 1);
  EXPECT_EQ(stats().written, 2);
}

// Capture records of every length fill a slot made again on a freed place: what they lack stays
// zero, what lies past a block is never used.
struct LoadCase {
  const char *name;
  u64 n;
  int zeros, fills;
  u32 tag;
};
class SparseLoad : public SparseTable, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(SparseLoad, ACaptureRecordFillsItsSlot) {
  const LoadCase &c = GetParam();
  settings({{"KZV_SPARSE_MERGE", "0"}});
  const VkImage img = make(kVirt, 256, 256, 1);
  map(kVirt, P1);
  map(kVirt, 0);
  issue(1);
  complete(1);  // place 0 of the block is free again, its bytes stale
  std::vector<u8> rec(c.n + 4, 0);
  const u32 t = 0x33;
  memcpy(rec.data(), &t, 4);
  const SlotKey k{P2, 0, (i32)VK_FORMAT_R8G8B8A8_UNORM};
  vk_sparse_load(&k, 16, rec.data(), c.n);
  const int zeros = sp_fake.zeros, fills = sp_fake.fills;
  map(kVirt, P2);
  Slot *s = bound(img, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->idx, 0u);
  EXPECT_EQ(sp_fake.zeros - zeros, c.zeros);
  EXPECT_EQ(sp_fake.fills - fills, c.fills);
  EXPECT_EQ(tag(s), c.tag);
  EXPECT_EQ(s->written, 1);
}

INSTANTIATE_TEST_SUITE_P(Load, SparseLoad,
                         ::testing::Values(LoadCase{"WholeBlock", 0x10000, 0, 1, 0x33},
                                           LoadCase{"Short", 100, 1, 1, 0x33}, LoadCase{"Empty", 0, 1, 0, 0},
                                           LoadCase{"PastTheBlock", 1 << 20, 0, 1, 0x33}),
                         [](const ::testing::TestParamInfo<LoadCase> &i) { return std::string(i.param.name); });

const FatalCase kLoadFatal[] = {
    {"KeyOf15Bytes", [] {
       u8 k[16]{};
       vk_sparse_load(k, 15, k, 1);
     }, "vk: sparse slot key of 15 bytes in a capture"},
};
class SparseLoadFatal : public FatalCases {};
TEST_P(SparseLoadFatal, Ends) { expect_fatal(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Load, SparseLoadFatal, ::testing::ValuesIn(kLoadFatal), fatal_case_name);

// An image that goes gives its slots up at the next fence and tells when its binds are done.
TEST_F(SparseTable, DestroyReleasesSlotsAndTailAfterTheBinds) {
  sp_fake.gw = sp_fake.gh = 64;
  const VkImage img = make(kVirt, 512, 512, 5);  // has tail memory, bound at once
  map(kVirt, P1);
  issue(3);
  const int mem = sp_fake.live_mem;
  EXPECT_TRUE(vk_sparse_is(img));
  EXPECT_EQ(vk_sparse_destroy(img), 3u) << "its binds went out with the submission of value 3";
  EXPECT_FALSE(vk_sparse_is(img));
  EXPECT_EQ(vk_sparse_destroy(img), 0u) << "no longer sparse";
  EXPECT_EQ(stats().images, 0);
  EXPECT_EQ(stats().slots, 4) << "until their reap";
  issue(4);
  complete(4);
  EXPECT_EQ(stats().slots, 0);
  EXPECT_EQ(sp_fake.live_mem, mem - 1) << "the tail memory went too";
}

// A texture whose binds were never issued has none to wait for.
TEST_F(SparseTable, DestroyBeforeAnyBindHasNothingToWaitFor) {
  const VkImage img = make(kVirt, 256, 256, 1);
  map(kVirt, P1);
  EXPECT_EQ(vk_sparse_destroy(img), 0u);
  EXPECT_TRUE(issue(1).empty()) << "its pending binds went with it";
}

// The device's teardown frees what reaps still wait for; callbacks that run later do nothing.
TEST_F(SparseTable, ShutdownDisarmsPendingReaps) {
  const VkImage img = make(kVirt, 256, 256, 1);
  map(kVirt, P1);
  issue(1);
  vk_sparse_destroy(img);
  issue(2);
  ASSERT_EQ(sp_fake.completions.size(), 1u);
  vk_sparse_shutdown();
  EXPECT_EQ(sp_fake.live_mem, 0);
  EXPECT_EQ(stats().slots, 0);
  complete(2);  // after the teardown
  EXPECT_EQ(stats().slots, 0);
}

}  // namespace
