// The dirty census: write-watch runs, eager, lazy and first bytes, overlapping and untracked pools.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/vk/mem/mirror/vk_mirror.h"
#include "gfx/vk/mem/mode/vk_mode.h"
#include "gfx/vk/mem/mode/vk_mode_int.h"
#include "gfx/vk/mem/pool/vk_pool_int.h"

namespace {

// Checks the count of written pages at two levels. The first tests call dirty_count and dirty_run
// directly on records made by hand, with page stamps that fake_stamp reads from a map the tests
// fill. The later ones put records into the global vk_pool_index and go through
// vk_mem_dirty_submit, vk_mem_bound_note and dirty_figures. A pool noted as bound is picked up by
// the next submission's run, so the tests that bind a pool submit once before the note and again
// after it.
constexpr u64 kPage = 4096, MiB = 1ull << 20, kBase = 0x40000000;

std::map<u64, u64> g_stamps;  // page address -> stamp

// A page without an entry gives null, which the counts take as no write seen. The pointer refers
// into the map itself, and std::map keeps it valid when other pages are added.
const u64 *fake_stamp(u64 page) {
  auto it = g_stamps.find(page);
  return it == g_stamps.end() ? nullptr : &it->second;
}

PoolRec rec(u64 lo, u64 size, u32 flags = QGX_MEMORY_POOL_FLAGS_CPU_CACHED) {
  PoolRec r{};
  r.kind = POOL_IMPORT;
  r.flags = flags;
  r.lo = lo;
  r.size = size;
  r.bufbound = 1;
  return r;
}

// Adds up the three class slots, so the tests do not depend on which slot a pool's flags select.
u64 sum(const u64 (&v)[3]) { return v[0] + v[1] + v[2]; }

void stamp_pages(u64 lo, u64 pages, u64 g) {
  for (u64 i = 0; i < pages; i++) g_stamps[lo + i * kPage] = g;
}

class DirtyCountTest : public ::testing::Test {
 protected:
  // The map is global and outlives each test, so stamps left by one test would be counted in the
  // next.
  void SetUp() override { g_stamps.clear(); }
};

TEST_F(DirtyCountTest, OverlappingPoolsCountTheirPagesOnce) {
  PoolRec a = rec(kBase, 8 * kPage), b = rec(kBase + 4 * kPage, 8 * kPage);
  a.synced_gen = b.synced_gen = 1;
  stamp_pages(kBase, 12, 5);
  PoolRec *list[] = {&a, &b};
  DirtyCount dc{};
  // 9 is the previous submission, 4 the generation of the last run and 6 that of this run. Stamp 5
  // is later than 4, so every stamped page is eager. Pages 4 to 7 lie in both pools and count
  // once, giving 12, while live_bytes adds the full sizes, 8 + 8 = 16 pages.
  dirty_count(list, 2, 9, 4, 6, fake_stamp, &dc);
  EXPECT_EQ(sum(dc.eager), 12 * kPage);
  EXPECT_EQ(sum(dc.lazy), 0u);  // neither was bound in the previous submission
  EXPECT_EQ(sum(dc.live_n), 2u);
  EXPECT_EQ(sum(dc.live_bytes), 16 * kPage);
}

TEST_F(DirtyCountTest, PoolInsideAnEarlierOneIsNotCountedAgain) {
  // In pages, a covers 0 to 15, b 2 to 3 and c 10 to 19. The end already counted must stay at 16
  // after b. If it fell back to b's end, c would add all its 10 pages and the total would be 26
  // instead of 20.
  PoolRec a = rec(kBase, 16 * kPage), b = rec(kBase + 2 * kPage, 2 * kPage), c = rec(kBase + 10 * kPage, 10 * kPage);
  a.synced_gen = b.synced_gen = c.synced_gen = 1;
  stamp_pages(kBase, 20, 5);
  PoolRec *list[] = {&a, &b, &c};
  DirtyCount dc{};
  dirty_count(list, 3, 9, 4, 6, fake_stamp, &dc);
  EXPECT_EQ(sum(dc.eager), 20 * kPage);
}

TEST_F(DirtyCountTest, LazyCountsPagesSinceThePoolWasLastSyncedWhenBoundInThePreviousSubmission) {
  PoolRec a = rec(kBase, 4 * kPage);
  a.synced_gen = 3;
  a.bound_sub = 9;  // the previous submission
  g_stamps[kBase] = 2;             // before the pool was synced: neither
  g_stamps[kBase + kPage] = 4;     // after the sync, before the last run: lazy only
  g_stamps[kBase + 2 * kPage] = 6; // since the last run: both
  PoolRec *list[] = {&a};
  DirtyCount dc{};
  // Eager compares with the last run, 5, so only stamp 6 counts. Lazy compares with synced_gen, 3,
  // so stamps 4 and 6 count. The fourth page has no stamp and adds to neither. The pool then takes
  // this run's generation, 7.
  dirty_count(list, 1, 9, 5, 7, fake_stamp, &dc);
  EXPECT_EQ(sum(dc.eager), 1 * kPage);
  EXPECT_EQ(sum(dc.lazy), 2 * kPage);
  EXPECT_EQ(a.synced_gen, 7u);

  PoolRec b = rec(kBase, 4 * kPage);  // bound earlier: no lazy count, sync kept
  b.synced_gen = 3;
  b.bound_sub = 8;
  PoolRec *list2[] = {&b};
  DirtyCount dc2{};
  // The old synced_gen has to stay, because the writes since generation 3 have not been counted as
  // lazy for this pool yet.
  dirty_count(list2, 1, 9, 5, 7, fake_stamp, &dc2);
  EXPECT_EQ(sum(dc2.lazy), 0u);
  EXPECT_EQ(b.synced_gen, 3u);
}

TEST_F(DirtyCountTest, FirstBoundAndUntrackedPoolsAddNoEagerOrLazyBytes) {
  PoolRec first = rec(kBase, 4 * kPage), lost = rec(kBase + 8 * kPage, 4 * kPage);
  // All ones marks a pool that has not been synced yet. The run gives it generation 6 without
  // counting its stamped pages, so later runs have a starting point.
  first.synced_gen = ~0ull;
  lost.synced_gen = 1;
  lost.bound_sub = 9;
  lost.untracked = 1;
  stamp_pages(kBase, 12, 5);
  PoolRec *list[] = {&first, &lost};
  DirtyCount dc{};
  dirty_count(list, 2, 9, 4, 6, fake_stamp, &dc);
  EXPECT_EQ(sum(dc.eager), 0u);
  EXPECT_EQ(sum(dc.lazy), 0u);
  EXPECT_EQ(dc.untracked, 4 * kPage);
  EXPECT_EQ(first.synced_gen, 6u);
}

TEST(DirtyRun, PoolsWithinOneMiBShareAQuery) {
  // Ranges are widened to whole pages: a ends at byte 5100, which rounds up to page 2. The gap
  // from there to b is exactly 1 MiB and still joins them, while c lies almost 3 MiB behind b and
  // starts a new run.
  PoolRec a = rec(kBase + 100, 5000), b = rec(kBase + 2 * kPage + MiB, kPage), c = rec(kBase + 4 * MiB, kPage),
          d = rec(kBase + 4 * MiB + 10, 3 * MiB);
  PoolRec *list[] = {&a, &b, &c, &d};
  u64 lo, hi;
  EXPECT_EQ(dirty_run(list, 4, 0, &lo, &hi), 2);
  EXPECT_EQ(lo, kBase);
  EXPECT_EQ(hi, kBase + 3 * kPage + MiB);
  // The result is the number of pools in the run, not the next index: starting at 2 it is 2 again.
  // The 10 odd bytes in d's start push its end one page past 7 MiB.
  EXPECT_EQ(dirty_run(list, 4, 2, &lo, &hi), 2);
  EXPECT_EQ(lo, kBase + 4 * MiB);
  EXPECT_EQ(hi, kBase + 7 * MiB + kPage);
}

// Census runs over records indexed by hand at addresses no write watch covers.
class DirtySubmit : public ::testing::Test {
 protected:
  static constexpr u64 kFar = 0xA000000000ull;  // above the 512 GiB the stamps cover
  void SetUp() override {
    dirty_reset();
    dirty_census_force(1);
  }
  void TearDown() override {
    plat_mutex_lock(&vk_pool_lock);
    // The index holds pointers into pools_, so the entries must go before the fixture and its
    // vector are destroyed.
    for (auto &p : pools_) pidx_remove(&vk_pool_index, &p.first);
    plat_mutex_unlock(&vk_pool_lock);
    dirty_census_force(-1);
    dirty_reset();
  }
  PoolRec *add(u64 lo, u64 size) {
    // Each test reserves enough room first. Growing the vector here would move earlier records and
    // leave the index with dangling pointers.
    pools_.emplace_back();
    pool_t &p = pools_.back().first;
    PoolRec &r = pools_.back().second;
    r = rec(lo, size);
    r.bufbound = 0;
    r.key = &p;
    plat_mutex_lock(&vk_pool_lock);
    pidx_ent e{};
    e.lo = e.base = e.gpu = lo;
    e.hi = lo + size;
    e.buf = &r;
    e.key = &p;
    pidx_insert(&vk_pool_index, e);
    plat_mutex_unlock(&vk_pool_lock);
    return &r;
  }
  std::vector<std::pair<pool_t, PoolRec>> pools_;  // reserved so records do not move
};

TEST_F(DirtySubmit, FirstBoundPoolCountsAsFirstBytesInTheNextRunOnly) {
  pools_.reserve(4);
  PoolRec *r = add(kFar, MiB);
  vk_mem_dirty_submit();
  vk_mem_bound_note(r);
  vk_mem_bound_note(r);  // the same submission: once
  DirtyFigures f;
  dirty_figures(&f);
  EXPECT_EQ(sum(f.first_pending), MiB);
  EXPECT_EQ(sum(f.ever_n), 1u);
  EXPECT_EQ(sum(f.first), 0u);
  vk_mem_dirty_submit();
  dirty_figures(&f);
  EXPECT_EQ(sum(f.first), MiB);
  EXPECT_EQ(sum(f.first_pending), 0u);
  EXPECT_EQ(sum(f.eager) + sum(f.lazy), 0u);
  EXPECT_EQ(f.submits, 2u);
  EXPECT_NE(r->synced_gen, ~0ull);
  vk_mem_dirty_submit();
  dirty_figures(&f);
  EXPECT_EQ(sum(f.first), MiB);  // not again
}

TEST_F(DirtySubmit, UntrackedPoolAddsItsSizeToUntracked) {
  pools_.reserve(4);
  PoolRec *a = add(kFar, 2 * MiB);
  PoolRec *b = add(kFar + 64 * MiB, 3 * MiB);
  vk_mem_dirty_submit();
  vk_mem_bound_note(a);
  vk_mem_bound_note(b);
  // The first submission came before the notes and had no bound pool to query. This one and the
  // next each make 2 whole-run queries and 2 single-pool retries, so 2 * 4 = 8.
  vk_mem_dirty_submit();
  vk_mem_dirty_submit();
  DirtyFigures f;
  dirty_figures(&f);
  EXPECT_EQ(a->untracked, 1);
  EXPECT_EQ(b->untracked, 1);
  EXPECT_EQ(f.live_untracked, 5 * MiB);
  EXPECT_EQ(sum(f.eager) + sum(f.lazy), 0u);
  // Two runs (the pools are far apart), each failing and retried pool by pool, in each of the
  // two runs that saw them.
  EXPECT_EQ(f.queries, 8u);
}

TEST_F(DirtySubmit, EverySixtyFramesOneLineOfAveragesAndOneOfFrames) {
  pools_.reserve(2);
  PoolRec *r = add(kFar, 2 * MiB);
  vk_mem_dirty_submit();
  vk_mem_bound_note(r);
  vk_mem_dirty_submit();
  // Frames 59 and 60 form the window, with 2 + 1 = 3 submissions, hence 1.50 per frame. Frame 60
  // prints both lines, and frame 61 falls into the next window and prints nothing.
  dirty_frame(59);  // the window's first frame: two submissions, 2 MiB first bound
  vk_mem_dirty_submit();
  testing::internal::CaptureStderr();
  dirty_frame(60);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("mem: dirty frame 60: frames 2 submits_per_frame 1.50; per frame, cached/uncached/other: "
                     "eager_mib 0.000/0.000/0.000 lazy_mib 0.000/0.000/0.000 first_mib "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("untracked_mib 2.0; cost: queries_per_frame "), std::string::npos) << out;
  EXPECT_NE(out.find("mem: dirty frames KiB cached/uncached/other: 0/0/0 0/0/0\n"), std::string::npos) << out;
  testing::internal::CaptureStderr();
  dirty_frame(61);
  out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "");
}

TEST_F(DirtySubmit, OffWhileMirrorsAreOnOrTheCensusIsOff) {
  pools_.reserve(2);
  add(kFar, MiB);
  dirty_census_force(0);
  vk_mem_dirty_submit();
  dirty_census_force(1);
  // Each condition is tried alone: first the census off, then the census on with mirrors on. The
  // flag is global, so it is cleared again before the test ends.
  vk_mirror_on = 1;
  vk_mem_dirty_submit();
  vk_mirror_on = 0;
  DirtyFigures f;
  dirty_figures(&f);
  EXPECT_EQ(f.submits, 0u);
}

}  // namespace
