// Lazy bases at the write-back: guest memory stands in for the base on pages nobody wrote, the
// write callback keeps the bytes a CPU write replaces, and the check copy agrees.
#include <gtest/gtest.h>

#include <cstring>

#include "core/memory/mem_trap.h"
#include "gfx/vk/mem/shadow/lazy_int.h"
#include "gfx/vk/mem/shadow/vk_merge.h"
#include "platform/plat_thread.h"
#include "platform/plat_vm.h"
#include "tests/vkmem/lazy/lazy_rig.h"

namespace {

using namespace lzt;

// A pool over the first MiB of the heap and a lazy base of [heap + 100, heap + 512 KiB + 100):
// its whole pages are [heap + 4 KiB, heap + 512 KiB).
struct OneBase {
  PoolRec *r;
  LazyBase *b;
  u64 lo, n;
  explicit OneBase(u64 heap) {
    fill(heap, kMiB, 5);
    r = shadow_rec(heap, kMiB);
    lo = heap + 100;
    n = 512 * kKiB;
    b = lazy_base_on() ? lazy_take(r, lo, lo + n) : nullptr;
  }
  u8 *shadow(u64 a) const { return r->smap + (a - r->import_lo); }
  u64 merge() const { return merge_back(lo, n, shadow(lo), lazy_buf(b), b); }
};

class LazyWriteBack : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (const char *why = plat_mem_watch_unavailable(GetParam())) GTEST_SKIP() << "no such write watch: " << why;
  }
};

TEST_P(LazyWriteBack, PageTheCpuWritesKeepsItsOldBytesAsBase) {
  std::string out = guest(
      [](u64 heap) {
        need_traps();
        OneBase t(heap);
        ASSERT_NE(t.b, nullptr);
        EXPECT_EQ(mem_base_pages(), 127);
        EXPECT_EQ(lzs.eager.load(), (i64)kPage) << "only the partial head and tail pages are copied";
        const u64 w = heap + 40 * kKiB, g = heap + 200 * kKiB;
        const std::vector<u8> before = bytes(t.lo, t.n);
        // The game writes one byte; the GPU writes another byte of that page and one elsewhere.
        *reinterpret_cast<volatile u8 *>(w + 10) = (u8)~before[w + 10 - t.lo];
        EXPECT_EQ(lzs.filled.load(), 1);
        EXPECT_EQ(mem_base_pages(), 126);
        *t.shadow(w + 20) ^= 0xff;
        *t.shadow(g + 5) ^= 0xff;
        EXPECT_EQ(t.merge(), 2u) << "only the GPU's two bytes are written back";
        std::vector<u8> want = before;
        want[w + 10 - t.lo] = (u8)~before[w + 10 - t.lo];
        want[w + 20 - t.lo] ^= 0xff;
        want[g + 5 - t.lo] ^= 0xff;
        EXPECT_EQ(bytes(t.lo, t.n), want);
        lazy_free(t.b);
        EXPECT_EQ(mem_base_pages(), 0);
        EXPECT_EQ(lazy_registered(), 0);
      },
      {}, GetParam());
  if (out.find(kNoTraps) != std::string::npos) GTEST_SKIP() << kNoTraps;
}

INSTANTIATE_TEST_SUITE_P(Watch, LazyWriteBack, ::testing::Values(PLAT_WATCH_TRAP, PLAT_WATCH_KERNEL),
                         [](const auto &info) { return info.param == PLAT_WATCH_TRAP ? "trap" : "kernel"; });

// A store as game code makes it, unseen by the race detector: the detector would note the store
// before the write fault holds it back until the page's old bytes are safe, and then take the
// merge's copy of those bytes for a race with it.
__attribute__((no_sanitize("thread"), noinline)) void game_store(u64 p) { *reinterpret_cast<volatile u8 *>(p) ^= 0x5a; }

// The game writes every page of a base while a merge materialises them: whichever comes first,
// the base ends up with the bytes from before the game's write.
TEST(LazyRace, GameWritesWhileAMergeMaterialises) {
  std::string out = guest([](u64 heap) {
    need_traps();
    OneBase t(heap);
    ASSERT_NE(t.b, nullptr);
    const u64 first = heap + kPage, last = heap + 512 * kKiB;
    const std::vector<u8> before = bytes(t.lo, t.n);
    u64 range[2] = {first, last};
    PlatThread *game = plat_thread_new(
        [](void *arg) {
          const u64 *r = static_cast<const u64 *>(arg);
          for (u64 p = r[0]; p < r[1]; p += kPage) game_store(p);
        },
        range, "test game");
    for (u64 p = last - kPage; p >= first; p -= kPage) lazy_materialize(t.b, p, p + 1);
    plat_thread_join(game);
    for (u64 p = first; p < last; p += kPage) *t.shadow(p + 100) ^= 0xff;
    EXPECT_EQ(t.merge(), (last - first) / kPage);
    std::vector<u8> want = before;
    for (u64 p = first; p < last; p += kPage) {
      want[p - t.lo] ^= 0x5a;
      want[p + 100 - t.lo] ^= 0xff;
    }
    EXPECT_EQ(bytes(t.lo, t.n), want);
    lazy_free(t.b);
  });
  if (out.find(kNoTraps) != std::string::npos) GTEST_SKIP() << kNoTraps;
}

