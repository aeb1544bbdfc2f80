// Which ranges get a lazy base, and the registry's limits.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/memory/mem_trap.h"
#include "gfx/vk/mem/shadow/lazy_int.h"
#include "tests/vkmem/lazy/lazy_rig.h"

namespace {

using namespace lzt;

struct RangeCase {
  const char *name;
  u64 lo, hi;  // offsets from the heap
  bool lazy;
};

TEST(LazyTake, RangesTooShortTooLongOrOutsideTheShadowAreRefused) {
  std::string out = guest([](u64 heap) {
    need_traps();
    const u64 n = 8 * kMiB;
    fill(heap, n, 1);
    PoolRec *r = shadow_rec(heap, n);
    ASSERT_EQ(lazy_base_on(), 1);
    // Only whole pages count towards the minimum: [1, 256 KiB + 4095) holds the pages [4 KiB, 256
    // KiB), which is 252 KiB, while the second range holds [4 KiB, 260 KiB), exactly 256 KiB. The
    // maximum applies to the byte length, so one byte over 4 MiB is refused. The last range is 384
    // KiB long, so only its end past the shadow rules it out.
    const RangeCase cases[] = {
        {"whole pages span 252 KiB", 1, 256 * kKiB + kPage - 1, false},
        {"whole pages span exactly 256 KiB", 100, kPage + 256 * kKiB + 50, true},
        {"4 MiB and one byte", kMiB, 5 * kMiB + 1, false},
        {"exactly 4 MiB", kMiB, 5 * kMiB, true},
        {"beyond the shadow", n - 128 * kKiB, n + 256 * kKiB, false},
    };
    for (const RangeCase &c : cases) {
      LazyBase *b = lazy_take(r, heap + c.lo, heap + c.hi);
      EXPECT_EQ(b != nullptr, c.lazy) << c.name;
      if (b) {
        EXPECT_GT(mem_base_pages(), 0) << c.name;
        lazy_free(b);
      }
      EXPECT_EQ(lazy_registered(), 0) << c.name;
      EXPECT_EQ(mem_base_pages(), 0) << c.name << ": pages stay read-only after the release";
    }
    // The copy differs from r only in its missing shadow, and 1 MiB is an accepted length, so the
    // refusal can come from nothing else.
    PoolRec bare = *r;
    bare.smap = nullptr;
    EXPECT_EQ(lazy_take(&bare, heap, heap + kMiB), nullptr) << "a pool without a shadow";
    // One for each of the two accepted cases; refused ranges do not count as made.
    EXPECT_EQ(lzs.made.load(), 2);
  });
  if (out.find(kNoTraps) != std::string::npos) GTEST_SKIP() << kNoTraps;
}

TEST(LazyTake, SixtyFifthBaseIsRefusedUntilOneGoes) {
  std::string out = guest([](u64 heap) {
    need_traps();
    // 17 MiB is 68 steps, enough for the 65 ranges used here. Each step is the shortest accepted
    // length and page-aligned, so neighbours share no page and only the registry's limit can
    // refuse one.
    const u64 step = 256 * kKiB, n = 17 * kMiB;
    fill(heap, n, 2);
    PoolRec *r = shadow_rec(heap, n);
    ASSERT_EQ(lazy_base_on(), 1);
    LazyBase *held[LAZY_REG_MAX];
    for (int i = 0; i < LAZY_REG_MAX; ++i) {
      held[i] = lazy_take(r, heap + step * i, heap + step * (i + 1));
      ASSERT_NE(held[i], nullptr) << "base " << i + 1;
    }
    EXPECT_EQ(mem_base_pages(), (i64)(LAZY_REG_MAX * step / kPage));
    const u64 lo = heap + step * LAZY_REG_MAX;
    EXPECT_EQ(lazy_take(r, lo, lo + step), nullptr) << "the 65th base";
    lazy_free(held[10]);
    LazyBase *again = lazy_take(r, lo, lo + step);
    EXPECT_NE(again, nullptr) << "a place became free";
    // The new base takes the freed one's slot in held, so the loop below frees each base exactly
    // once.
    held[10] = again;
    for (LazyBase *b : held) lazy_free(b);
    EXPECT_EQ(lazy_registered(), 0);
    EXPECT_EQ(mem_base_pages(), 0);
  });
  if (out.find(kNoTraps) != std::string::npos) GTEST_SKIP() << kNoTraps;
}

TEST(LazyTake, BasesSharingWholePagesWithARegisteredOneAreRefused) {
  std::string out = guest([](u64 heap) {
    need_traps();
    const u64 n = 4 * kMiB;
    fill(heap, n, 3);
    PoolRec *r = shadow_rec(heap, n);
    ASSERT_EQ(lazy_base_on(), 1);
    // The registered base covers the whole pages [1 MiB, 1.5 MiB).
    LazyBase *a = lazy_take(r, heap + kMiB, heap + kMiB + 512 * kKiB);
    ASSERT_NE(a, nullptr);
    // Overlap is judged by whole pages, not bytes: the third range starts 100 bytes inside the
    // registered one, but its first whole page is at 1.5 MiB, where that one ends. The fourth ends
    // exactly where it begins.
    const RangeCase cases[] = {
        {"its upper half and beyond", kMiB + 256 * kKiB, kMiB + 768 * kKiB, false},
        {"around it", 512 * kKiB, 2 * kMiB, false},
        {"its last page, partly", kMiB + 512 * kKiB - 100, 2 * kMiB, true},
        {"right below it", 768 * kKiB, kMiB, true},
    };
    for (const RangeCase &c : cases) {
      LazyBase *b = lazy_take(r, heap + c.lo, heap + c.hi);
      EXPECT_EQ(b != nullptr, c.lazy) << c.name;
      lazy_free(b);
      EXPECT_EQ(lazy_registered(), 1) << c.name;
    }
    lazy_free(a);
  });
  if (out.find(kNoTraps) != std::string::npos) GTEST_SKIP() << kNoTraps;
}

}  // namespace
