#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "core/memory/mem_early.h"
#include "core/memory/mem_early_int.h"
#include "core/memory/mem_trap_int.h"
#include "platform/posix/vm/posix_vm_int.h"
#include "tests/memory/mem_world.h"

namespace {

constexpr u64 MiB = 1ull << 20;
constexpr u64 P = 4096;

u64 heap() { return mem_layout()->heap.base; }
volatile u8 &byte(u64 a) { return *reinterpret_cast<volatile u8 *>(a); }

// The GPU side as the watch sees it: the newest completed fence and the waits asked for (noted
// without allocating: the wait runs inside the fault handler).
u64 g_done;
u64 g_waits[8];
int g_nwaits;
u64 done_fence() { return g_done; }
void wait_fence(u64 f, u64) {
  if (g_nwaits < 8) g_waits[g_nwaits++] = f;
  if (f > g_done) g_done = f;
}
std::vector<u64> waited() { return std::vector<u64>(g_waits, g_waits + g_nwaits); }
u64 queued_fence() { return 100; }

size_t count_of(const std::string &s, const std::string &what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// The watch on in the given mode over a committed 2 MiB heap whose first pages hold a pattern.
void watch_ready(const char *mode) {
  setenv("KZV_EARLY_READ", mode, 1);
  ASSERT_EQ(mem_set_heap_size(2 * MiB, nullptr), 0u);
  mem_commit_range(heap(), 2 * MiB);
  for (u64 i = 0; i < 8 * P; ++i) byte(heap() + i) = (u8)(i * 3 + 1);
  ASSERT_EQ(mem_early_on(), 1);
  mem_early_set_done(done_fence, wait_fence, queued_fence);
}

i64 watched_now() {
  i64 pages, waits;
  mem_early_stats(&pages, &waits);
  return pages;
}

TEST(EarlyRead, CountsEarlyAndLateTouchesWithoutWaitingInModeOne) {
  std::string out = in_child([] {
    watch_ready("1");
    EXPECT_EQ(mem_early_waits(), 0);
    g_done = 3;
    mem_early_watch(heap(), P, 5, EARLY_COPY);
    EXPECT_EQ(page_state(heap()), PLAT_PROT_NONE);
    EXPECT_EQ(watched_now(), 1);
    // The GPU side reads it without giving it back.
    u8 copy[32];
    mem_copy_out(copy, heap() + P - 16, 32);
    EXPECT_EQ(copy[0], (u8)((P - 16) * 3 + 1));
    EXPECT_EQ(copy[31], (u8)((P + 15) * 3 + 1));
    EXPECT_EQ(page_state(heap()), PLAT_PROT_NONE);
    EXPECT_EQ(byte(heap() + 7), 22);  // an early read: given back, no wait
    EXPECT_EQ(page_state(heap()), PLAT_PROT_RW);
    EXPECT_EQ(watched_now(), 0);
    g_done = 6;
    mem_early_watch(heap(), P, 6, EARLY_COPY);
    EXPECT_EQ(byte(heap() + 7), 22);  // late
    EXPECT_EQ(g_nwaits, 0);
    mem_early_log(600);
  });
  EXPECT_EQ(count_of(out, "mem: early-read watch on (KZV_EARLY_READ=1): what a submit's GPU work writes is watched until touched\n"), 1u) << out;
  EXPECT_NE(out.find("(0 pages watched now); copy 1 early reads 0 early writes 1 late 0 runtime; waits 0"), std::string::npos) << out;
  EXPECT_NE(out.find("mem: early reads of bytes the GPU writes: 0 of 1 (0 more of other bytes in pages it writes), by exe+"),
            std::string::npos)
      << out;
  EXPECT_EQ(count_of(out, "mem: early read: page 0x130000000 (copy) at frame 0, fence 5, GPU at 3, by exe+"), 1u) << out;
}

int g_guest;
int is_guest() { return g_guest; }

TEST(EarlyRead, TheRuntimesOwnTouchesAreCountedApart) {
  std::string out = in_child([] {
    watch_ready("2");
    mem_early_set_guest_test(is_guest);
    g_done = 1;
    mem_early_gpu_wrote(heap(), P, 5);
    mem_early_watch(heap(), P, 5, EARLY_UNIFORM);
    EXPECT_EQ(byte(heap()), 1);  // by the runtime: no wait
    EXPECT_EQ(g_nwaits, 0);
    mem_early_log(1200);
  });
  EXPECT_NE(out.find("; uniform update 0 early reads 0 early writes 0 late 1 runtime;"), std::string::npos) << out;
  EXPECT_NE(out.find("mem: early-read watch: the runtime's touches by exe+"), std::string::npos) << out;
}

// The GPU's write-back during the wait, as the comparison sees it.
void write_back(u64 f, u64) {
  wait_fence(f, 0);
  byte(heap() + 0x10) = 0xAA;
  byte(heap() + 0x13) = 0xBB;
}

TEST(EarlyRead, DiffModeComparesThePageAcrossTheWait) {
  std::string out = in_child([] {
    setenv("KZV_EARLY_READ_DRY", "diff", 1);
    watch_ready("2");
    mem_early_set_done(done_fence, write_back, queued_fence);
    g_done = 1;
    mem_early_gpu_wrote(heap(), 64, 5);
    mem_early_watch(heap(), P, 5, EARLY_COPY);
    EXPECT_EQ(byte(heap() + 0x12), (u8)(0x12 * 3 + 1));
    EXPECT_EQ(byte(heap() + 0x10), 0xAA);
    EXPECT_EQ(waited(), std::vector<u64>{5});
  });
  EXPECT_NE(out.find("mem: early-read wait at frame 0 changed 2 bytes of page 0x130000000 (offsets 0x10-0x13); at 0x130000010 "
                     "without the wait 3134373a 3d404346, with it aa3437bb 3d404346"),
            std::string::npos)
      << out;
}

TEST(EarlyRead, OnlyAnEarlyReadOfBytesTheGpuWritesWaits) {
  std::string out = in_child([] {
    watch_ready("2");
    g_done = 1;
    mem_early_gpu_wrote(heap(), 64, 5);  // the first line only
    mem_early_watch(heap(), 2 * P, 5, EARLY_STORAGE);
    EXPECT_EQ(page_state(heap() + P), PLAT_PROT_RW);  // the GPU writes nothing there
    EXPECT_EQ(byte(heap() + 128), (u8)(128 * 3 + 1));   // another line: no wait
    mem_early_watch(heap(), P, 5, EARLY_STORAGE);
    byte(heap() + 8) = 1;  // a write never waits
    EXPECT_EQ(g_nwaits, 0);
    mem_early_watch(heap(), P, 5, EARLY_STORAGE);
    EXPECT_EQ(byte(heap() + 9), (u8)(9 * 3 + 1));
    EXPECT_EQ(waited(), std::vector<u64>{5});
  });
  EXPECT_NE(out.find("; an early read of bytes the GPU writes waits for that submit"), std::string::npos) << out;
}

TEST(EarlyRead, ModeThreeWaitsForThePreviousWriterAndSkipsCompletedOnes) {
  in_child([] {
    watch_ready("3");
    mem_early_gpu_wrote(heap(), P, 4);
    g_done = 3;
    mem_early_watch(heap(), P, 4, EARLY_CLEAR);  // previous writer 0: completed
    EXPECT_EQ(page_state(heap()), PLAT_PROT_RW);
    mem_early_watch(heap(), P, 5, EARLY_CLEAR);  // previous writer 4 still runs
    EXPECT_EQ(page_state(heap()), PLAT_PROT_NONE);
    EXPECT_EQ(byte(heap()), 1);
    EXPECT_EQ(waited(), std::vector<u64>{4});
    mem_early_watch(heap(), P, 6, EARLY_CLEAR);  // g_done is 4 now: writer 5 runs
    EXPECT_EQ(page_state(heap()), PLAT_PROT_NONE);
  });
}

TEST(EarlyRead, AnInvalidateOfOtherLinesGivesThePageBack) {
  in_child([] {
    watch_ready("3");
    g_done = 1;
    mem_early_gpu_wrote(heap(), 64, 4);
    mem_early_gpu_wrote(heap(), 64, 5);
    mem_early_watch(heap(), P, 4, EARLY_COPY);
    mem_early_watch(heap(), P, 5, EARLY_COPY);  // previous writer 4 runs
    ASSERT_EQ(page_state(heap()), PLAT_PROT_NONE);
    mem_early_invalidate(heap(), 64);  // lines writer 4 writes: kept
    EXPECT_EQ(page_state(heap()), PLAT_PROT_NONE);
    mem_early_invalidate(heap() + 1024, 64);
    EXPECT_EQ(page_state(heap()), PLAT_PROT_RW);
    EXPECT_EQ(watched_now(), 0);
    EXPECT_EQ(g_nwaits, 0);
  });
}

TEST(EarlyRead, TrapsCommitsAndBaseTrapsMeetWatchedPages) {
  in_child([] {
    watch_ready("1");
    g_done = 1;
    mem_early_watch(heap(), 3 * P, 5, EARLY_COPY);
    ASSERT_EQ(watched_now(), 3);
    u64 bits[1];
    ASSERT_EQ(mem_base_trap(heap(), heap() + 4 * P, bits), 1);
    EXPECT_EQ(bits[0], 0b1000u);  // watched pages are left alone
    std::vector<u8> src(P, 0xAB);
    ASSERT_EQ(mem_trap(heap(), P, src.data()), 1);  // given back, then trapped
    EXPECT_EQ(mem_trapped(heap()), 1);
    commit(heap() + P, P, "test");
    EXPECT_EQ(page_state(heap() + P), PLAT_PROT_RW);
    EXPECT_EQ(watched_now(), 1);
    EXPECT_EQ(byte(heap()), 0xAB);
    EXPECT_EQ(g_nwaits, 0);
  });
}

// A dry run skips the wait and notes it; fills and write-backs while the next submission writing
// the page is in flight are noted too. Each is logged at the next frame.
void slow_wait(u64 f, u64) {
  usleep(1500);
  if (f > g_done) g_done = f;
}

TEST(EarlyRead, LongWaitsAreLoggedSixtyTimesInTheWholeRun) {
  std::string out = in_child([] {
    watch_ready("2");
    mem_early_set_done(done_fence, slow_wait, queued_fence);
    mem_early_gpu_wrote(heap(), 64, 0);
    for (u64 f = 2; f < 2 + 61; ++f) {
      g_done = f - 1;
      mem_early_watch(heap(), P, f, EARLY_COUNTER);
      ASSERT_EQ(byte(heap() + 1), 4);
    }
    i64 pages, waits;
    mem_early_stats(&pages, &waits);
    EXPECT_EQ(waits, 61);
  });
  EXPECT_EQ(count_of(out, "mem: early-read wait "), 60u) << out;
  EXPECT_NE(out.find(" ms at frame 0: page 0x130000000 for fence 61 (GPU at 60, its newest writer 61), by exe+"), std::string::npos) << out;
  EXPECT_EQ(out.find("for fence 62"), std::string::npos) << out;
}

int two_frames(u64 *lr, int max) {
  if (max < 2) return 0;
  lr[0] = 0x7000000040ull;
  lr[1] = 0x7000000080ull;
  return 2;
}

TEST(EarlyRead, DryRunEventsAreNotedAndLoggedAtTheNextFrame) {
  std::string out = in_child([] {
    setenv("KZV_EARLY_READ_DRY", "1", 1);
    watch_ready("2");
    mem_early_set_guest_frames(two_frames);
    g_done = 1;
    mem_early_gpu_wrote(heap(), 2 * P, 2);
    mem_early_watch(heap(), 2 * P, 2, EARLY_COPY);  // fence 2 is the one right after the GPU's
    EXPECT_EQ(byte(heap() + 8), (u8)(8 * 3 + 1));
    EXPECT_EQ(g_nwaits, 0);
    mem_early_wb_check(heap() + 0x40, 64, 0);
    std::vector<u8> src(P, 0x77);
    ASSERT_EQ(mem_trap(heap() + P, P, src.data()), 1);
    EXPECT_EQ(byte(heap() + P), 0x77);
    mem_early_wb_check(heap() + 4 * P, 64, 0);  // no writer in flight there
    mem_early_log(1);
    mem_early_log(600);
  });
  EXPECT_NE(out.find("mem: early wait skipped at frame 0: 0x130000008, writer 2 (GPU at 1), by exe+"), std::string::npos) << out;
  EXPECT_NE(out.find("guest 0x7000000040 < 0x7000000080 < - < -; bytes 0104070a 0d101316 191c1f22 25282b2e"), std::string::npos) << out;
  EXPECT_NE(out.find("mem: early write-back while its writer runs at frame 0: 0x130000040"), std::string::npos) << out;
  EXPECT_NE(out.find("mem: early fill while its writer runs at frame 0: 0x130001000"), std::string::npos) << out;
  EXPECT_EQ(count_of(out, "while its writer runs at frame"), 2u) << out;
  EXPECT_NE(out.find("; wait skipped 1, fill while its writer runs 1, write-back while its writer runs 1"), std::string::npos) << out;
}

// A copy out over an unwatched run that holds a read-trapped page fills that page as any other
// touch does: the copy holds no lock that the fill needs.
TEST(EarlyRead, ACopyOverAReadTrappedPageFillsIt) {
  in_child([] {
    alarm(30);  // a deadlock ends the child instead of the whole test run
    watch_ready("1");
    g_done = 1;
    mem_early_watch(heap(), P, 5, EARLY_COPY);
    std::vector<u8> gpu(P, 0x5C);
    ASSERT_EQ(mem_trap(heap() + 2 * P, P, gpu.data()), 1);
    ASSERT_EQ(mem_trapped(heap() + 2 * P), 1);
    std::vector<u8> out(3 * P);
    mem_copy_out(out.data(), heap(), 3 * P);
    EXPECT_EQ(out[7], 22);
    EXPECT_EQ(out[P + 5], (u8)((P + 5) * 3 + 1));
    EXPECT_EQ(out[2 * P + 9], 0x5C);
    EXPECT_EQ(mem_trapped(heap() + 2 * P), 0);
    EXPECT_EQ(page_state(heap()), PLAT_PROT_NONE) << "the watched page stays watched";
    EXPECT_EQ(watched_now(), 1);
    EXPECT_EQ(g_nwaits, 0);
  });
}

// Another thread reads a watched page while a copy out reads it: the copy reads past the page's
// protection and never opens it, so that read is still caught as an early read.
u8 g_seen;
void read_meanwhile(u64 page) {
  EXPECT_EQ(page_state(page), PLAT_PROT_NONE) << "the copy opened the watched page";
  std::thread([page] { g_seen = byte(page + 7); }).join();
}

TEST(EarlyRead, AReadWhileACopyRunsIsStillAnEarlyRead) {
  std::string out = in_child([] {
    watch_ready("1");
    g_done = 3;
    mem_early_watch(heap(), 2 * P, 5, EARLY_COPY);
    mem_copy_test_hook = read_meanwhile;
    u8 copy[32];
    mem_copy_out(copy, heap() + P - 16, 32);
    mem_copy_test_hook = nullptr;
    EXPECT_EQ(copy[0], (u8)((P - 16) * 3 + 1));
    EXPECT_EQ(copy[31], (u8)((P + 15) * 3 + 1));
    EXPECT_EQ(g_seen, 22);
    EXPECT_EQ(page_state(heap()), PLAT_PROT_RW) << "given back by the read";
    EXPECT_EQ(page_state(heap() + P), PLAT_PROT_RW) << "given back by the read";
    EXPECT_EQ(watched_now(), 0);
    mem_early_log(600);
  });
  EXPECT_NE(out.find("(0 pages watched now); copy 2 early reads 0 early writes 0 late 0 runtime;"), std::string::npos) << out;
}

// The front end writes mem_fence_early and mem_early_rel through atomic references while
// submissions and faults read them on other threads; the readers read them atomically too, which
// the thread sanitizer build checks.
TEST(EarlyRead, TheFrontEndsFlagsAreReadAtomically) {
  std::string out = in_child([] {
    watch_ready("3");
    std::atomic<int> writes{0}, stop{0};
    std::thread front_end([&] {
      for (int i = 0; !stop.load(std::memory_order_relaxed); ++i) {
        std::atomic_ref<int>(mem_fence_early).store(i & 1, std::memory_order_relaxed);
        std::atomic_ref<u64>(mem_early_rel).store((u64)i, std::memory_order_relaxed);
        writes.fetch_add(1, std::memory_order_relaxed);
      }
    });
    while (writes.load(std::memory_order_relaxed) == 0) std::this_thread::yield();
    for (u64 f = 2; f < 200; ++f) {
      g_done = f - 1;
      mem_early_gpu_wrote(heap(), 64, f);
      mem_early_watch(heap(), P, f, EARLY_COPY);
      mem_early_invalidate(heap() + 1024, 64);
      EXPECT_EQ(byte(heap() + 1), 4);
    }
    stop.store(1, std::memory_order_relaxed);
    front_end.join();
  });
  // The child ends with _exit, so a race report would not change its exit code.
  EXPECT_EQ(out.find("ThreadSanitizer"), std::string::npos) << out;
}

TEST(EarlyRead, OffWithoutTheSettingOrWithoutReadTraps) {
  std::string off = in_child([] {
    unsetenv("KZV_EARLY_READ");
    EXPECT_EQ(mem_early_on(), 0);
  });
  EXPECT_EQ(count_of(off, "read traps"), 0u) << off;
  std::string out = in_child([] {
    pvm_poke_refuse(1);
    setenv("KZV_EARLY_READ", "1", 1);
    ASSERT_EQ(mem_set_heap_size(2 * MiB, nullptr), 0u);
    mem_commit_range(heap(), 2 * MiB);
    byte(heap() + 5) = 7;
    EXPECT_EQ(mem_early_on(), 0);
    EXPECT_EQ(mem_early_waits(), 0);
    mem_early_set_done(done_fence, wait_fence, queued_fence);
    mem_early_gpu_wrote(heap(), P, 5);
    mem_early_watch(heap(), P, 5, EARLY_COPY);
    EXPECT_EQ(page_state(heap()), PLAT_PROT_RW);
    mem_early_invalidate(heap(), P);
    u8 copy[8];
    mem_copy_out(copy, heap(), 8);
    EXPECT_EQ(copy[5], 7);
    mem_early_log(600);
    EXPECT_EQ(watched_now(), 0);
  });
  EXPECT_EQ(count_of(out, "mem: read traps unavailable: GPU writes are copied back at the fence"), 1u) << out;
  EXPECT_EQ(count_of(out, "early"), 0u) << out;
}

}  // namespace
