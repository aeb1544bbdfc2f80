// Merge bases of the part being recorded: the early round, the sync's own bases and their
// reasons, and early bases following later copies into the shadow.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

#include "gfx/vk/mem/shadow/early_int.h"
#include "gfx/vk/mem/shadow/lazy_int.h"
#include "gfx/vk/mem/shadow/vk_merge.h"
#include "platform/plat_clock.h"
#include "tests/vkmem/lazy/lazy_rig.h"

namespace {

using namespace lzt;

struct OverlapCase {
  const char *name;
  u64 olo, ohi;  // the earlier part's write, offsets from the heap
  u8 eother;     // what the early round notes; 0: it takes the base itself
};

void PrintTo(const OverlapCase &c, std::ostream *os) { *os << c.name; }

class EarlyOverlap : public ::testing::TestWithParam<OverlapCase> {};

TEST_P(EarlyOverlap, MergeWriteOverAnotherPartsWriteGetsItsBaseFromTheSync) {
  const OverlapCase c = GetParam();
  guest([c](u64 heap) {
    fill(heap, kMiB, 9);
    PoolRec *r = shadow_rec(heap, kMiB);
    const u64 lo = heap + 64 * kKiB, hi = heap + 128 * kKiB;
    plat_mutex_lock(&shadow_lock);
    s_part.store(5);
    pend(heap + c.olo, heap + c.ohi, 4, r, 0);
    int i = pend(lo, hi, 5, r, 1);
    early_base_round();
    const SRange &e = spend[i];
    EXPECT_EQ(e.eother, c.eother);
    EXPECT_EQ(e.btried, c.eother ? 0 : 1);
    EXPECT_EQ(n_early_base, c.eother ? 0 : 1);
    EXPECT_EQ(shs.early_bases, c.eother ? 0u : 1u);
    // The sync of part 5 has advanced the counter; it takes what the thread left.
    s_part.store(6);
    sync_bases(&r, 1);
    EXPECT_EQ(e.btried, 1);
    EXPECT_TRUE(e.mbase && memcmp(e.mbase, r->smap + (lo - heap), hi - lo) == 0);
    EXPECT_EQ(shs.late[0], c.eother ? hi - lo : 0u);
    EXPECT_EQ(shs.based, 1u);
    EXPECT_EQ(n_mbase.load(), 1);
    EXPECT_EQ(n_want, 0);
    plat_mutex_unlock(&shadow_lock);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Early, EarlyOverlap,
    ::testing::Values(OverlapCase{"same_bounds", 64 * kKiB, 128 * kKiB, 2},
                      OverlapCase{"partly", 120 * kKiB, 200 * kKiB, 1},
                      OverlapCase{"inside", 80 * kKiB, 84 * kKiB, 1},
                      OverlapCase{"adjacent", 128 * kKiB, 200 * kKiB, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SyncBases, BytesLeftToTheSyncAreCountedByWhy) {
  guest([](u64 heap) {
    fill(heap, kMiB, 11);
    PoolRec *synced = shadow_rec(heap, 512 * kKiB);
    PoolRec *other = shadow_rec(heap + 512 * kKiB, 512 * kKiB);
    plat_mutex_lock(&shadow_lock);
    s_part.store(3);
    const u64 now = plat_now_ns();
    struct Row {
      PoolRec *pool;
      u64 off, size;
      u8 eother;
      u64 tnote;
    } rows[] = {
        {synced, 0, 1 * kPage, 0, now},                     // a pool the sync synced itself
        {other, 0, 2 * kPage, 2, now},                      // left for the same range's write
        {other, 16 * kPage, 4 * kPage, 1, now},             // left for another's
        {other, 32 * kPage, 8 * kPage, 0, now + 1000000000}, // noted just now
        {other, 64 * kPage, 16 * kPage, 0, 0},               // noted long ago
    };
    for (const Row &w : rows) {
      u64 lo = w.pool->lo + w.off;
      const int k = pend(lo, lo + w.size, 3, w.pool, 1);  // may move the list
      SRange &e = spend[k];
      e.eother = w.eother;
      e.tnote = w.tnote;
    }
    // Held back: overlaps a write of part 2; the write of part 2 itself is not the sync's.
    pend(heap + 900 * kKiB, heap + 901 * kKiB, 2, other, 1);
    int held = pend(heap + 900 * kKiB, heap + 932 * kKiB, 3, other, 1);
    s_part.store(4);
    sync_bases(&synced, 1);
    EXPECT_EQ(shs.late[0], 32 * kKiB);
    EXPECT_EQ(shs.late[1], 1 * kPage);
    EXPECT_EQ(shs.late[2], (2 + 4 + 8 + 16) * kPage);
    const u64 none[5] = {2 * kPage, 4 * kPage, 8 * kPage, 0, 16 * kPage};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(shs.none[k], none[k]) << "slot " << k;
    EXPECT_EQ(spend[held].btried, 1);
    EXPECT_EQ(spend[held - 1].btried, 0) << "an earlier part's write is not this sync's";
    EXPECT_EQ(shs.based, 6u);
    plat_mutex_unlock(&shadow_lock);
  });
}

struct AnyCase {
  const char *name;
  const char *env;
  bool want[3];  // synced for the write's recording; synced for another; listed again
};

void PrintTo(const AnyCase &c, std::ostream *os) { *os << c.name; }

class EarlyAny : public ::testing::TestWithParam<AnyCase> {};

TEST_P(EarlyAny, OffTakesOnlyPoolsSyncedForTheWritesRecording) {
  const AnyCase c = GetParam();
  std::string out = guest(
      [c](u64 heap) {
        fill(heap, 3 * 128 * kKiB, 13);
        PoolRec *pools[3];
        for (int k = 0; k < 3; ++k) {
          pools[k] = shadow_rec(heap + k * 128 * kKiB, 128 * kKiB);
          pools[k]->ssub = 70;
        }
        pools[1]->ssub = 69;
        pools[2]->stouched = 1;
        plat_mutex_lock(&shadow_lock);
        s_part.store(8);
        int at[3];
        for (int k = 0; k < 3; ++k) at[k] = pend(pools[k]->lo, pools[k]->lo + 8 * kKiB, 8, pools[k], 1, 70);
        early_base_round();
        for (int k = 0; k < 3; ++k) EXPECT_EQ(spend[at[k]].btried == 1, c.want[k]) << "pool " << k;
        plat_mutex_unlock(&shadow_lock);
      },
      {c.env});
  const char *text = c.want[1] ? "on" : "off";
  const std::string line =
      std::string("mem: early merge bases before the pool's sync ") + text + " (KZV_EARLY_BASE_ANY)";
  EXPECT_EQ(count(out, line), 1) << out;
}

INSTANTIATE_TEST_SUITE_P(Early, EarlyAny,
                         ::testing::Values(AnyCase{"on", "KZV_EARLY_BASE_ANY=1", {true, true, true}},
                                           AnyCase{"off", "KZV_EARLY_BASE_ANY=0", {true, false, false}}),
                         [](const auto &info) { return std::string(info.param.name); });

struct FollowCase {
  const char *name;
  const char *lazy_env;
  bool lazy;
};

void PrintTo(const FollowCase &c, std::ostream *os) { *os << c.name; }

class BaseFollow : public ::testing::TestWithParam<FollowCase> {};

// The CPU rewrites part of a range after its base was taken early; the sync copies those bytes
// into the shadow. The write-back must then see them as unchanged, and write back only the GPU's.
TEST_P(BaseFollow, EarlyBaseHoldsTheBytesALaterCopyInBrought) {
  const FollowCase c = GetParam();
  std::string out = guest(
      [c](u64 heap) {
        if (c.lazy) need_traps();
        fill(heap, kMiB, 15);
        PoolRec *r = shadow_rec(heap, kMiB);
        const u64 lo = heap + 4 * kKiB, hi = lo + 512 * kKiB;
        plat_mutex_lock(&shadow_lock);
        s_part.store(2);
        int i = pend(lo, hi, 2, r, 1);
        int older = pend(lo, hi, 1, r, 1);
        take_base(older);
        early_base_round();
        EXPECT_EQ(spend[i].eother, 2);
        EXPECT_EQ(n_early_base, 0) << "the older part's write holds the range";
        spend[older] = spend[--nspend];  // its write-back came: the base is the thread's now
        early_base_round();
        EXPECT_EQ(n_early_base, 1);
        EXPECT_EQ(spend[i].lazy != nullptr, c.lazy);
        const std::vector<u8> old_base(spend[i].mbase, spend[i].mbase + (hi - lo));
        // The CPU writes [100 KiB, 300 KiB) and a page before the range; the copy in brings
        // all of it into the shadow.
        const u64 a = heap, b = heap + 300 * kKiB;
        fill(heap + 100 * kKiB, 200 * kKiB, 99);
        fill(heap, kPage, 98);
        memcpy(r->smap, reinterpret_cast<const void *>(a), b - a);
        base_follow(r, a, b);
        const u8 *mb = spend[i].mbase;
        EXPECT_EQ(memcmp(mb, r->smap + (lo - heap), b - lo), 0) << "the base follows the copy";
        EXPECT_EQ(memcmp(mb + (b - lo), old_base.data() + (b - lo), hi - b), 0) << "and only the copy";
        // The GPU changes one byte inside the copied stretch and one after it.
        r->smap[200 * kKiB + 7] ^= 0xff;
        r->smap[400 * kKiB] ^= 0xff;
        SRange w = spend[i];
        plat_mutex_unlock(&shadow_lock);
        EXPECT_EQ(merge_back(w.lo, w.hi - w.lo, r->smap + (w.lo - heap), w.mbase, w.lazy), 2u);
        EXPECT_EQ(memcmp(reinterpret_cast<const void *>(lo), r->smap + (lo - heap), hi - lo), 0);
        lazy_free(w.lazy);
      },
      {c.lazy_env});
  if (out.find(kNoTraps) != std::string::npos) GTEST_SKIP() << kNoTraps;
}

INSTANTIATE_TEST_SUITE_P(Early, BaseFollow,
                         ::testing::Values(FollowCase{"plain", "KZV_LAZY_BASE=0", false},
                                           FollowCase{"lazy", "KZV_LAZY_BASE=1", true}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
