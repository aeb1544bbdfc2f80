// A game thread keeps writing guest bytes that the GPU left alone while the completion thread
// merges the GPU's bytes back into the same pages: neither loses a byte. Run under the thread
// sanitizer this also shows that the merge touches no byte it does not own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "core/memory/memory.h"
#include "core/memory/memory_int.h"
#include "gfx/vk/mem/shadow/vk_merge.h"
#include "platform/plat_vm.h"
#include "tests/support/child.h"

namespace {

constexpr u64 kPage = 4096, kPages = 64, kLen = kPages * kPage, kBlock = 64;

struct Case {
  const char *name;
  int watch, runs;
};
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }
const Case kCases[] = {{"TrapRuns", PLAT_WATCH_TRAP, 1},
                       {"TrapBytes", PLAT_WATCH_TRAP, 0},
                       {"KernelRuns", PLAT_WATCH_KERNEL, 1},
                       {"KernelBytes", PLAT_WATCH_KERNEL, 0}};

class MergeRace : public ::testing::TestWithParam<Case> {};

// Even 64-byte blocks are the GPU's, odd ones the CPU's.
bool gpu_block(u64 i) { return (i / kBlock) % 2 == 0; }

TEST_P(MergeRace, CpuBytesBesideTheGpusSurvive) {
  const Case c = GetParam();
  if (const char *why = plat_mem_watch_unavailable(c.watch)) GTEST_SKIP() << why;
  ChildResult r = run_in_child([c] {
    if (!plat_mem_watch_force(c.watch)) _exit(3);
    mem_reserve_layout(0x7000000000ull, 0x7001000000ull);
    const u64 heap = mem_layout()->heap.base;
    EXPECT_EQ(mem_set_heap_size(2ull << 20, nullptr), 0u);
    mem_commit_range(heap, 2ull << 20);
    const u64 a = heap + kPage;
    volatile u8 *g = reinterpret_cast<volatile u8 *>(a);
    std::vector<u8> base(kLen), shadow(kLen);
    for (int round = 1; round <= 12 && !::testing::Test::HasFailure(); round++) {
      memcpy(base.data(), reinterpret_cast<const void *>(a), kLen);
      shadow = base;
      for (u64 i = 0; i < kLen; i++)
        if (gpu_block(i)) shadow[i] = (u8)(0xE0 + round);
      u64 pages[kPages];
      (void)mem_written_pages(a, kLen, pages, kPages);  // pages start clean: the writer faults
      std::atomic<int> go{0};
      std::thread writer([&] {
        while (!go.load()) {
        }
        for (int pass = 0; pass < 4; pass++)
          for (u64 i = 0; i < kLen; i++)
            if (!gpu_block(i)) g[i] = (u8)round;
      });
      u64 gpu = 0;
      go.store(1);
      const u64 copied = vk_merge_back_probe(c.runs, 0, a, kLen, shadow.data(), base.data(), &gpu);
      writer.join();
      EXPECT_EQ(copied, kLen / 2);
      EXPECT_EQ(gpu, kLen / 2);
      for (u64 i = 0; i < kLen; i++) {
        const u8 want = gpu_block(i) ? (u8)(0xE0 + round) : (u8)round;
        if (g[i] != want) {
          ADD_FAILURE() << "round " << round << ": byte " << i << " is " << (int)g[i] << ", not " << (int)want;
          break;
        }
      }
    }
    fflush(stdout);
    fflush(stderr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

INSTANTIATE_TEST_SUITE_P(Both, MergeRace, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
