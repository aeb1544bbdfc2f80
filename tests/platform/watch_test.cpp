// Write watch, run against both back ends; one the kernel lacks is skipped with its reason.
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "tests/platform/vm_test_util.h"

namespace {

class Watch : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (const char *why = plat_mem_watch_unavailable(GetParam())) {
      GTEST_SKIP() << "the " << vm_backend_name(GetParam()) << " write watch is unavailable: " << why;
    }
    before = plat_mem_watch_backend();
    ASSERT_EQ(plat_mem_watch_force(GetParam()), 1);
    a = vm_committed(n * kPage, 1);
    ASSERT_NE(a, 0u);
  }
  void TearDown() override {
    if (before) EXPECT_EQ(plat_mem_watch_force(before), 1);
  }
  // Pages written since the last reset, as page numbers from a.
  std::vector<u64> written(int reset, u64 max = 1000, u64 from = 0, u64 count = n) {
    std::vector<u64> pages(max + 1);
    i64 k = plat_mem_written(a + from * kPage, count * kPage, pages.data(), max, reset);
    EXPECT_GE(k, 0);
    pages.resize(k < 0 ? 0 : (size_t)k);
    for (u64 &p : pages) p = (p - a) / kPage;
    return pages;
  }
  void touch(std::initializer_list<u64> pages) {
    for (u64 p : pages) ((volatile u8 *)a)[p * kPage + 17] = 1;
  }
  static constexpr u64 n = 64;
  int before = 0;
  u64 a = 0;
};

using Pages = std::vector<u64>;

}  // namespace

TEST_P(Watch, ReportsWrittenPagesUntilReset) {
  touch({40, 3, 8, 7});
  (void)((volatile u8 *)a)[10 * kPage];  // reads do not count
  EXPECT_EQ(written(0), (Pages{3, 7, 8, 40}));
  EXPECT_EQ(written(0), (Pages{3, 7, 8, 40}));  // a query without reset changes nothing
  EXPECT_EQ(written(1), (Pages{3, 7, 8, 40}));
  EXPECT_EQ(written(0), Pages{});
  touch({7});
  EXPECT_EQ(written(1), Pages{7});
  EXPECT_EQ(((u8 *)a)[7 * kPage + 17], 1);
}

TEST_P(Watch, MaxLimitsTheAnswerAndTheReset) {
  touch({1, 2, 9, 30, 63});
  EXPECT_EQ(written(1, 2), (Pages{1, 2}));
  EXPECT_EQ(written(0), (Pages{9, 30, 63}));
  EXPECT_EQ(written(1, 10, 9, 30), (Pages{9, 30}));  // only within the range asked about
  EXPECT_EQ(written(0), Pages{63});
}

TEST_P(Watch, EmptyAndFailedQueries) {
  u64 page;
  EXPECT_EQ(plat_mem_written(a, n * kPage, &page, 0, 1), 0);
  EXPECT_EQ(plat_mem_written(a, 0, &page, 1, 1), 0);
  EXPECT_EQ(plat_mem_written(a + kPage, n * kPage, &page, 1, 0), -1);  // past the end
  u64 plain = vm_committed(kPage, 0);
  EXPECT_EQ(plat_mem_written(plain, kPage, &page, 1, 0), -1);  // not watched
  EXPECT_EQ(plat_mem_written(vm_free_range(kPage), kPage, &page, 1, 0), -1);
}

TEST_P(Watch, WritesSurviveProtectionChanges) {
  touch({5});
  ASSERT_EQ(plat_mem_protect(a + 4 * kPage, 4 * kPage, PLAT_PROT_READ), 1);
  EXPECT_EQ(plat_mem_state(a + 4 * kPage, ~0ull, nullptr), PLAT_PROT_READ);
  EXPECT_EQ(written(0), Pages{5});
  ASSERT_EQ(plat_mem_protect(a + 4 * kPage, 4 * kPage, PLAT_PROT_RW), 1);
  EXPECT_EQ(written(1), Pages{5});
  touch({5, 6});
  EXPECT_EQ(written(1), (Pages{5, 6}));
}

