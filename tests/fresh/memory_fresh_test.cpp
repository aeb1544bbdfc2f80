// Start-up of guest memory in processes that have reserved nothing yet.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdlib>

#include "core/memory/memory.h"
#include "core/memory/memory_int.h"
#include "tests/support/child.h"

namespace {

constexpr u64 kModsLo = 0x7000000000ull;

// A copy of this test program started again by the memory layer reports what it was given and
// stops before any test runs.
struct ReexecProbe {
  // The constructor of the global object runs before main, so a restarted copy reports and leaves
  // before the test framework starts. _exit does not flush stdio, hence the fflush. Without the
  // variable it does nothing, and normal runs go on.
  ReexecProbe() {
    if (getenv("KZV_TEST_REEXEC_PROBE")) {
      printf("started again with KZV_REEXEC=%s\n", getenv("KZV_REEXEC"));
      fflush(stdout);
      _exit(0);
    }
  }
} reexec_probe;

void take(u64 a) {
  // One inaccessible page is enough to spoil any larger region that contains it.
  // MAP_FIXED_NOREPLACE fails on an occupied address instead of replacing the mapping. A kernel
  // that does not know the flag may choose another place, so the result is compared with the
  // address asked for.
  void *p = mmap(reinterpret_cast<void *>(a), 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (p != reinterpret_cast<void *>(a)) abort();
}

struct Start {
  const char *name;
  const char *reexec;   // KZV_REEXEC before the start
  u64 taken;            // an address occupied first (0: none)
  u64 mods_lo, mods_end;
  int exit_code;
  const char *output;
};

class MemoryStart : public ::testing::TestWithParam<Start> {};

// mem_reserve_layout can go three ways here: it returns and "reserved" is printed, it starts the
// program again and the probe prints, or it ends the process with code 70.
TEST_P(MemoryStart, EndsAsExpected) {
  const Start &s = GetParam();
  ChildResult r = run_in_child([&] {
    setenv("KZV_REEXEC", s.reexec, 1);
    // The restarted program inherits this variable, which makes it report and stop instead of
    // running the tests again.
    setenv("KZV_TEST_REEXEC_PROBE", "1", 1);
    if (s.taken) take(s.taken);
    mem_reserve_layout(s.mods_lo, s.mods_end);
    printf("reserved\n");
  });
  EXPECT_EQ(r.exit_code, s.exit_code) << r.output;
  EXPECT_NE(r.output.find(s.output), std::string::npos) << r.output;
}

// KZV_REEXEC carries the number of attempts so far. From 19 one more start is allowed, and it is
// given 20; at 20 the same obstacle is fatal. Cases meant to end on a taken region therefore begin
// at 20. Modules that reach into the kernel region end at once even from 0, since another start
// could not help.
INSTANTIATE_TEST_SUITE_P(
    Cases, MemoryStart,
    ::testing::Values(
        Start{"NineteenAttemptsStartsAgain", "19", 0x7010000000ull, kModsLo, kModsLo + 0x10000, 0,
              "mem: the kernel region is taken; starting again (attempt 20)\nstarted again with KZV_REEXEC=20\n"},
        Start{"TwentyAttemptsEnd", "20", 0x7010000000ull, kModsLo, kModsLo + 0x10000, 70,
              "FATAL: memory: the kernel region is not free after 20 attempts"},
        Start{"ModuleWindowTaken", "20", kModsLo + 0x8000, kModsLo, kModsLo + 0x10000, 70,
              "FATAL: memory: the module window is not free after 20 attempts"},
        Start{"HostFunctionWindowTaken", "20", 0x7020000000ull, kModsLo, kModsLo + 0x10000, 70,
              "FATAL: memory: the host-function window is not free after 20 attempts"},
        // Modules below 18 GiB leave no room for the block under them: no block is tried.
        Start{"ModulesTooLow", "20", 0, 0x400000000ull, 0x400010000ull, 70,
              "FATAL: memory: a 14 GiB stack and heap block below the game's modules is not free after 20 "
              "attempts"},
        // With the block at 4 GiB taken the next place is tried.
        Start{"BlockMovesUp", "0", 0x100000000ull, kModsLo, kModsLo + 0x10000, 0, "reserved"},
        Start{"AliasTaken", "20", 0x500000000ull, 0x15F0000000ull, 0x15F0010000ull, 70,
              "FATAL: memory: a 64 GiB alias region below 2^39 is not free after 20 attempts"},
        Start{"ModulesReachTheKernelRegion", "0", 0, kModsLo, 0x7010010000ull, 70,
              "FATAL: memory: modules end at 0x7010010000, inside the kernel region"}),
    [](const ::testing::TestParamInfo<Start> &i) { return std::string(i.param.name); });

TEST(MemoryStart, TakenBlockPlaceMovesTheLayoutUp) {
  ChildResult r = run_in_child([] {
    // With 4 GiB occupied, the block is expected 1 GiB higher, at 5 GiB. Its 14 GiB then reach 19
    // GiB, and the alias region follows at 20 GiB, which is 0x500000000.
    take(0x100000000ull);
    mem_reserve_layout(kModsLo, kModsLo + 0x10000);
    const RtGuestLayout &L = *mem_layout();
    printf("aslr %#llx alias %#llx\n", (unsigned long long)L.aslr.base, (unsigned long long)L.alias.base);
  });
  EXPECT_NE(r.output.find("aslr 0x140000000 alias 0x500000000"), std::string::npos) << r.output;
}

TEST(MemoryStart, SettingsChooseThePoolAndLazyCommit) {
  ChildResult r = run_in_child([] {
    setenv("KZV_APP_POOL", "0x100000000", 1);
    // Lazy commit is switched off so that the heap's first page is already committed when its
    // state is read, though nothing has touched it.
    setenv("KZV_LAZY_COMMIT", "0", 1);
    mem_reserve_layout(kModsLo, kModsLo + 0x10000);
    mem_set_heap_size(2 << 20, nullptr);
    u64 end;
    printf("pool %#llx heap %d\n", (unsigned long long)mem_layout()->pool,
           plat_mem_state(mem_layout()->heap.base, ~0ull, &end));
  });
  EXPECT_NE(r.output.find("pool 0x100000000 heap 2"), std::string::npos) << r.output;  // committed at once
}

// A pool size of 0 is refused while the layout is being reserved, with exit code 70, and is not
// replaced by a default.
TEST(MemoryStart, AnEmptyPoolEnds) {
  ChildResult r = run_in_child([] {
    setenv("KZV_APP_POOL", "0", 1);
    mem_reserve_layout(kModsLo, kModsLo + 0x10000);
  });
  EXPECT_EQ(r.exit_code, 70);
  EXPECT_NE(r.output.find("FATAL: memory: KZV_APP_POOL is 0"), std::string::npos) << r.output;
}

TEST(MemoryStart, KernelRegionBeforeTheLayoutEnds) {
  // Nothing has been reserved in this child, so the allocation has no region to take from and must
  // end with a message instead of returning an address.
  ChildResult r = run_in_child([] { mem_kernel_alloc(64, 0); });
  EXPECT_EQ(r.exit_code, 70);
  EXPECT_NE(r.output.find("FATAL: mem_kernel_alloc before mem_init"), std::string::npos) << r.output;
}

}  // namespace
