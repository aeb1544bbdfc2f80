// The early-read watch of guest memory as the kernel sets it up: a touch by a host thread is the
// runtime's own, a touch by a guest thread is the game's, and the game's touches carry the guest
// return addresses of the touching thread.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "core/memory/mem_early.h"
#include "core/memory/memory.h"
#include "tests/kernel/kernel_world.h"

namespace {

constexpr u64 P = 4096;

volatile u8 &byte(u64 a) { return *reinterpret_cast<volatile u8 *>(a); }

u64 done_fence() { return 1; }
void wait_fence(u64, u64) { ADD_FAILURE() << "a dry run waits for nothing"; }
u64 queued_fence() { return 1; }

TEST(EarlyTouch, HostThreadsTouchesAreTheRuntimesAndGuestTouchesCarryTheirCallers) {
  ChildResult r = guest_run(
      [](Cpu *c) {
        u64 heap = 0;
        ASSERT_EQ(mem_set_heap_size(2ull << 20, &heap), 0u);
        for (u64 i = 0; i < 2 * P; ++i) byte(heap + i) = (u8)i;
        ASSERT_EQ(mem_early_on(), 1);
        mem_early_set_done(done_fence, wait_fence, queued_fence);
        mem_early_gpu_wrote(heap, 2 * P, 5);
        mem_early_watch(heap, 2 * P, 5, EARLY_STORAGE);
        // The runtime's touch: counted apart, and no wait is even considered.
        u8 seen = 0;
        std::thread([&] { seen = byte(heap + 3); }).join();
        EXPECT_EQ(seen, 3);
        // The game's touch, with a call chain of one frame record.
        u64 *record = guest_alloc<u64>(2 * sizeof(u64));
        record[0] = 0;  // the chain ends here
        record[1] = 0x6000000080ull;
        c->x[29] = (u64)(uintptr_t)record;
        c->x[30] = 0x6000000040ull;
        EXPECT_EQ(byte(heap + P + 5), 5);
        mem_early_log(1);
        mem_early_log(600);
      },
      {"KZV_EARLY_READ=2", "KZV_EARLY_READ_DRY=1"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("; storage buffer 1 early reads 0 early writes 0 late 1 runtime;"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("mem: early-read watch: the runtime's touches by exe+"), std::string::npos) << r.output;
  // Only the game's read would have waited; the dry run notes it with its callers.
  const size_t at = r.output.find("mem: early wait skipped at frame 0: ");
  ASSERT_NE(at, std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("mem: early wait skipped", at + 1), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("guest 0x6000000040 < 0x6000000080 < - < -; bytes 00010203 04050607 08090a0b 0c0d0e0f", at),
            std::string::npos)
      << r.output;
}

}  // namespace
