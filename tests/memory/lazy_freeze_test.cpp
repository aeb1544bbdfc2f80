#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "tests/memory/mem_world.h"

namespace {

constexpr u64 MiB = 1ull << 20;

u64 heap() { return mem_layout()->heap.base; }
u64 alias() { return mem_layout()->alias.base; }
volatile u64 &word(u64 a) { return *reinterpret_cast<volatile u64 *>(a); }

// A system call through a pipe on guest memory, which the kernel touches without faulting:
// read() into it (the kernel writes) or write() from it (the kernel reads). 0 or the errno.
int pipe_io(u64 a, size_t n, bool into) {
  int p[2];
  if (pipe(p) != 0) return -1;
  char buf[64] = "data";
  ssize_t done = into ? (void)!write(p[1], buf, n), read(p[0], reinterpret_cast<void *>(a), n)
                      : write(p[1], reinterpret_cast<const void *>(a), n);
  int err = errno;
  close(p[0]);
  close(p[1]);
  return done == (ssize_t)n ? 0 : err;
}
int read_into(u64 a, size_t n) { return pipe_io(a, n, true); }
int write_from(u64 a, size_t n) { return pipe_io(a, n, false); }

TEST(LazyCommit, FirstTouchCommitsTheTwoMiBAroundIt) {
  in_child([] {
    ASSERT_EQ(mem_set_heap_size(4 * MiB, nullptr), 0u);
    EXPECT_EQ(page_state(heap()), PLAT_MEM_RESERVED);
    word(heap() + 3 * MiB) = 5;  // faults once, in the second 2 MiB region
    EXPECT_EQ(word(heap() + 3 * MiB), 5u);
    EXPECT_EQ(page_state(heap() + 2 * MiB), PLAT_PROT_RW);
    EXPECT_EQ(page_state(heap() + 4 * MiB - 4096), PLAT_PROT_RW);
    EXPECT_EQ(page_state(heap()), PLAT_MEM_RESERVED);
    EXPECT_EQ(word(heap() + 8), 0u);  // a read commits as well
    EXPECT_EQ(page_state(heap()), PLAT_PROT_RW);
  });
}

TEST(LazyCommit, MappedAliasPagesCommitOnTouchAndOthersStayReserved) {
  in_child([] {
    ASSERT_EQ(mem_map_physical(alias() + 8192, 4096), 0u);
    word(alias() + 8192 + 16) = 1;
    EXPECT_EQ(page_state(alias() + 8192), PLAT_PROT_RW);
    EXPECT_EQ(page_state(alias() + 4096), PLAT_MEM_RESERVED);
    EXPECT_EQ(page_state(alias() + 12288), PLAT_MEM_RESERVED);
  });
}

struct Touch {
  const char *name;
  u64 (*addr)();
};

class LazyCommitRefuses : public ::testing::TestWithParam<Touch> {};

// Memory the game does not own is not committed by a touch: the fault goes on to the crash.
TEST_P(LazyCommitRefuses, TheTouchFaults) {
  mem_world();
  ChildResult r = run_in_child([] {
    mem_set_heap_size(2 * MiB, nullptr);
    mem_map_physical(alias(), 4096);
    word(GetParam().addr()) = 1;
  });
  EXPECT_EQ(r.signal, SIGSEGV) << r.exit_code << r.output;
}

INSTANTIATE_TEST_SUITE_P(Places, LazyCommitRefuses,
                         ::testing::Values(Touch{"HeapBeyondItsSize", [] { return heap() + 2 * MiB; }},
                                           Touch{"UnmappedAliasPage", [] { return alias() + 4096; }},
                                           Touch{"StackRegion", [] { return mem_layout()->stack.base; }}),
                         [](const ::testing::TestParamInfo<Touch> &i) { return std::string(i.param.name); });

// The kernel does not fault on our behalf: a system call on a page that lazy commit has not
// committed yet fails with EFAULT, and so does one that writes into a frozen or write-tracked
// page. Host code commits first when the kernel reads, and thaws when it writes.
TEST(LazyCommit, SystemCallsNeedTheRangePreparedFirst) {
  in_child([] {
    ASSERT_EQ(mem_set_heap_size(2 * MiB, nullptr), 0u);
    u64 a = heap() + 64 * 1024;
    EXPECT_EQ(write_from(a, 16), EFAULT);
    EXPECT_EQ(read_into(a, 16), EFAULT);
    mem_commit_range(a, 16);
    EXPECT_EQ(page_state(a), PLAT_PROT_RW);
    EXPECT_EQ(page_state(a + 4096), PLAT_MEM_RESERVED);  // only the range asked for
    EXPECT_EQ(write_from(a, 16), 0);
    u64 b = heap() + 128 * 1024;
    mem_thaw(b, 16);
    EXPECT_EQ(read_into(b, 16), 0);
    EXPECT_EQ(word(b), *reinterpret_cast<const u64 *>("data\0\0\0\0"));
  });
}

TEST(Freeze, AWriteThawsAFrozenRegion) {
  in_child([] {
    ASSERT_EQ(mem_set_heap_size(4 * MiB, nullptr), 0u);
    word(heap()) = 1;
    u64 frozen, freezes, fault, other;
    mem_freeze_stats(&frozen, &freezes, &fault, &other);
    EXPECT_EQ(mem_freeze(heap()), 1);
    EXPECT_EQ(mem_freeze(heap()), 1);  // already frozen
    EXPECT_EQ(mem_frozen(heap() + 12345), 1);
    EXPECT_EQ(mem_frozen(heap() + 2 * MiB), 0);
    EXPECT_EQ(word(heap()), 1u);  // reads do not thaw
    EXPECT_EQ(mem_frozen(heap()), 1);
    word(heap() + 8) = 2;
    EXPECT_EQ(mem_frozen(heap()), 0);
    EXPECT_EQ(word(heap() + 8), 2u);
    mem_freeze_stats(&frozen, &freezes, &fault, &other);
    EXPECT_EQ(frozen, 0u);
    EXPECT_EQ(freezes, 1u);
    EXPECT_EQ(fault, 1u);
    EXPECT_EQ(other, 0u);
    mem_freeze_stats(&frozen, &freezes, &fault, &other);  // read and reset
    EXPECT_EQ(freezes + fault + other, 0u);
  });
}

TEST(Freeze, HostWritesThawAndHoldOffRefreezing) {
  in_child([] {
    ASSERT_EQ(mem_set_heap_size(2 * MiB, nullptr), 0u);
    u64 a = heap() + 4096;
    word(a) = 1;
    ASSERT_EQ(mem_freeze(heap()), 1);
    EXPECT_EQ(read_into(a, 16), EFAULT);  // frozen pages are read-only to the kernel too
    mem_thaw(a, 16);
    EXPECT_EQ(mem_frozen(a), 0);
    EXPECT_EQ(read_into(a, 16), 0);
    EXPECT_EQ(mem_freeze(heap()), 0);  // thawed for a host write just now
    u64 frozen, freezes, fault, other;
    mem_freeze_stats(&frozen, &freezes, &fault, &other);
    EXPECT_EQ(other, 1u);
    plat_mutex_lock(&M.frz_lock);
    u32 t = M.thaw_ms[heap() >> 21];
    plat_mutex_unlock(&M.frz_lock);
    EXPECT_EQ(freeze_at(heap(), t + 4999), 0);
    EXPECT_EQ(freeze_at(heap(), t + 5000), 1);
  });
}

TEST(Freeze, ProtectionChangesThawFirst) {
  in_child([] {
    ASSERT_EQ(mem_set_heap_size(2 * MiB, nullptr), 0u);
    word(heap()) = 1;
    ASSERT_EQ(mem_freeze(heap()), 1);
    commit(heap() + MiB, 4096, "test");
    EXPECT_EQ(mem_frozen(heap()), 0);
    u64 frozen, freezes, fault, other;
    mem_freeze_stats(&frozen, &freezes, &fault, &other);
    EXPECT_EQ(other, 1u);
  });
}

TEST(Freeze, RefusedRegions) {
  in_child([] {
    ASSERT_EQ(mem_set_heap_size(6 * MiB, nullptr), 0u);
    EXPECT_EQ(mem_freeze(heap() + 4096), 0);               // not 2 MiB aligned
    EXPECT_EQ(mem_freeze(0x7010000000ull), 0);             // neither region
    EXPECT_EQ(mem_freeze(heap()), 0);                       // nothing committed
    word(heap()) = 1;
    protect(heap() + 8192, 4096, PLAT_PROT_READ, "test");  // one read-only page
    EXPECT_EQ(mem_freeze(heap()), 0);
    // Sixteen separate committed runs freeze; seventeen do not.
    for (int i = 0; i < 16; ++i) commit(heap() + 2 * MiB + i * 8192ull, 4096, "test");
    EXPECT_EQ(mem_freeze(heap() + 2 * MiB), 1);
    for (int i = 0; i < 17; ++i) commit(heap() + 4 * MiB + i * 8192ull, 4096, "test");
    EXPECT_EQ(mem_freeze(heap() + 4 * MiB), 0);
  });
}

TEST(RuntimeBlocks, HandedOutDownwardFromTheTopOfTheHeapRegion) {
  std::string out = in_child([] {
    const RtGuestLayout &L = *mem_layout();
    u64 top = L.heap.base + L.heap.size;
    EXPECT_EQ(mem_runtime_alloc(1, "first"), top - 2 * MiB);
    EXPECT_EQ(page_state(top - 2 * MiB), PLAT_PROT_RW);
    EXPECT_EQ(mem_runtime_alloc(3 * MiB, "second"), top - 6 * MiB);
    EXPECT_EQ(mem_runtime_alloc(L.heap.size - L.pool, "too big"), 0u);
  });
  EXPECT_NE(out.find("mem: first: 0x200000 bytes of the runtime's own at 0x42fe00000, above the game's heap"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("mem: no room above the game's heap for too big (0x9b000000 bytes)"), std::string::npos)
      << out;
}

}  // namespace