TEST_P(Watch, DecommitForgetsWritesAndRecommitStartsClean) {
  touch({2, 3});
  ASSERT_EQ(plat_mem_decommit(a + 3 * kPage, kPage), 1);
  EXPECT_EQ(written(0), Pages{2});
  ASSERT_EQ(plat_mem_commit(a + 3 * kPage, kPage), 1);
  EXPECT_EQ(((volatile u8 *)a)[3 * kPage + 17], 0);
  EXPECT_EQ(written(0), Pages{2});
  touch({3});
  EXPECT_EQ(written(0), (Pages{2, 3}));
}

namespace {

u64 g_frozen;  // the page the fault hook below thaws

int thaw(u64 addr) {
  if ((addr & ~(kPage - 1)) != g_frozen) return 0;
  return plat_mem_protect(g_frozen, kPage, PLAT_PROT_RW);
}

}  // namespace

// A write into a frozen page of a watched range: the fault hook thaws it, the write runs again
// and is seen by the watch.
TEST_P(Watch, FrozenPageThawedByTheFaultHook) {
  g_frozen = a + 50 * kPage;
  ASSERT_EQ(plat_mem_protect(g_frozen, kPage, PLAT_PROT_READ), 1);
  plat_mem_fault_hook(thaw);
  touch({50});
  plat_mem_fault_hook(nullptr);
  EXPECT_EQ(plat_mem_state(g_frozen, ~0ull, nullptr), PLAT_PROT_RW);
  EXPECT_EQ(written(1), Pages{50});
  EXPECT_EQ(((u8 *)a)[50 * kPage + 17], 1);
}

TEST_P(Watch, PokeCountsAsAWrite) {
  const char text[] = "poked";
  ASSERT_EQ(plat_mem_protect(a + 12 * kPage, kPage, PLAT_PROT_READ), 1);
  ASSERT_EQ(plat_mem_poke(a + 11 * kPage - 2, text, sizeof text), 1);
  ASSERT_EQ(plat_mem_poke(a + 12 * kPage, text, sizeof text), 1);
  EXPECT_EQ(written(1), (Pages{10, 11, 12}));
  EXPECT_EQ(memcmp((void *)(a + 12 * kPage), text, sizeof text), 0);
}

TEST_P(Watch, FreshMemoryStartsClean) {
  touch({20, 21});
  ASSERT_EQ(plat_mem_replace_anon(a + 20 * kPage, kPage), 1);
  EXPECT_EQ(((volatile u8 *)a)[20 * kPage + 17], 0);
  EXPECT_EQ(written(0), Pages{21});
  touch({20});
  EXPECT_EQ(written(0), (Pages{20, 21}));
}

// A system call cannot resolve a fault through the hooks: the caller commits (and, for the
// trap back end, prepares) the range first.
TEST_P(Watch, SystemCallsWriteOnlyIntoPreparedPages) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  auto read_into = [&](u64 at) {
    EXPECT_EQ(write(fds[1], "hello", 5), 5);
    ssize_t k = read(fds[0], (void *)at, 5);
    int err = errno;
    if (k < 0) {
      char drain[5];
      EXPECT_EQ(read(fds[0], drain, 5), 5);
    }
    return k < 0 ? -err : k;
  };
  u64 page = a + 30 * kPage;
  if (GetParam() == PLAT_WATCH_TRAP) {
    EXPECT_EQ(read_into(page), -EFAULT);
    EXPECT_EQ(written(0), Pages{});
  }
  ASSERT_EQ(plat_mem_prepare_write(page, 5), 1);
  EXPECT_EQ(read_into(page), 5);
  EXPECT_EQ(memcmp((void *)page, "hello", 5), 0);
  EXPECT_EQ(written(1), Pages{30});

  // A page that is reserved only, or committed without access, refuses the kernel too.
  u64 lazy = vm_reserve(kPage, 1);
  EXPECT_EQ(read_into(lazy), -EFAULT);
  ASSERT_EQ(plat_mem_commit(lazy, kPage), 1);
  ASSERT_EQ(plat_mem_prepare_write(lazy, kPage), 1);
  EXPECT_EQ(read_into(lazy), 5);
  ASSERT_EQ(plat_mem_protect(lazy, kPage, PLAT_PROT_NONE), 1);
  EXPECT_EQ(read_into(lazy), -EFAULT);
  close(fds[0]);
  close(fds[1]);
}

