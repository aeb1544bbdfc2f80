#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "core/memory/mem_trap_int.h"
#include "platform/posix/vm/posix_vm_int.h"
#include "tests/memory/mem_world.h"

namespace {

constexpr u64 MiB = 1ull << 20;
constexpr u64 P = 4096;

u64 heap() { return mem_layout()->heap.base; }
volatile u8 &byte(u64 a) { return *reinterpret_cast<volatile u8 *>(a); }

// GPU bytes: a pattern that differs from the zero pages and from page to page.
std::vector<u8> gpu_bytes(u64 n, u8 seed) {
  std::vector<u8> v(n);
  for (u64 i = 0; i < n; ++i) v[i] = (u8)(seed + i * 7 + (i >> 12));
  return v;
}

// Compares guest bytes through plain reads (which fill trapped pages).
bool guest_equals(u64 a, const u8 *src, u64 n) {
  for (u64 i = 0; i < n; ++i) {
    if (byte(a + i) != src[i]) return false;
  }
  return true;
}

struct Stats {
  i64 now, trapped, touch, other;
};
Stats stats() {
  Stats s;
  mem_trap_stats(&s.now, &s.trapped, &s.touch, &s.other);
  return s;
}

// A committed read-write heap of 2 MiB.
void heap_ready() {
  ASSERT_EQ(mem_set_heap_size(2 * MiB, nullptr), 0u);
  mem_commit_range(heap(), 2 * MiB);
  ASSERT_EQ(mem_trap_init(), 1);
}

size_t count_of(const std::string &s, const std::string &what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

TEST(ReadTraps, WholePagesWaitForATouchAndPartialOnesAreWrittenAtOnce) {
  std::string out = in_child([] {
    heap_ready();
    // 6 KiB from 3 KiB into a page: 1 KiB head, one whole page, 1 KiB tail.
    u64 a = heap() + P + 3 * 1024;
    auto src = gpu_bytes(6 * 1024, 1);
    ASSERT_EQ(mem_trap(a, src.size(), src.data()), 1);
    EXPECT_EQ(mem_trapped(heap() + 2 * P), 1);
    EXPECT_EQ(mem_trapped(heap() + P), 0);
    EXPECT_EQ(mem_trapped(heap() + 3 * P), 0);
    EXPECT_EQ(page_state(heap() + 2 * P), PLAT_PROT_NONE);
    Stats s = stats();
    EXPECT_EQ(s.now, 1);
    EXPECT_EQ(s.trapped, 1);
    // Head and tail are there without any fill.
    EXPECT_TRUE(guest_equals(a, src.data(), 1024));
    EXPECT_TRUE(guest_equals(heap() + 3 * P, src.data() + 5 * 1024, 1024));
    EXPECT_EQ(stats().touch, 0);
    // The touch fills the whole page from the source.
    EXPECT_TRUE(guest_equals(heap() + 2 * P, src.data() + 1024, P));
    s = stats();
    EXPECT_EQ(s.now, 0);
    EXPECT_EQ(s.touch, 1);
    EXPECT_EQ(mem_trapped(heap() + 2 * P), 0);
    EXPECT_EQ(page_state(heap() + 2 * P), PLAT_PROT_RW);
    EXPECT_EQ(byte(heap() + P + 3 * 1024 - 1), 0);  // before the range: untouched
  });
  EXPECT_EQ(count_of(out, "mem: read traps on: GPU writes reach guest memory when the game touches them"), 1u) << out;
}

TEST(ReadTraps, ARangeWithoutAWholePageIsWrittenAtOnce) {
  in_child([] {
    heap_ready();
    u64 a = heap() + P + 1024;  // 6 KiB from 1 KiB into a page ends inside the next one
    auto src = gpu_bytes(6 * 1024, 2);
    ASSERT_EQ(mem_trap(a, src.size(), src.data()), 1);
    EXPECT_EQ(stats().trapped, 0);
    EXPECT_EQ(mem_trap_records(), 0);
    EXPECT_TRUE(guest_equals(a, src.data(), src.size()));
  });
}

TEST(ReadTraps, AWriteFillsTheWholePageBeforeItLands) {
  in_child([] {
    heap_ready();
    auto src = gpu_bytes(P, 3);
    ASSERT_EQ(mem_trap(heap(), P, src.data()), 1);
    byte(heap() + 10) = 0xEE;
    EXPECT_EQ(byte(heap() + 10), 0xEE);
    EXPECT_TRUE(guest_equals(heap() + 11, src.data() + 11, P - 11));
    EXPECT_EQ(stats().touch, 1);
  });
}

// Threads that touch the same trapped pages at once all see the GPU's bytes; each page is filled
// once, by whichever thread came first.
TEST(ReadTraps, ConcurrentTouchesFillEachPageOnce) {
  in_child([] {
    heap_ready();
    constexpr u64 kPages = 64;
    auto src = gpu_bytes(kPages * P, 9);
    ASSERT_EQ(mem_trap(heap(), kPages * P, src.data()), 1);
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        for (u64 i = 0; i < kPages; ++i) {
          u64 page = (i * 7 + (u64)t * 13) % kPages;  // different orders, overlapping pages
          u64 off = page * P + (u64)t * 100;
          if (byte(heap() + off) != src[off]) wrong.fetch_add(1);
        }
      });
    }
    for (auto &th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    Stats s = stats();
    EXPECT_EQ(s.now, 0);
    EXPECT_EQ(s.touch, (i64)kPages);
  });
}