TEST(LazyPageBase, EachStepTakesItsBaseFromWhereTheBytesAre) {
  std::string out = guest([](u64 heap) {
    need_traps();
    OneBase t(heap);
    ASSERT_NE(t.b, nullptr);
    const u64 untouched = heap + 8 * kKiB, gpu = heap + 12 * kKiB, cpu = heap + 16 * kKiB;
    const u64 merged = heap + 20 * kKiB, tail = heap + 512 * kKiB;
    *t.shadow(gpu + 1) ^= 0xff;
    *reinterpret_cast<volatile u8 *>(cpu + 3) ^= 0xff;
    lazy_materialize(t.b, merged + 1, merged + 2);
    struct Case {
      const char *name;
      u64 x, n;
      int want;
    } cases[] = {
        {"a page neither side wrote", untouched, kPage, 0},
        {"a page only the GPU wrote", gpu, kPage, 2},
        {"a page the CPU wrote", cpu, kPage, 1},
        {"a page a merge needed", merged, kPage, 1},
        {"the partial head", t.lo, heap + kPage - t.lo, 1},
        {"the partial tail", tail, t.lo + t.n - tail, 1},
    };
    for (const Case &c : cases) {
      u8 tmp[kPage];
      memset(tmp, 0, sizeof tmp);
      EXPECT_EQ(lazy_page_base(t.b, c.x, t.shadow(c.x), c.n, tmp), c.want) << c.name;
      if (c.want == 2) EXPECT_EQ(memcmp(tmp, reinterpret_cast<const void *>(c.x), c.n), 0) << c.name;
    }
    EXPECT_EQ(lzs.compared.load(), 2);
    // What the buffer holds for the pages it answers for: the bytes before the CPU's write.
    u8 *buf = lazy_buf(t.b);
    EXPECT_EQ(buf[cpu + 3 - t.lo], (u8) ~*reinterpret_cast<const u8 *>(cpu + 3));
    EXPECT_EQ(memcmp(buf + (merged - t.lo), reinterpret_cast<const void *>(merged), kPage), 0);
    lazy_free(t.b);
  });
  if (out.find(kNoTraps) != std::string::npos) GTEST_SKIP() << kNoTraps;
}

TEST(LazyCheck, ConsistentRunReportsNoDifferenceAndAWrongCopyIsCounted) {
  std::string out = guest(
      [](u64 heap) {
        need_traps();
        OneBase t(heap);
        ASSERT_NE(t.b, nullptr);
        ASSERT_NE(lazy_check(t.b), nullptr);
        *reinterpret_cast<volatile u8 *>(heap + 40 * kKiB) ^= 0x11;
        *t.shadow(heap + 40 * kKiB + 9) ^= 0xff;
        *t.shadow(heap + 300 * kKiB) ^= 0xff;
        EXPECT_EQ(t.merge(), 2u);
        EXPECT_GT(lzs.compared.load(), 100);
        EXPECT_EQ(lzs.check_diff.load(), 0);
        EXPECT_EQ(lzs.check_bytes.load(), 0);
        lazy_log();
        // A check copy that disagrees with the base is counted once per step, by the byte.
        lazy_check(t.b)[heap + 64 * kKiB - t.lo] ^= 1;
        t.merge();
        EXPECT_EQ(lzs.check_diff.load(), 1);
        EXPECT_EQ(lzs.check_bytes.load(), 1);
        lazy_free(t.b);
      },
      {"KZV_LAZY_BASE_CHECK=1"});
  if (out.find(kNoTraps) != std::string::npos) GTEST_SKIP() << kNoTraps;
  EXPECT_EQ(count(out, "mem: lazy merge bases (guest pages read-only until written) on, checked (KZV_LAZY_BASE)"), 1)
      << out;
  EXPECT_EQ(count(out, "check: 0 pages with 0 bytes different"), 1) << out;
}

TEST(LazyCheck, OnlyAnExplicitOneChecks) {
  std::string out = guest(
      [](u64 heap) {
        need_traps();
        OneBase t(heap);
        ASSERT_NE(t.b, nullptr);
        EXPECT_EQ(lazy_check(t.b), nullptr);
        lazy_free(t.b);
      },
      {"KZV_LAZY_BASE_CHECK=ab"});
  if (out.find(kNoTraps) != std::string::npos) GTEST_SKIP() << kNoTraps;
  EXPECT_EQ(count(out, "mem: lazy merge bases (guest pages read-only until written) on (KZV_LAZY_BASE)"), 1) << out;
}

}  // namespace