TEST_P(Watch, ContiguousWritesKeepFewMaps) {
  for (u64 p = 0; p < n; p++) touch({p});
  EXPECT_LE(vm_maps_lines(a, a + n * kPage), 2);
  EXPECT_EQ(written(1).size(), n);
  EXPECT_LE(vm_maps_lines(a, a + n * kPage), 2);
  if (GetParam() == PLAT_WATCH_KERNEL) {
    // The kernel tracks pages without splitting the mapping.
    for (u64 p = 0; p < n; p += 2) touch({p});
    EXPECT_EQ(vm_maps_lines(a, a + n * kPage), 1);
  }
}

TEST_P(Watch, ConcurrentWritersAreAllSeen) {
  std::vector<std::thread> threads;
  for (u64 t = 0; t < 4; t++) {
    threads.emplace_back([this, t] {
      for (u64 p = t; p < n; p += 4) ((volatile u8 *)a)[p * kPage + t] = 1;
    });
  }
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(written(1).size(), n);
}

TEST_P(Watch, ResetsDuringWritesLoseNothing) {
  // A writer writes each page once while the pages are queried and reset over and over: every
  // page must be reported (twice is possible: a reset between the fault that opened the page
  // and the store that runs again catches the store once more).
  const u64 pages = 512;
  u64 b = vm_committed(pages * kPage, 1);
  ASSERT_NE(b, 0u);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (u64 p = 0; p < pages; p++) {
      ((volatile u8 *)b)[((p * 7) % pages) * kPage] = 1;
      if (p % 8 == 0) std::this_thread::yield();
    }
    done = true;
  });
  std::vector<u64> got(pages), all;
  for (bool last = false; !last;) {
    last = done.load();
    i64 k = plat_mem_written(b, pages * kPage, got.data(), pages, 1);
    ASSERT_GE(k, 0);
    all.insert(all.end(), got.begin(), got.begin() + k);
  }
  writer.join();
  std::set<u64> unique(all.begin(), all.end());
  EXPECT_EQ(unique.size(), pages);
}

INSTANTIATE_TEST_SUITE_P(Backends, Watch, ::testing::Values(PLAT_WATCH_TRAP, PLAT_WATCH_KERNEL),
                         [](const ::testing::TestParamInfo<int> &i) {
                           return vm_backend_name(i.param);
                         });

TEST(WatchBackend, ChoiceAndForcing) {
  int chosen = plat_mem_watch_backend();
  EXPECT_EQ(chosen, plat_mem_watch_unavailable(PLAT_WATCH_KERNEL) ? PLAT_WATCH_TRAP : PLAT_WATCH_KERNEL);
  EXPECT_EQ(plat_mem_watch_unavailable(PLAT_WATCH_TRAP), nullptr);
  EXPECT_NE(plat_mem_watch_unavailable(7), nullptr);
  EXPECT_EQ(plat_mem_watch_force(7), 0);
  EXPECT_EQ(plat_mem_watch_backend(), chosen);
  ASSERT_EQ(plat_mem_watch_force(PLAT_WATCH_TRAP), 1);
  EXPECT_EQ(plat_mem_watch_backend(), PLAT_WATCH_TRAP);
  EXPECT_EQ(plat_mem_watch_force(chosen), 1);
}
