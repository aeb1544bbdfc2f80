// Which GPU is chosen, and what the log says about every GPU passed over.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include <string>
#include <vector>

#include "gfx/vk/device/vk_device_int.h"
#include "tests/support/child.h"

namespace {

// Tests the choice of a GPU on made-up candidates, with no Vulkan device involved. Each row of a
// table gives vk_choose_gpu a candidate list with the index or name asked for, and states the pick
// and the log lines. The call runs in a child process, so its log can be searched as text while
// the pick comes back as the exit code. The name match is also tested alone at the end, by direct
// calls in the test process.
constexpr VkPhysicalDeviceType kDiscrete = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
constexpr VkPhysicalDeviceType kIntegrated = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
constexpr VkPhysicalDeviceType kCpu = VK_PHYSICAL_DEVICE_TYPE_CPU;
constexpr u32 k13 = VK_API_VERSION_1_3;
constexpr u32 k12 = VK_API_VERSION_1_2;

struct ChoiceCase {
  const char *name;
  std::vector<VkGpuCand> gpus;
  // Index into gpus that is asked for, or -1 to ask for none; want_name is null in the same sense.
  int want_index;
  const char *want_name;
  // Expected index into gpus, or -1 when no candidate may be taken.
  int chosen;
  std::vector<std::string> lines;   // each must be in the output
  std::vector<std::string> absent;  // none may be
};

// A candidate's last two values are the name of an extension it lacks, or null, and whether it has
// a fitting queue family. In SkipsInOrderOfTheChecks gpu 0 fails on version, extension and queue
// family, yet only the version may be reported: the first failed check ends the look at that GPU.
const ChoiceCase kCases[] = {
    {"DiscreteBeatsIntegratedListedBefore",
     {{"Intel Graphics", kIntegrated, k13, nullptr, 1}, {"Radeon RX", kDiscrete, k13, nullptr, 1}},
     -1,
     nullptr,
     1,
     {"vk: gpu 0: Intel Graphics (type 1, api 1.3.0)", "vk: gpu 1: Radeon RX (type 2, api 1.3.0)"},
     {"skipped"}},
    {"TwoDiscreteTheFirstWins",
     {{"A", kDiscrete, k13, nullptr, 1}, {"B", kDiscrete, k13, nullptr, 1}},
     -1,
     nullptr,
     0,
     {},
     {}},
    {"IntegratedBeatsOtherTypes",
     {{"llvmpipe", kCpu, k13, nullptr, 1}, {"igpu", kIntegrated, k13, nullptr, 1}},
     -1,
     nullptr,
     1,
     {},
     {}},
    {"SkipsInOrderOfTheChecks",
     {{"old", kDiscrete, k12, "VK_KHR_swapchain", 0},
      {"noext", kDiscrete, k13, "VK_EXT_depth_clip_control", 0},
      {"noqueue", kDiscrete, k13, nullptr, 0},
      {"cpu", kCpu, k13, nullptr, 1}},
     -1,
     nullptr,
     3,
     {"vk: gpu 0 skipped: Vulkan below 1.3", "vk: gpu 1 skipped: missing extension VK_EXT_depth_clip_control",
      "vk: gpu 2 skipped: no graphics+compute+present queue family"},
     {"vk: gpu 0 skipped: missing"}},
    {"IndexBeatsDiscrete",
     {{"dgpu", kDiscrete, k13, nullptr, 1}, {"cpu", kCpu, k13, nullptr, 1}},
     1,
     nullptr,
     1,
     {},
     {}},
    {"IndexNotUsableTakesNoOther",
     {{"dgpu", kDiscrete, k13, nullptr, 1}, {"old", kDiscrete, k12, nullptr, 1}},
     1,
     nullptr,
     -1,
     {"vk: gpu 1 skipped: Vulkan below 1.3", "vk: KZV_GPU_INDEX=1 is not usable (see above)"},
     {}},
    {"NameIsACaseBlindSubstring",
     {{"AMD Radeon RX 7800", kDiscrete, k13, nullptr, 1}, {"NVIDIA GeForce RTX", kDiscrete, k13, nullptr, 1}},
     -1,
     "geforce",
     1,
     {},
     {}},
    {"NameMatchingNothing",
     {{"AMD Radeon", kDiscrete, k13, nullptr, 1}},
     -1,
     "Arc",
     -1,
     {"vk: gpu 0: AMD Radeon", "vk: no usable gpu matches KZV_GPU_NAME=Arc (see above)"},
     {"skipped"}},
    {"NoneUsable",
     {{"old", kDiscrete, k12, nullptr, 1}},
     -1,
     nullptr,
     -1,
     {"vk: no device with Vulkan 1.3 and the required extensions (see above)"},
     {}},
};

class GpuChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(GpuChoice, ChosenAndLogged) {
  const ChoiceCase &c = GetParam();
  ChildResult r = run_in_child([&] {
    int k = vk_choose_gpu(c.gpus.data(), (u32)c.gpus.size(), c.want_index, c.want_name);
    fflush(stderr);
    // An exit status cannot hold -1, so the answer is shifted by one: no GPU gives 0 and index 3
    // gives 4.
    _exit(k + 1);  // the exit code carries the answer
  });
  EXPECT_EQ(r.exit_code, c.chosen + 1) << r.output;
  for (const std::string &l : c.lines) EXPECT_NE(r.output.find(l), std::string::npos) << l << "\n" << r.output;
  for (const std::string &l : c.absent) EXPECT_EQ(r.output.find(l), std::string::npos) << l << "\n" << r.output;
}

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, GpuChoice, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ChoiceCase> &i) { return std::string(i.param.name); });

// The edges are a wanted text that runs past the end of the name (radeonx against AMD Radeon), an
// empty one, which matches, and an empty name, which does not match a.
TEST(GpuName, SubstringCaseBlind) {
  const struct {
    const char *name, *want;
    int match;
  } rows[] = {{"NVIDIA GeForce RTX 4070", "rtx 40", 1}, {"NVIDIA GeForce RTX 4070", "GEFORCE", 1},
              {"llvmpipe (LLVM 19.1.7, 256 bits)", "LLVMPIPE", 1}, {"AMD Radeon", "radeonx", 0},
              {"AMD", "", 1}, {"", "a", 0}};
  for (const auto &row : rows) EXPECT_EQ(vk_name_matches(row.name, row.want), row.match) << row.name << " / " << row.want;
}

}  // namespace
