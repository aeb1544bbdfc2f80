// The device's bring-up on the software driver, in a child process each (the loader and the
// device are process-wide): validated runs stay free of validation messages, the window's
// extensions decide the colour-space extension, and the hooks are called where they must be.
#include <gtest/gtest.h>
#include <unistd.h>
#include <vk_mem_alloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "tests/support/child.h"

namespace {

void finish(int code) {
  fflush(stdout);
  fflush(stderr);
  _exit(code);
}

}  // namespace

TEST(DeviceBringUp, ValidatedInitAndShutdownWithoutMessages) {
  ChildResult r = run_in_child([] {
    setenv("KZV_VK_VALIDATION", "1", 1);
    if (!vk_init()) finish(10);
    VkCtx *ctx = vk_ctx();
    if (!ctx->validation || !ctx->messenger || !ctx->set_name) finish(11);
    // The validation layer here predates Vulkan 1.4: the two extensions it cannot check are off.
    if (ctx->has_unused_attachments || ctx->feedback != VK_FEEDBACK_RESTART) finish(12);
    vk_shutdown();
    if (vk_ctx()) finish(13);
    finish(vk_validation_errors_total() == 0 ? 0 : 14);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("vk validation"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("VK_EXT_dynamic_rendering_unused_attachments and VK_KHR_dynamic_rendering_local_read are "
                          "not enabled in this validated run"),
            std::string::npos)
      << r.output;
}

struct TurnedOn {
  const char *name;
  const char *key, *value;    // how validation is turned on
  const char *key2, *value2;  // and a second way at once, or null
};
const TurnedOn kTurnedOn[] = {
    {"asked", "KZV_VK_VALIDATION", "1", nullptr, nullptr},
    {"loader layers enable", "VK_LOADER_LAYERS_ENABLE", "*validation*", nullptr, nullptr},
    {"instance layers", "VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", nullptr, nullptr},
    {"asked and from outside", "KZV_VK_VALIDATION", "1", "VK_LOADER_LAYERS_ENABLE", "*validation*"},
};

// However validation is turned on, the run is a validated one: the structures the layer rejects
// are hidden, so the bring-up makes no message, and the layer's messages are counted. (One test
// over the table, not a parameterised one: those run after tests that leave a device in this
// process, which a forked child would find ready.)
TEST(DeviceBringUp, ValidationFromAnySourceHidesWhatTheLayerRejectsAndCountsItsMessages) {
  for (const TurnedOn &k : kTurnedOn) {
    SCOPED_TRACE(k.name);
    ChildResult r = run_in_child([&] {
      unsetenv("KZV_VK_VALIDATION");
      setenv(k.key, k.value, 1);
      if (k.key2) setenv(k.key2, k.value2, 1);
      if (vk_ctx()) finish(9);
      if (!vk_init()) finish(10);
      VkCtx *ctx = vk_ctx();
      if (!ctx->validation || !ctx->messenger || !ctx->set_name) finish(11);
      if (ctx->has_unused_attachments || ctx->feedback != VK_FEEDBACK_RESTART) finish(12);
      if (ctx->validation_errors.load() != 0) finish(13);
      // One invalid call (a buffer without usage): the layer's error reaches the count.
      VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
      bi.size = 256;
      VkBuffer buf = VK_NULL_HANDLE;
      if (vkCreateBuffer(ctx->device, &bi, nullptr, &buf) == VK_SUCCESS) vkDestroyBuffer(ctx->device, buf, nullptr);
      const int counted = ctx->validation_errors.load();
      vk_shutdown();
      finish(counted >= 1 && vk_validation_errors_total() == counted ? 0 : 14);
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output.find("vk validation error: "), r.output.rfind("vk validation error: ")) << r.output;
    EXPECT_NE(r.output.find("VUID-VkBufferCreateInfo-usage"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("are not enabled in this validated run"), std::string::npos) << r.output;
  }
}

TEST(DeviceBringUp, UnvalidatedRunHidesNothing) {
  ChildResult r = run_in_child([] {
    unsetenv("KZV_VK_VALIDATION");
    if (!vk_init()) finish(10);
    VkCtx *ctx = vk_ctx();
    if (ctx->validation || ctx->messenger) finish(11);
    if (!ctx->has_unused_attachments || ctx->feedback != VK_FEEDBACK_LAYOUT) finish(12);
    if (!ctx->has_colorspace || !ctx->has_memory_budget || !ctx->has_emh || !ctx->min_imported_host_alignment)
      finish(13);
    if (!ctx->has_vertex_attribute_divisor || !ctx->has_mesh) finish(14);
    vk_shutdown();
    finish(0);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("not enabled in this validated run"), std::string::npos) << r.output;
}

// The colour-space extension extends the surface: with a window system that brings no
// VK_KHR_surface it is left out (enabling it anyway is an invalid instance). The device's own
// swapchain extension then lacks its surface too, which is the window system's to avoid.
TEST(DeviceBringUp, ColourSpaceOnlyWithASurface) {
  ChildResult r = run_in_child([] {
    setenv("KZV_VK_VALIDATION", "1", 1);
    vk_hooks.window_vk_extensions = [](const char **, u32) -> u32 { return 0; };
    if (!vk_init()) finish(10);
    if (vk_ctx()->has_colorspace || vk_ctx()->has_hdr_metadata) finish(11);
    vk_shutdown();
    vk_hooks_reset();  // a window system with a surface: the extension is there again
    if (!vk_init()) finish(12);
    if (!vk_ctx()->has_colorspace) finish(13);
    vk_shutdown();
    finish(0);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("VK_EXT_swapchain_colorspace"), std::string::npos) << r.output;
}

TEST(DeviceBringUp, NoFamilyThatPresentsSkipsTheGpu) {
  ChildResult r = run_in_child([] {
    vk_hooks.window_vk_presentable = [](VkInstance, VkPhysicalDevice, u32) { return 0; };
    int ok = vk_init();
    finish(ok == 0 && vk_ctx() == nullptr ? 0 : 10);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("vk: gpu 0 skipped: no graphics+compute+present queue family"), std::string::npos)
      << r.output;
}

namespace {
int g_aborted;
u32 g_added;
}  // namespace

// The bridge's extension makes the device fail: the one retry uses the list from before it.
TEST(DeviceBringUp, FailedDeviceRetriedWithoutTheBridgesExtensions) {
  ChildResult r = run_in_child([] {
    vk_hooks.dlss_pre_device = [](u32, const VkExtensionProperties *, u32, const char **names, u32 *count, u32 max,
                                  u32 *extra) -> u32 {
      *extra = 0;
      g_added = *count;
      if (*count < max) names[(*count)++] = "VK_KZV_no_such_extension";
      return *count;
    };
    vk_hooks.dlss_abort_pre_device = [] { g_aborted++; };
    if (!vk_init()) finish(10);
    vk_shutdown();
    finish(g_aborted == 1 ? 0 : 11);
  });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("vk: vkCreateDevice with Streamline failed (-7): retrying without DLSS"), std::string::npos)
      << r.output;
  size_t first = r.output.find("vk: calling vkCreateDevice (");
  ASSERT_NE(first, std::string::npos);
  size_t second = r.output.find("vk: calling vkCreateDevice (", first + 1);
  ASSERT_NE(second, std::string::npos) << r.output;
  unsigned a = 0, b = 0;
  ASSERT_EQ(sscanf(r.output.c_str() + first, "vk: calling vkCreateDevice (%u", &a), 1);
  ASSERT_EQ(sscanf(r.output.c_str() + second, "vk: calling vkCreateDevice (%u", &b), 1);
  EXPECT_EQ(a, b + 1);
}

namespace {
u64 g_noted[8];
int g_n_noted;
}  // namespace

// The allocator destroys buffers through the destroy note, so caches of recorded state learn of it.
TEST(DeviceBringUp, AllocatorBufferDestructionIsNoted) {
  ChildResult r = run_in_child([] {
    vk_hooks.destroy_note = [](u64 h) {
      if (g_n_noted < 8) g_noted[g_n_noted++] = h;
    };
    if (!vk_init()) finish(10);
    VkCtx *ctx = vk_ctx();
    VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    bi.size = 4096;
    bi.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    VmaAllocationCreateInfo ai{};
    ai.usage = VMA_MEMORY_USAGE_AUTO;
    VkBuffer buf;
    VmaAllocation a;
    if (vmaCreateBuffer(ctx->vma, &bi, &ai, &buf, &a, nullptr) != VK_SUCCESS) finish(11);
    vmaDestroyBuffer(ctx->vma, buf, a);
    int seen = g_n_noted == 1 && g_noted[0] == (u64)buf;
    vk_shutdown();
    finish(seen ? 0 : 12);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST(DeviceBringUp, SelftestPassesAndTheTimelineStartsAtZero) {
  ChildResult r = run_in_child([] {
    if (!vk_init()) finish(10);
    u64 v = 99;
    if (vkGetSemaphoreCounterValue(vk_ctx()->device, vk_ctx()->timeline, &v) != VK_SUCCESS || v != 0) finish(11);
    if (vk_init() != 1) finish(12);  // a second call finds it ready
    if (vk_selftest() != 0) finish(13);
    vk_shutdown();
    vk_shutdown();  // and a second shutdown has nothing left to do
    finish(vk_ctx() == nullptr ? 0 : 14);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

// The bridge asks for more graphics queues than the family has: the device keeps one.
TEST(DeviceBringUp, ExtraQueuesBeyondTheFamilyAreRefused) {
  ChildResult r = run_in_child([] {
    vk_hooks.dlss_pre_device = [](u32, const VkExtensionProperties *, u32, const char **, u32 *count, u32,
                                  u32 *extra) -> u32 {
      *extra = 3;
      return *count;
    };
    if (!vk_init()) finish(10);
    vk_shutdown();
    finish(0);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("vk: Streamline asks for 4 queues, the graphics family has 1"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find(" extensions, 1 gfx queues)"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("retrying without DLSS"), std::string::npos) << r.output;
}
