// What the sampling profiler takes from the system: the thread list, stopping any thread of the
// process (also one the platform did not start) for its registers, stack reads that stop where
// readable memory ends, and the module list.
#include <gnu/libc-version.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/plat_sample.h"
#include "tests/platform/thread_test_util.h"

namespace {

std::vector<u32> thread_ids() {
  std::vector<u32> ids(4096);
  ids.resize((size_t)plat_thread_ids(ids.data(), (int)ids.size()));
  return ids;
}

bool listed(u32 tid) {
  for (u32 id : thread_ids())
    if (id == tid) return true;
  return false;
}

TEST(Sample, ThreadIdsListEveryThreadOfTheProcessAndForgetEndedOnes) {
  std::atomic<u32> tid{0};
  std::atomic<int> quit{0};
  std::thread t([&] {
    tid = test_tid();
    while (!quit) plat_sleep_ms(1);
  });
  ASSERT_TRUE(eventually([&] { return tid.load() != 0; }));
  EXPECT_TRUE(listed(test_tid()));
  EXPECT_TRUE(listed(tid.load()));
  quit = 1;
  t.join();
  EXPECT_TRUE(eventually([&] { return !listed(tid.load()); }));
  u32 one[1];
  EXPECT_EQ(plat_thread_ids(one, 1), 1) << "at most max";
  EXPECT_EQ(plat_thread_ids(one, 0), 0);
}

// Spins in a function with a frame of its own; the frame pointer it had is published so that the
// stop's registers can be checked against it. The loop calls nothing (its counter and flag are
// touched by plain instructions a sanitizer does not wrap), so a stop always finds it there.
struct Spinner {
  std::atomic<u32> tid{0};
  u64 quit = 0;
  u64 spins = 0;
  std::atomic<u64> frame{0};
};

u64 load_word(const u64 *p) {
  u64 v;
  asm volatile("movq (%1), %0" : "=r"(v) : "r"(p) : "memory");
  return v;
}

__attribute__((noinline)) void spin_loop(Spinner *s) {
  s->frame.store((u64)(uintptr_t)__builtin_frame_address(0));
  asm volatile(
      "1: incq (%0)\n"
      "   pause\n"
      "   cmpq $0, (%1)\n"
      "   je 1b\n" ::"r"(&s->spins),
      "r"(&s->quit)
      : "memory", "cc");
}

bool stop_regs(PlatIntr *h, PlatIntrRegs *r) {
  for (int i = 0; i < 1000; i++)
    if (plat_intr_stop_regs(h, 100000000, r)) return true;
  return false;
}

TEST(Sample, AnyThreadOfTheProcessCanBeStoppedForItsRegisters) {
  Spinner s;
  std::thread t([&] {  // a thread the platform did not start: no handle of its own
    s.tid = test_tid();
    spin_loop(&s);
  });
  ASSERT_TRUE(eventually([&] { return s.frame.load() != 0 && load_word(&s.spins) > 0; }));
  PlatIntr *h = plat_intr_of(s.tid.load());
  ASSERT_NE(h, nullptr);
  PlatIntrRegs r{};
  ASSERT_TRUE(stop_regs(h, &r));
  const u64 a = load_word(&s.spins);
  plat_sleep_ms(5);
  EXPECT_EQ(load_word(&s.spins), a) << "stopped threads do not run";
  EXPECT_EQ(r.rbp, s.frame.load()) << "the spinning function's frame";
  EXPECT_LT(r.rsp, r.rbp + 16);
  EXPECT_GT(r.rsp + 4096, r.rbp);
  // What the copy of its stack says: the saved frame pointer and return address above rbp.
  u64 frame[2] = {};
  EXPECT_EQ(plat_mem_read_upto(r.rbp, frame, sizeof frame), sizeof frame);
  EXPECT_NE(frame[1], 0u);
  EXPECT_EQ(plat_intr_resume(h, 0), 1);
  EXPECT_TRUE(eventually([&] { return load_word(&s.spins) > a; })) << "it runs on";
  __atomic_store_n(&s.quit, 1, __ATOMIC_SEQ_CST);
  t.join();
  PlatIntrRegs gone{};
  EXPECT_EQ(plat_intr_stop_regs(h, 1000000, &gone), 0) << "the thread has ended";
  plat_intr_free(h);
  EXPECT_EQ(plat_intr_of(0), nullptr);
}

TEST(Sample, AThreadThatHoldsTheSignalBackIsGivenUpAndStaysPendingUntilItListens) {
  std::atomic<u32> tid{0};
  std::atomic<int> listen{0}, quit{0};
  std::atomic<u64> spins{0};
  std::thread t([&] {
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    tid = test_tid();
    while (!listen) spins++;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    while (!quit) spins++;
  });
  ASSERT_TRUE(eventually([&] { return tid.load() != 0; }));
  PlatIntr *h = plat_intr_of(tid.load());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(plat_intr_pending(h), 0);
  PlatIntrRegs r{};
  const u64 t0 = plat_now_ns();
  EXPECT_EQ(plat_intr_stop_regs(h, 1000000, &r), 0);
  EXPECT_GE(plat_now_ns() - t0, 1000000u) << "it was given its millisecond";
  EXPECT_EQ(plat_intr_pending(h), 1) << "the signal still waits for it";
  EXPECT_EQ(plat_intr_resume(h, 0), 0);
  listen = 1;
  EXPECT_TRUE(eventually([&] { return plat_intr_pending(h) == 0; })) << "it took the signal and went on";
  ASSERT_TRUE(stop_regs(h, &r));
  EXPECT_NE(r.rip, 0u);
  EXPECT_EQ(plat_intr_resume(h, 0), 1);
  quit = 1;
  t.join();
  plat_intr_free(h);
}

TEST(Sample, StackReadsStopWhereReadableMemoryEnds) {
  const u64 page = 4096;
  u8 *m = static_cast<u8 *>(mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(m, MAP_FAILED);
  for (u64 i = 0; i < 2 * page; i++) m[i] = (u8)(i * 7 + 1);
  ASSERT_EQ(mprotect(m + 2 * page, page, PROT_NONE), 0);
  struct Case {
    u64 at, n, got;
  } cases[] = {
      {0, 100, 100},                 // all readable
      {0, 2 * page, 2 * page},       // up to the edge
      {page + 96, 2 * page, page - 96},  // stops at the unreadable page
      {2 * page - 8, 64, 8},
      {2 * page, 64, 0},             // starts on it
      {0, 0, 0},
  };
  std::vector<u8> buf(3 * page);
  for (const Case &c : cases) {
    std::fill(buf.begin(), buf.end(), 0);
    EXPECT_EQ(plat_mem_read_upto((u64)(uintptr_t)(m + c.at), buf.data(), c.n), c.got) << c.at << "+" << c.n;
    EXPECT_EQ(memcmp(buf.data(), m + c.at, c.got), 0) << c.at;
  }
  EXPECT_EQ(plat_mem_read_upto(~0ull - 10, buf.data(), 100), 0u) << "a range that wraps";
  munmap(m, 3 * page);
}

struct Mods {
  std::vector<PlatModule> list;
  std::vector<std::string> paths;
};

TEST(Sample, ModulesStartWithTheProgramAndCoverTheirCode) {
  Mods mods;
  plat_modules(
      [](const PlatModule *m, void *ud) {
        Mods *w = static_cast<Mods *>(ud);
        w->list.push_back(*m);
        w->paths.emplace_back(m->path);
      },
      &mods);
  ASSERT_GE(mods.list.size(), 2u);
  char exe[4096];
  ASSERT_TRUE(plat_exe_path(exe, sizeof exe));
  EXPECT_EQ(mods.paths[0], exe);
  auto holder = [&](u64 a) -> int {
    for (size_t i = 0; i < mods.list.size(); i++)
      if (a >= mods.list[i].base && a < mods.list[i].base + mods.list[i].size) return (int)i;
    return -1;
  };
  EXPECT_EQ(holder((u64)(uintptr_t)&spin_loop), 0) << "the test's own code";
  // A function of the C library that no sanitizer puts a wrapper of its own in front of.
  const int libc = holder((u64)(uintptr_t)&gnu_get_libc_version);
  ASSERT_GT(libc, 0);
  EXPECT_NE(mods.paths[(size_t)libc].find("libc"), std::string::npos) << mods.paths[(size_t)libc];
  EXPECT_EQ(mods.list[0].base % 4096, 0u);
}

}  // namespace