TEST(ReadTraps, TheSameRangeAndSourceTwiceAddsNoRecord) {
  in_child([] {
    heap_ready();
    auto src = gpu_bytes(2 * P, 4);
    ASSERT_EQ(mem_trap(heap(), 2 * P, src.data()), 1);
    ASSERT_EQ(mem_trap(heap(), 2 * P, src.data()), 1);
    EXPECT_EQ(mem_trap_records(), 1);
    EXPECT_EQ(stats().now, 2);
    mem_untrap(heap(), 2 * P);
    EXPECT_EQ(mem_trap_records(), 0);
    Stats s = stats();
    EXPECT_EQ(s.now, 0);
    EXPECT_EQ(s.other, 2);
    EXPECT_TRUE(guest_equals(heap(), src.data(), 2 * P));
  });
}

// The newest source of a page wins, also after the full record array was compacted.
TEST(ReadTraps, TheNewestSourceWinsAfterCompaction) {
  in_child([] {
    heap_ready();
    std::vector<std::vector<u8>> dead;
    for (int i = 0; i < 62; ++i) {  // 62 records whose pages are filled again
      dead.push_back(gpu_bytes(P, (u8)i));
      ASSERT_EQ(mem_trap(heap() + (10 + i) * P, P, dead.back().data()), 1);
      ASSERT_EQ(byte(heap() + (10 + i) * P), dead.back()[0]);
    }
    auto older = gpu_bytes(P, 100), newer = gpu_bytes(P, 200), other = gpu_bytes(P, 300 & 0xff);
    ASSERT_EQ(mem_trap(heap(), P, older.data()), 1);
    ASSERT_EQ(mem_trap(heap(), P, newer.data()), 1);
    ASSERT_EQ(mem_trap_records(), 64);
    ASSERT_EQ(mem_trap(heap() + P, P, other.data()), 1);  // full: compacts first
    EXPECT_EQ(mem_trap_records(), 3);
    EXPECT_TRUE(guest_equals(heap(), newer.data(), P));
    EXPECT_TRUE(guest_equals(heap() + P, other.data(), P));
  });
}

// Every way in which something other than a guest access needs the page fills it first.
struct OtherFill {
  const char *name;
  void (*act)(u64 page);
};
const OtherFill kOtherFills[] = {
    {"commit", [](u64 p) { commit(p, P, "test"); }},
    {"protect", [](u64 p) { protect(p, P, PLAT_PROT_READ, "test"); }},
    {"kernel_reads", [](u64 p) {
       mem_commit_range(p, P);
       int fd[2];
       ASSERT_EQ(pipe(fd), 0);
       EXPECT_EQ(write(fd[1], reinterpret_cast<const void *>(p), 64), 64) << strerror(errno);
       close(fd[0]);
       close(fd[1]);
     }},
    {"kernel_writes", [](u64 p) {
       mem_thaw(p + 64, 16);
       int fd[2];
       ASSERT_EQ(pipe(fd), 0);
       u8 zeros[16] = {};
       ASSERT_EQ(write(fd[1], zeros, 16), 16);
       EXPECT_EQ(read(fd[0], reinterpret_cast<void *>(p + 64), 16), 16) << strerror(errno);
       close(fd[0]);
       close(fd[1]);
     }},
};
class ReadTrapOtherFill : public ::testing::TestWithParam<OtherFill> {};

TEST_P(ReadTrapOtherFill, FillsThePageFirst) {
  in_child([] {
    heap_ready();
    auto src = gpu_bytes(P, 5);
    ASSERT_EQ(mem_trap(heap() + 4 * P, P, src.data()), 1);
    GetParam().act(heap() + 4 * P);
    EXPECT_EQ(mem_trapped(heap() + 4 * P), 0);
    Stats s = stats();
    EXPECT_EQ(s.now, 0);
    EXPECT_EQ(s.other, 1);
    EXPECT_TRUE(guest_equals(heap() + 4 * P, src.data(), 64));
  });
}
INSTANTIATE_TEST_SUITE_P(Ways, ReadTrapOtherFill, ::testing::ValuesIn(kOtherFills),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ReadTraps, RefusedRanges) {
  in_child([] {
    heap_ready();
    u8 b[16] = {};
    EXPECT_EQ(mem_trap(heap(), 0, b), 0);
    EXPECT_EQ(mem_trap(MEM_KERNEL_BASE, 16, b), 0);
    EXPECT_EQ(mem_trap(mem_layout()->alias.base - 8, 16, b), 0);  // runs out of the block
  });
}

