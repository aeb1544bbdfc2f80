// How much of each heap the allocator may use, from the settings, the GPU's kind and the budget.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gfx/vk/device/vk_device_int.h"
#include "tests/support/child.h"

namespace {

// Checks how vk_heap_limits turns a memory setting, a default cap or a budget into a limit for
// each heap. A table row holds the settings, the GPU as the call sees it, and the return value,
// limits and log lines wanted. The test body makes the call in a child process, compares the
// numbers there and hands the verdict back as the exit code, while the parent searches the child's
// output for the log lines. Settings made for one row therefore do not reach the next.
constexpr u64 MiB = 1ull << 20;
// VK_WHOLE_SIZE has all 64 bits set, so it cannot be confused with a real limit in bytes.
constexpr u64 kNone = VK_WHOLE_SIZE;

// Rows are filled by position: has_budget, ram_mib and carveout_mib are neighbouring numbers, so
// swapping two of them still compiles and quietly changes what a row tests.
struct HeapCase {
  const char *name;
  std::vector<std::string> env;  // NAME=value set before the call
  VkPhysicalDeviceType type;
  int has_budget;
  u64 ram_mib, carveout_mib;
  std::vector<VkHeapView> heaps;
  // The wanted return value. It can be 0 although a "limited to" line is logged, as when the
  // budget exceeds the heap's size.
  int limited;
  // Indexed together with heaps, so both need the same number of entries.
  std::vector<u64> limits;  // bytes, kNone for none
  // Pieces of text that must occur in the output, in no checked order. An empty list is stricter:
  // then no "vk: heap" line may appear at all.
  std::vector<std::string> lines;
};

// The fields are size, device-local flag and budget. A value set for a discrete GPU is shared by
// heap 0 alone: if the 256 MiB window counted too, heap 0 would get 4096 * 8192 / 8448 = 3971 MiB
// and not the 4096 expected.
const VkHeapView kDiscreteHeaps[] = {
    {8192 * MiB, 1, 7000 * MiB},   // VRAM
    {16384 * MiB, 0, 9000 * MiB},  // system memory
    {256 * MiB, 1, 200 * MiB},     // a small device-local window
};

// A set value is shared in proportion to size; on an integrated GPU both heaps count, so 3000
// gives 3000 * 4000 / 6000 = 2000 and 3000 * 2000 / 6000 = 1000. Shares are held at the heap's
// size. A per-heap value of 0 leaves the shared 4096 in place. With nothing set, a discrete GPU's
// main heap gets its budget less the margin, by default 7000 - 300 = 6700. With a margin of 10,
// 8250 - 10 = 8240 exceeds the 8192 MiB heap, so the limit stays kNone.
const HeapCase kCases[] = {
    {"SetValueSharedByCountedHeapsOfADiscreteGpu",
     {"KZV_GPU_MEM_LIMIT=4096"},
     VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU,
     0,
     0,
     0,
     {kDiscreteHeaps[0], kDiscreteHeaps[1], kDiscreteHeaps[2]},
     1,
     {4096 * MiB, 16384 * MiB, 256 * MiB},
     {"vk: heap 0 limited to 4096 MiB (KZV_GPU_MEM_LIMIT)", "vk: heap 1 limited to 16384 MiB (KZV_GPU_MEM_LIMIT)",
      "vk: heap 2 limited to 256 MiB (KZV_GPU_MEM_LIMIT)"}},
    {"SetValueSharedByEveryHeapOfAnIntegratedGpu",
     {"KZV_GPU_MEM_LIMIT=3000"},
     VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU,
     0,
     16384,
     0,
     {{4000 * MiB, 1, 0}, {2000 * MiB, 0, 0}},
     1,
     {2000 * MiB, 1000 * MiB},
     {"vk: heap 0 limited to 2000 MiB (KZV_GPU_MEM_LIMIT)", "vk: heap 1 limited to 1000 MiB (KZV_GPU_MEM_LIMIT)"}},
    {"LargerThanTotalKeepsSizesButLogs",
     {"KZV_GPU_MEM_LIMIT=100000"},
     VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU,
     1,
     0,
     0,
     {kDiscreteHeaps[0], kDiscreteHeaps[1]},
     1,
     {8192 * MiB, 16384 * MiB},
     {"vk: heap 0 limited to 8192 MiB (KZV_GPU_MEM_LIMIT)", "vk: heap 1 limited to 16384 MiB (KZV_GPU_MEM_LIMIT)"}},
    {"PerHeapOverride",
     {"KZV_GPU_MEM_LIMIT=4096", "KZV_GPU_MEM_LIMIT_HEAP1=512", "KZV_GPU_MEM_LIMIT_HEAP0=0"},
     VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU,
     0,
     0,
     0,
     {kDiscreteHeaps[0], kDiscreteHeaps[1]},
     1,
     {4096 * MiB, 512 * MiB},
     {"vk: heap 1 limited to 512 MiB (KZV_GPU_MEM_LIMIT)"}},
    {"ZeroLiftsEveryLimitAlsoOnIntegrated",
     {"KZV_GPU_MEM_LIMIT=0"},
     VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU,
     1,
     16384,
     512,
     {{8192 * MiB, 1, 4000 * MiB}},
     0,
     {kNone},
     {}},
    {"NegativeIsNoLimit",
     {"KZV_GPU_MEM_LIMIT=-5"},
     VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU,
     1,
     0,
     0,
     {kDiscreteHeaps[0]},
     0,
     {kNone},
     {}},
    {"IntegratedDefaultCapFromRamAndCarveOut",
     {},
     VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU,
     0,
     16384,
     512,
     {{12000 * MiB, 1, 0}, {4000 * MiB, 0, 0}},
     1,
     {(u64)(6912.0 * MiB * 12000 / 16000), (u64)(6912.0 * MiB * 4000 / 16000)},
     {"vk: integrated GPU, 512 MiB carved out of RAM by the firmware: memory cap 6912 MiB",
      "vk: heap 0 limited to 5184 MiB (KZV_GPU_MEM_LIMIT)", "vk: heap 1 limited to 1728 MiB (KZV_GPU_MEM_LIMIT)"}},
    {"DiscreteBudgetLessMargin",
     {},
     VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU,
     1,
     0,
     0,
     {kDiscreteHeaps[0], kDiscreteHeaps[1], kDiscreteHeaps[2]},
     1,
     {6700 * MiB, kNone, kNone},
     {"vk: heap 0 limited to 6700 MiB: budget 7000 MiB less KZV_VRAM_MARGIN (KZV_GPU_MEM_LIMIT=0 lifts it)"}},
    {"DiscreteBudgetAboveSizeLimitsNothingButLogs",
     {"KZV_VRAM_MARGIN=10"},
     VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU,
     1,
     0,
     0,
     {{8192 * MiB, 1, 8250 * MiB}},
     0,
     {kNone},
     {"vk: heap 0 limited to 8192 MiB: budget 8250 MiB less KZV_VRAM_MARGIN (KZV_GPU_MEM_LIMIT=0 lifts it)"}},
    {"DiscreteBudgetBelowMargin",
     {"KZV_VRAM_MARGIN=8000"},
     VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU,
     1,
     0,
     0,
     {{8192 * MiB, 1, 7000 * MiB}},
     0,
     {kNone},
     {"vk: heap 0 limited to 8192 MiB: budget 7000 MiB"}},
    {"DiscreteWithoutBudget", {}, VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, 0, 0, 0, {kDiscreteHeaps[0]}, 0, {kNone}, {}},
    {"OtherGpuUnset", {}, VK_PHYSICAL_DEVICE_TYPE_CPU, 1, 16384, 0, {{8192 * MiB, 1, 100 * MiB}}, 0, {kNone}, {}},
};

class HeapLimits : public ::testing::TestWithParam<HeapCase> {};

TEST_P(HeapLimits, LimitsAndLines) {
  const HeapCase &c = GetParam();
  ChildResult r = run_in_child([&] {
    // Values from the shell that started the tests would otherwise decide the rows that leave a
    // setting unset.
    for (const char *k : {"KZV_GPU_MEM_LIMIT", "KZV_VRAM_MARGIN", "KZV_GPU_MEM_LIMIT_HEAP0", "KZV_GPU_MEM_LIMIT_HEAP1"})
      unsetenv(k);
    // putenv keeps the pointer it is given, so each string needs its own lasting copy; the copies
    // go away with the child.
    for (const std::string &e : c.env) putenv(strdup(e.c_str()));
    VkDeviceSize limits[VK_MAX_MEMORY_HEAPS];
    int limited = vk_heap_limits(c.heaps.data(), (u32)c.heaps.size(), c.type, c.has_budget, c.ram_mib,
                                 c.carveout_mib, limits);
    int bad = limited != c.limited;
    for (size_t i = 0; i < c.heaps.size(); i++)
      if (limits[i] != c.limits[i]) {
        fprintf(stderr, "heap %zu: limit %llu, expected %llu\n", i, (unsigned long long)limits[i],
                (unsigned long long)c.limits[i]);
        bad = 1;
      }
    // _exit does not flush stdio, so anything still buffered would be missing from the output the
    // parent prints.
    fflush(stderr);
    _exit(bad);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  for (const std::string &l : c.lines) EXPECT_NE(r.output.find(l), std::string::npos) << l << "\n" << r.output;
  if (c.lines.empty()) EXPECT_EQ(r.output.find("vk: heap"), std::string::npos) << r.output;
}

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, HeapLimits, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HeapCase> &i) { return std::string(i.param.name); });

}  // namespace
