// The memory class of a GPU, the mode KZV_MEMORY chooses and the lines that say so.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/mem/mirror/vk_mirror.h"
#include "gfx/vk/mem/mode/vk_mode.h"
#include "gfx/vk/mem/mode/vk_mode_int.h"
#include "tests/support/logged.h"

namespace {

constexpr u64 MiB = 1ull << 20;
constexpr u32 kLocal = VK_MEMORY_HEAP_DEVICE_LOCAL_BIT;

// Builds memory properties from pairs of heap size and heap flags, in order. Type 0 is
// device-local on heap 0 and type 1 is cached host memory on the last heap. The list must not be
// empty, or the index of the last heap would wrap around, and it must fit Vulkan's fixed heap
// array.
VkPhysicalDeviceMemoryProperties heaps(std::vector<std::pair<u64, u32>> list) {
  VkPhysicalDeviceMemoryProperties m{};
  for (auto &h : list) m.memoryHeaps[m.memoryHeapCount++] = VkMemoryHeap{h.first, h.second};
  m.memoryTypes[0] = VkMemoryType{VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0};
  m.memoryTypes[1] = VkMemoryType{VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT |
                                      VK_MEMORY_PROPERTY_HOST_CACHED_BIT,
                                  m.memoryHeapCount - 1};
  m.memoryTypeCount = 2;
  return m;
}

struct ClassCase {
  const char *name;
  VkPhysicalDeviceType type;
  std::vector<std::pair<u64, u32>> heaps;
  int discrete;
  // Compared as text, because the class line prints the reason.
  const char *reason;
};

// Each row that is not discrete fails for a different reason. The CPU device has the same heaps as
// the integrated one, so only its type sets its reason apart. The last row shows that one local
// heap of exactly 1024 MiB is enough, even beside a smaller one of 256 MiB.
const ClassCase kClassCases[] = {
    {"Integrated", VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, {{8192 * MiB, kLocal}, {16384 * MiB, 0}}, 0,
     "integrated gpu"},
    {"Cpu", VK_PHYSICAL_DEVICE_TYPE_CPU, {{8192 * MiB, kLocal}, {16384 * MiB, 0}}, 0, "not a discrete gpu"},
    {"DiscreteWithSmallLocalHeap", VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, {{768 * MiB, kLocal}, {16384 * MiB, 0}}, 0,
     "no device-local heap of 1 GiB or more"},
    {"DiscreteWithOnlyLocalHeaps", VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, {{8192 * MiB, kLocal}, {256 * MiB, kLocal}},
     0, "every heap is device-local"},
    {"DiscreteWithHostHeap", VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU,
     {{256 * MiB, kLocal}, {1024 * MiB, kLocal}, {16384 * MiB, 0}}, 1, "device-local heap separate from host memory"},
};

// GoogleTest finds this overload by argument lookup and prints the case's name on a failure;
// otherwise it would dump the struct's raw bytes.
void PrintTo(const ClassCase &c, std::ostream *os) { *os << c.name; }

class ClassTable : public ::testing::TestWithParam<ClassCase> {};

TEST_P(ClassTable, DecidesClassAndReason) {
  const ClassCase &c = GetParam();
  VkPhysicalDeviceMemoryProperties m = heaps(c.heaps);
  MemClass got = mem_class_decide(c.type, &m);
  EXPECT_EQ(got.discrete, c.discrete);
  EXPECT_STREQ(got.reason, c.reason);
}

INSTANTIATE_TEST_SUITE_P(Gpus, ClassTable, ::testing::ValuesIn(kClassCases),
                         [](const testing::TestParamInfo<ClassCase> &i) { return std::string(i.param.name); });

// Runs against the real driver, so it needs a Vulkan device that counts as uma, such as a software
// one; a discrete GPU would fail it.
TEST(MemClass, SoftwareDriverIsUma) {
  ASSERT_EQ(vk_init(), 1);
  VkCtx *c = vk_ctx();
  MemClass got = mem_class_decide(c->props.deviceType, &c->mem_props);
  EXPECT_EQ(got.discrete, 0);
  testing::internal::CaptureStderr();
  vk_mem_class_log(&c->props, &c->mem_props);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("mem: class uma ("), std::string::npos) << out;
  // vk_mem_class_log also stores the class in this global, which must agree with the printed line.
  EXPECT_EQ(g_discrete, 0);
  vk_shutdown();
}