// Pages the hook saw, noted without allocating: the hook runs inside the fault handler.
u64 g_hook_pages[8];
int g_nhooked;
void note_page(u64 page) {
  if (g_nhooked < 8) g_hook_pages[g_nhooked++] = page;
}
std::vector<u64> hooked() { return std::vector<u64>(g_hook_pages, g_hook_pages + g_nhooked); }

TEST(BaseTraps, FirstWritesReachTheHookAndEarlierMarksAreLeftAlone) {
  in_child([] {
    heap_ready();
    mem_base_hook(note_page);
    u64 lo = heap() + 8 * P;
    auto src = gpu_bytes(P, 6);
    ASSERT_EQ(mem_trap(lo + 2 * P, P, src.data()), 1);  // page 2 is read-trapped
    u64 bits[2] = {~0ull, ~0ull};
    ASSERT_EQ(mem_base_trap(lo, lo + 4 * P, bits), 1);
    EXPECT_EQ(bits[0], 0b1011u);
    EXPECT_EQ(bits[1], ~0ull);  // one word for four pages
    EXPECT_EQ(mem_base_pages(), 3);
    EXPECT_EQ(page_state(lo), PLAT_PROT_READ);
    EXPECT_EQ(byte(lo + 5), 0);  // a read changes nothing
    EXPECT_EQ(g_nhooked, 0);
    byte(lo + P + 5) = 9;
    EXPECT_EQ(byte(lo + P + 5), 9);
    EXPECT_EQ(hooked(), std::vector<u64>{lo + P});
    EXPECT_EQ(mem_base_pages(), 2);
    EXPECT_EQ(page_state(lo + P), PLAT_PROT_RW);
    EXPECT_EQ(mem_trapped(lo + 2 * P), 1);
    mem_base_release(lo, lo + 4 * P);
    EXPECT_EQ(mem_base_pages(), 0);
    EXPECT_EQ(page_state(lo), PLAT_PROT_RW);
    EXPECT_EQ(page_state(lo + 3 * P), PLAT_PROT_RW);
    EXPECT_EQ(g_nhooked, 1);  // release does not call the hook
    EXPECT_EQ(mem_trapped(lo + 2 * P), 1);
  });
}

TEST(BaseTraps, ReadTrappingAPageGivesItBackAsWritten) {
  in_child([] {
    heap_ready();
    mem_base_hook(note_page);
    u64 bits[1];
    ASSERT_EQ(mem_base_trap(heap(), heap() + 2 * P, bits), 1);
    ASSERT_EQ(bits[0], 0b11u);
    auto src = gpu_bytes(P, 7);
    ASSERT_EQ(mem_trap(heap() + P, P, src.data()), 1);
    EXPECT_EQ(hooked(), std::vector<u64>{heap() + P});
    EXPECT_EQ(mem_base_pages(), 1);
    EXPECT_EQ(mem_trapped(heap() + P), 1);
  });
}

TEST(BaseTraps, RefusedRanges) {
  in_child([] {
    heap_ready();
    u64 bits[1] = {7};
    EXPECT_EQ(mem_base_trap(heap(), heap() + P - 1, bits), 0);
    EXPECT_EQ(bits[0], 7u);  // smaller than a page: not even cleared
    EXPECT_EQ(mem_base_trap(MEM_KERNEL_BASE, MEM_KERNEL_BASE + P, bits), 0);
    EXPECT_EQ(bits[0], 0u);
  });
}

// A host that cannot write past a page's protection: everything returns at its first test.
TEST(TrapsUnavailable, EveryOperationReturnsAtOnceAndOneLineSaysSo) {
  std::string out = in_child([] {
    pvm_poke_refuse(1);
    ASSERT_EQ(mem_set_heap_size(2 * MiB, nullptr), 0u);
    mem_commit_range(heap(), 2 * MiB);
    EXPECT_EQ(mem_trap_init(), 0);
    EXPECT_EQ(mem_trap_init(), 0);
    auto src = gpu_bytes(4 * P, 8);
    EXPECT_EQ(mem_trap(heap(), 4 * P, src.data()), 0);
    EXPECT_EQ(byte(heap() + 100), 0);  // the caller copies
    EXPECT_EQ(page_state(heap()), PLAT_PROT_RW);
    u64 bits[1] = {~0ull};
    EXPECT_EQ(mem_base_trap(heap(), heap() + 4 * P, bits), 0);
    EXPECT_EQ(bits[0], 0u);
    EXPECT_EQ(page_state(heap()), PLAT_PROT_RW);
    for (u64 a : {heap(), heap() + P, heap() + 3 * P}) EXPECT_EQ(mem_trapped(a), 0);
    mem_untrap(heap(), 4 * P);
    mem_base_release(heap(), heap() + 4 * P);
    EXPECT_EQ(mem_base_pages(), 0);
    Stats s = stats();
    EXPECT_EQ(s.now + s.trapped + s.touch + s.other, 0);
    EXPECT_EQ(mem_trap_records(), 0);
  });
  EXPECT_EQ(count_of(out, "mem: read traps unavailable: GPU writes are copied back at the fence"), 1u) << out;
  EXPECT_EQ(count_of(out, "read traps on"), 0u) << out;
}

}  // namespace
