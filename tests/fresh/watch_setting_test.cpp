// KZV_WATCH_BACKEND: guest memory reserved after it is read tracks writes with the back end it
// names; a value that names none, or a back end this kernel lacks, ends the start.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/memory/memory.h"
#include "core/memory/memory_int.h"
#include "tests/support/child.h"

namespace {

constexpr u64 kModsLo = 0x7000000000ull;

struct Choice {
  const char *name;
  const char *value;
  int backend;
};

void PrintTo(const Choice &c, std::ostream *os) { *os << c.value; }

class WatchSetting : public ::testing::TestWithParam<Choice> {};

// The reserved guest memory tracks a write with the chosen back end.
TEST_P(WatchSetting, ChoosesTheBackEnd) {
  const Choice &c = GetParam();
  if (const char *why = plat_mem_watch_unavailable(c.backend)) GTEST_SKIP() << why;
  ChildResult r = run_in_child([&] {
    setenv("KZV_WATCH_BACKEND", c.value, 1);
    mem_reserve_layout(kModsLo, kModsLo + 0x10000);
    mem_set_heap_size(2u << 20, nullptr);
    const u64 a = mem_layout()->heap.base + 8192;
    u64 pages[4];
    mem_written_pages(a, 4096, pages, 4);
    *reinterpret_cast<volatile u64 *>(a) = 1;
    printf("backend %d written %lld\n", plat_mem_watch_backend(), (long long)mem_written_peek(a, 4096, pages, 4));
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("backend " + std::to_string(c.backend) + " written 1\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(std::string("mem: write watch by the ") + c.value + " back end (KZV_WATCH_BACKEND)"),
            std::string::npos)
      << r.output;
}

INSTANTIATE_TEST_SUITE_P(Backends, WatchSetting,
                         ::testing::Values(Choice{"Trap", "trap", PLAT_WATCH_TRAP},
                                           Choice{"Kernel", "kernel", PLAT_WATCH_KERNEL}),
                         [](const ::testing::TestParamInfo<Choice> &i) { return std::string(i.param.name); });

TEST(WatchSetting, AnUnknownValueEnds) {
  ChildResult r = run_in_child([] {
    setenv("KZV_WATCH_BACKEND", "uffd", 1);
    mem_reserve_layout(kModsLo, kModsLo + 0x10000);
  });
  EXPECT_EQ(r.exit_code, 70);
  EXPECT_NE(r.output.find("FATAL: memory: KZV_WATCH_BACKEND must be trap or kernel, not 'uffd'"), std::string::npos)
      << r.output;
}

TEST(WatchSetting, AnUnavailableBackEndEnds) {
  if (!plat_mem_watch_unavailable(PLAT_WATCH_KERNEL)) GTEST_SKIP() << "this kernel tracks writes itself";
  ChildResult r = run_in_child([] {
    setenv("KZV_WATCH_BACKEND", "kernel", 1);
    mem_reserve_layout(kModsLo, kModsLo + 0x10000);
  });
  EXPECT_EQ(r.exit_code, 70);
  EXPECT_NE(r.output.find("FATAL: memory: KZV_WATCH_BACKEND=kernel is unavailable: "), std::string::npos) << r.output;
}

}  // namespace
