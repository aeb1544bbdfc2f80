// The device's pure decisions: feedback-loop mode, sizing defaults, driver version text and the
// names of hooking libraries.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "gfx/vk/device/vk_caps.h"
#include "gfx/vk/device/vk_device_int.h"
#include "tests/support/child.h"

// Checks pure functions of the device code against tables of inputs and wanted results, with no
// device needed. The feedback mode comes from a setting and a capability: exactly "0" turns it
// off, "restart" forces the restart mode, and other text or no setting picks the layout mode if
// the GPU can do it and restart if not. The sizing defaults, version texts and library names
// follow the same table pattern. The last test differs: it loads real layer libraries, and does so
// in a child process.
TEST(FeedbackMode, SettingAndCapability) {
  const struct {
    const char *setting;
    int capable, mode;
  } rows[] = {
      {nullptr, 1, VK_FEEDBACK_LAYOUT},  {nullptr, 0, VK_FEEDBACK_RESTART}, {"0", 1, VK_FEEDBACK_OFF},
      {"0", 0, VK_FEEDBACK_OFF},         {"restart", 1, VK_FEEDBACK_RESTART}, {"restart", 0, VK_FEEDBACK_RESTART},
      {"1", 1, VK_FEEDBACK_LAYOUT},      {"1", 0, VK_FEEDBACK_RESTART},       {"layout", 1, VK_FEEDBACK_LAYOUT},
      {"00", 1, VK_FEEDBACK_LAYOUT},     {"", 0, VK_FEEDBACK_RESTART},
  };
  for (const auto &r : rows)
    EXPECT_EQ(vk_feedback_mode(r.setting, r.capable), r.mode)
        << (r.setting ? r.setting : "(unset)") << " capable " << r.capable;
}

// A discrete GPU gets a quarter of its memory, rounded down to 256s and held between 256 and 3072:
// 3500 / 4 = 875 becomes 768, and 16384 / 4 = 4096 becomes 3072. Otherwise it is 768 whatever the
// memory.
TEST(SizingDefaults, SparseBudget) {
  const struct {
    int discrete;
    u64 vram, mib;
  } rows[] = {{1, 2048, 512}, {1, 4096, 1024}, {1, 16384, 3072}, {1, 1024, 256}, {0, 16384, 768},
              {0, 0, 768},    {1, 0, 256},     {1, 3072, 768},   {1, 3500, 768}, {1, 8192, 2048}};
  for (const auto &r : rows) EXPECT_EQ(vk_default_sparse_mib(r.discrete, r.vram), r.mib) << r.discrete << " " << r.vram;
}

// The cap is 40 % of RAM rounded down to 256s, at least 4096, with the carve-out added last: 16384
// gives 6553, then 6400, and 6400 + 512 = 6912. Adding after the rounding is why 0 and 128 give
// 4224, which is no multiple of 256.
TEST(SizingDefaults, MemoryCapOfIntegratedGpus) {
  EXPECT_EQ(vk_default_mem_limit_mib(16384, 512), 6912u);
  EXPECT_EQ(vk_default_mem_limit_mib(8192, 0), 4096u);
  EXPECT_EQ(vk_default_mem_limit_mib(32768, 0), 13056u);  // 13107 rounded down to 256s
  EXPECT_EQ(vk_default_mem_limit_mib(0, 128), 4224u);
}

// One block per started 512 MiB, at most 8: 513 needs 2 blocks, and 8192 / 512 = 16 is cut to 8.
// Unknown memory (0) and GPUs that are not discrete get none.
TEST(SizingDefaults, TexturePoolBlocks) {
  const struct {
    int discrete;
    u64 vram, blocks;
  } rows[] = {{1, 8192, 8}, {1, 1000, 2}, {1, 512, 1}, {1, 513, 2}, {1, 0, 0}, {0, 8192, 0}, {1, 65536, 8}};
  for (const auto &r : rows)
    EXPECT_EQ(vk_default_tex_pool_blocks(r.discrete, r.vram), r.blocks) << r.discrete << " " << r.vram;
}

TEST(DriverVersion, EachVendorsNumbering) {
  const struct {
    u32 vendor, version;
    const char *text;
  } rows[] = {
      {0x8086, (101u << 14) | 5444, "101.5444"},
      {0x10de, (560u << 22) | (94u << 14) | (3u << 6) | 7, "560.94.3.7"},
      {0x1002, VK_MAKE_API_VERSION(0, 2, 0, 302), "2.0.302"},
      {0x10005, 1, "0.0.1"},
  };
  for (const auto &r : rows) {
    char out[48];
    vk_driver_version_text(r.vendor, r.version, out, sizeof out);
    EXPECT_STREQ(out, r.text) << std::hex << r.vendor;
  }
}

TEST(HookLibraries, NamesThatHookVulkanOrDrawOverlays) {
  const struct {
    const char *file;
    // The match is case-sensitive, as the lower-case libvklayer_ row shows, and the Vulkan loader
    // and a driver must not count as hooks.
    int hook;
  } rows[] = {{"libVkLayer_khronos_validation.so", 1},
              {"libVkLayer_MESA_overlay.so", 1},
              {"libMangoHud.so", 1},
              {"libgamemode.so.0", 1},
              {"libgamemodeauto.so.0", 1},
              {"libobs_vkcapture.so", 1},
              {"libvulkan.so.1", 0},
              {"libvulkan_lvp.so", 0},
              {"libc.so.6", 0},
              {"libvklayer_lower.so", 0}};
  for (const auto &r : rows) EXPECT_EQ(vk_is_hook_lib(r.file), r.hook) << r.file;
}

// Two layer libraries loaded in a child: named in load order, joined, and cut to the room given.
TEST(HookLibraries, LoadedOnesJoinedInLoadOrder) {
  // A child keeps the loaded layers out of the test process, where they would stay visible to
  // later tests. Each step has its own exit code, so a failure tells which one broke; 11 and 12
  // mean a layer library could not be loaded here.
  ChildResult r = run_in_child([] {
    char before[256];
    if (vk_hook_libs_text(before, sizeof before)) _exit(10);  // nothing of the kind loaded yet
    if (!dlopen("libVkLayer_MESA_overlay.so", RTLD_NOW | RTLD_LOCAL)) _exit(11);
    if (!dlopen("libVkLayer_INTEL_nullhw.so", RTLD_NOW | RTLD_LOCAL)) _exit(12);
    char out[256];
    if (!vk_hook_libs_text(out, sizeof out)) _exit(13);
    if (strcmp(out, "libVkLayer_MESA_overlay.so, libVkLayer_INTEL_nullhw.so") != 0) {
      fprintf(stderr, "joined: %s\n", out);
      _exit(14);
    }
    // 12 bytes hold the 11 characters of "libVkLayer_" and the terminator, so the cut falls right
    // after the prefix. A cut text still returns non-zero.
    char small[12];
    if (!vk_hook_libs_text(small, sizeof small) || strcmp(small, "libVkLayer_") != 0) _exit(15);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
}