// Runs the class log of a discrete GPU with KZV_MEMORY set to word; its output.
class ModeWord : public ::testing::Test {
 protected:
  // The class log leaves its result in globals and run changes the environment, so all of them are
  // cleared for the tests that follow.
  void TearDown() override {
    unsetenv("KZV_MEMORY");
    vk_mirror_on = mirror_verify = 0;
    g_discrete = 0;
  }
  // A null word removes the variable, so a value from the caller's environment cannot decide the
  // mode. The heaps are always those of a discrete GPU, 8 GiB local beside 16 GiB of host memory,
  // so type alone switches the class to uma.
  static std::string run(const char *word, VkPhysicalDeviceType type = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU) {
    if (word)
      setenv("KZV_MEMORY", word, 1);
    else
      unsetenv("KZV_MEMORY");
    VkPhysicalDeviceProperties p{};
    p.deviceType = type;
    strcpy(p.deviceName, "test gpu");
    VkPhysicalDeviceMemoryProperties m = heaps({{8192 * MiB, kLocal}, {16384 * MiB, 0}});
    testing::internal::CaptureStderr();
    vk_mem_class_log(&p, &m);
    return testing::internal::GetCapturedStderr();
  }
  static int count(const std::string &s, const std::string &part) { return test_count(s, part); }
};

TEST_F(ModeWord, WordsSetTheModeVariables) {
  struct {
    const char *word;
    int mirror, verify;
    const char *line;
  } cases[] = {
      {"import", 0, 0, "mem: mode import (KZV_MEMORY=import): every CPU-visible pool is imported host memory"},
      {"mirror", 1, 0, "mem: mode mirror (KZV_MEMORY=mirror): pools used as buffers get a device-local mirror"},
      {"verify", 1, 1, "mem: mode verify (KZV_MEMORY=verify): pools used as buffers get a device-local mirror"},
      {nullptr, 1, 0, "mem: mode mirror (auto, discrete gpu)"},
  };
  for (auto &c : cases) {
    // 7 is a value no case expects, so a mode that left either variable unwritten would fail.
    vk_mirror_on = mirror_verify = 7;
    std::string out = run(c.word);
    EXPECT_EQ(vk_mirror_on, c.mirror) << (c.word ? c.word : "unset");
    EXPECT_EQ(mirror_verify, c.verify) << (c.word ? c.word : "unset");
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
  }
}

// Falling back to auto means the GPU's class decides: the same kind of mistake gives mirror on the
// discrete GPU and import on the integrated one.
TEST_F(ModeWord, UnknownWordLogsOnceAndActsAsAuto) {
  std::string out = run("mirrored");
  EXPECT_EQ(count(out, "mem: KZV_MEMORY=mirrored is not import, mirror, verify or auto: auto"), 1) << out;
  EXPECT_EQ(vk_mirror_on, 1);
  EXPECT_EQ(mirror_verify, 0);
  out = run("bogus", VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU);
  // A second bad word in the same process is reported again, so the single line is per call and
  // not per run.
  EXPECT_EQ(count(out, "is not import, mirror, verify or auto"), 1) << out;
  EXPECT_NE(out.find("mem: mode import (auto, uma)"), std::string::npos) << out;
  EXPECT_EQ(vk_mirror_on, 0);
}

// The flags are printed as a number and as names: 0xe is host visible 2, coherent 4 and cached 8
// together, while a heap without flags shows a bare 0 and no name.
TEST_F(ModeWord, HeapAndTypeLinesNameTheFlags) {
  std::string out = run("import");
  EXPECT_NE(out.find("mem: class discrete (device-local heap separate from host memory; device type 2 discrete, test "
                     "gpu); heap 0 8192 MiB flags 0x1 DEVICE_LOCAL; heap 1 16384 MiB flags 0"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("mem: types; 0 heap 0 flags 0x1 DEVICE_LOCAL; 1 heap 1 flags 0xe HOST_VISIBLE HOST_COHERENT "
                     "HOST_CACHED"),
            std::string::npos)
      << out;
}

}  // namespace
