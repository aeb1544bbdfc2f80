// The hazard guard: its switch, the lifetime checks, the bind test and the count of skips it
// cannot check.
#include "gfx/vk/sync/vk_guard.h"

#include <cstdio>
#include <cstdlib>
#include <ostream>

#include "gfx/vk/sync/vk_guard_int.h"
#include "tests/support/child.h"
#include "tests/support/fatal_case.h"
#include "tests/vk/sync/sync_world.h"

namespace {

struct SwitchCase {
  const char *name;
  const char *value;  // null: unset
  int on;
};
void PrintTo(const SwitchCase &c, std::ostream *os) { *os << c.name; }
const SwitchCase kSwitch[] = {
    {"Unset", nullptr, 0}, {"Empty", "", 0}, {"Zero", "0", 0}, {"One", "1", 1}, {"Word", "yes", 1},
};
class GuardSwitch : public ::testing::TestWithParam<SwitchCase> {};

}  // namespace

TEST_P(GuardSwitch, OnlyAValueOtherThanZeroTurnsItOn) {
  if (GetParam().value)
    setenv("KZV_GPU_GUARD", GetParam().value, 1);
  else
    unsetenv("KZV_GPU_GUARD");
  vk_guard_test_reread();
  EXPECT_EQ(vk_guard_on(), GetParam().on);
  EXPECT_EQ(vk_guard.load(), GetParam().on);
  unsetenv("KZV_GPU_GUARD");
  vk_guard_test_reread();
}
INSTANTIATE_TEST_SUITE_P(Values, GuardSwitch, ::testing::ValuesIn(kSwitch),
                         [](const auto &info) { return std::string(info.param.name); });

// Legal lifetimes pass: destroyed once the GPU passed the last use, queued behind it.
TEST(GuardLifetime, LegalOnesPass) {
  vk_guard_dead("buffer", 0x10, 0x2000, 0);
  vk_guard_tie("buffer", 0x10, 0x2000, 7, 7);
  vk_guard_tie("buffer", 0x10, 0x2000, 7, 9);
  u64 use = 5;
  EXPECT_EQ(vk_guard_note(&use), 5u);  // outside a recording the use is 0: never lowered
  EXPECT_EQ(use, 5u);
}

namespace {

class GuardFatal : public FatalCases {};

const FatalCase kLifetime[] = {
    {"DestroyedBeforeItsPart", [] { vk_guard_dead("buffer", 0xabc, 0x8000, 3); },
     "vk: KZV_GPU_GUARD: buffer 0xabc (guest 0x8000) destroyed while submission part 3 that names it is not done "
     "(GPU at part 0"},
    {"QueuedBeforeItsPart", [] { vk_guard_tie("image", 0xdef, 0x9000, 8, 6); },
     "vk: KZV_GPU_GUARD: image 0xdef (guest 0x9000) queued for destruction after part 6, but part 8 names it"},
    {"AddressZero", [] { vk_guard_address("vertex buffer", 0); },
     "vk: KZV_GPU_GUARD: vertex buffer pushed as a buffer device address of 0"},
};
INSTANTIATE_TEST_SUITE_P(Guard, GuardFatal, ::testing::ValuesIn(kLifetime), fatal_case_name);

}  // namespace

TEST_P(GuardFatal, EndTheProcess) { expect_fatal(GetParam()); }

namespace {

// An empty compute shader: enough for two distinct pipelines to bind.
const u32 kEmptyCompute[] = {
    0x07230203, 0x00010000, 0, 5, 0,                       // header, bound 5
    0x00020011, 1,                                         // OpCapability Shader
    0x0003000E, 0, 1,                                      // OpMemoryModel Logical GLSL450
    0x0005000F, 5, 1, 0x6E69616D, 0,                       // OpEntryPoint GLCompute %1 "main"
    0x00060010, 1, 17, 1, 1, 1,                            // OpExecutionMode %1 LocalSize 1 1 1
    0x00020013, 2,                                         // %2 = OpTypeVoid
    0x00030021, 3, 2,                                      // %3 = OpTypeFunction %2
    0x00050036, 2, 1, 0, 3,                                // %1 = OpFunction %2 None %3
    0x000200F8, 4,                                         // OpLabel
    0x000100FD,                                            // OpReturn
    0x00010038,                                            // OpFunctionEnd
};

VkPipeline make_pipeline(VkDevice dev, VkShaderModule mod, VkPipelineLayout layout) {
  VkComputePipelineCreateInfo ci{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
  ci.stage = VkPipelineShaderStageCreateInfo{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
  ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  ci.stage.module = mod;
  ci.stage.pName = "main";
  ci.layout = layout;
  VkPipeline p = VK_NULL_HANDLE;
  if (vkCreateComputePipelines(dev, VK_NULL_HANDLE, 1, &ci, nullptr, &p) != VK_SUCCESS) return VK_NULL_HANDLE;
  return p;
}

// The executor's side of a compute bind cache that alternates two pipelines: a bind when the
// pipeline changes, a checked skip when it is cached. The guard's bind test runs at every check.
void bind_cache_run() {
  setenv("KZV_GPU_GUARD", "1", 1);
  setenv("KZV_GPU_GUARD_TEST", "bind", 1);
  vk_guard_test_reread();
  if (!vk_guard_on() || vk_guard_test() != GUARD_TEST_BIND) return;
  if (!vk_init()) return;
  VkDevice dev = vk_ctx()->device;
  VkShaderModuleCreateInfo mi{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  mi.codeSize = sizeof kEmptyCompute;
  mi.pCode = kEmptyCompute;
  VkShaderModule mod;
  VkPipelineLayoutCreateInfo li{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  VkPipelineLayout layout;
  if (vkCreateShaderModule(dev, &mi, nullptr, &mod) != VK_SUCCESS) return;
  if (vkCreatePipelineLayout(dev, &li, nullptr, &layout) != VK_SUCCESS) return;
  const VkPipeline pipes[2] = {make_pipeline(dev, mod, layout), make_pipeline(dev, mod, layout)};
  if (!pipes[0] || !pipes[1]) return;
  VkCommandPoolCreateInfo pi{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  pi.queueFamilyIndex = vk_ctx()->gfx_family;
  VkCommandPool pool;
  if (vkCreateCommandPool(dev, &pi, nullptr, &pool) != VK_SUCCESS) return;
  VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  ai.commandPool = pool;
  ai.commandBufferCount = 1;
  VkCommandBuffer cb;
  if (vkAllocateCommandBuffers(dev, &ai, &cb) != VK_SUCCESS) return;
  VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  vkBeginCommandBuffer(cb, &bi);
  vk_guard_cb_begin(cb);
  VkPipeline cached = VK_NULL_HANDLE;
  int checks = 0;
  for (int call = 1; call <= 1000; call++) {
    const VkPipeline want = pipes[(call / 2) % 2];  // each pipeline wanted twice in a row
    if (want == cached) {
      fprintf(stderr, "check %d\n", ++checks);
      vk_guard_test_bind(cb, 1);
      vk_guard_pipe_hit(cb, 1, want);
    } else {
      vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, want);
      vk_guard_bound_pipe(cb, VK_PIPELINE_BIND_POINT_COMPUTE, want);
      cached = want;
    }
  }
}

}  // namespace

// The 200th check binds the previous pipeline behind the cache, so that very check fails.
TEST(GuardBindTest, TheTwoHundredthCheckCommitsTheHazard) {
  const ChildResult r = run_in_child(bind_cache_run);
  EXPECT_EQ(r.exit_code, 70) << r.output;
  EXPECT_NE(r.output.find("vk: KZV_GPU_GUARD_TEST=bind: a hazard committed on purpose"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("vk: KZV_GPU_GUARD: the replay skips binding compute pipeline"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("bound behind the bind cache (B.pipe)"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("check 200\n"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("check 201\n"), std::string::npos) << r.output;
}

namespace {

u64 stamped;
void defer_use(u64 part) {
  if (part) stamped = part;
}
// Deferred destruction at once, as its idle mode does, checked against the part the buffer was
// stamped with. (No idle wait here: a forked child may not own the driver's threads.)
void defer_buffer_checked(VkBuffer buffer, void *) {
  vk_guard_dead("buffer", (u64)(uintptr_t)buffer, 0, stamped);
}

void free_test_run() {
  setenv("KZV_GPU_GUARD", "1", 1);
  setenv("KZV_GPU_GUARD_TEST", "free", 1);
  vk_guard_test_reread();
  if (!vk_guard_on() || vk_guard_test() != GUARD_TEST_FREE || !vk_init()) return;
  vk_hooks.mem_defer_use = defer_use;
  vk_hooks.defer_buffer = defer_buffer_checked;
  for (int call = 1; call <= 600; call++) {
    vk_guard_test_free(vk_sync_part_next() + 1);  // not the part being recorded: never counts
    vk_guard_test_free(vk_sync_part_next());
  }
}

}  // namespace

// The 500th qualifying call queues a buffer the part being recorded names; the check stops it.
TEST(GuardFreeTest, TheFiveHundredthCallIsStopped) {
  const std::string part = std::to_string(vk_sync_part_next());  // the child's as well
  const ChildResult r = run_in_child(free_test_run);
  EXPECT_EQ(r.exit_code, 70) << r.output;
  EXPECT_NE(r.output.find("vk: KZV_GPU_GUARD_TEST=free: buffer "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("queued for destruction with part " + part + " still recording"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("destroyed while submission part " + part + " that names it is not done"),
            std::string::npos)
      << r.output;
}

// Skips on a command buffer this thread never began are counted, and logged at powers of two.
TEST(GuardUnknown, CountedAndLoggedAtPowersOfTwo) {
  const u64 before = vk_guard_test_unknown();
  ASSERT_EQ(before, 0u);  // the counter is per process; nothing else here skips unknown buffers
  testing::internal::CaptureStderr();
  for (int i = 0; i < 5; i++) {
    vk_guard_pipe_hit((VkCommandBuffer)(uintptr_t)0x1000, 0, (VkPipeline)(uintptr_t)0x20);
    vk_guard_set_hit((VkCommandBuffer)(uintptr_t)0x1000, VK_PIPELINE_BIND_POINT_GRAPHICS, 1, 0x30);
  }
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(vk_guard_test_unknown(), 10u);
  for (int n : {1, 2, 4, 8}) {
    const std::string line = "vk: KZV_GPU_GUARD: " + std::to_string(n) +
                             " skipped binds in a command buffer this thread has no entry for (not checked)";
    EXPECT_NE(out.find(line), std::string::npos) << out;
  }
  for (int n : {3, 5, 6, 7, 9, 10})
    EXPECT_EQ(out.find("GUARD: " + std::to_string(n) + " skipped"), std::string::npos) << out;
}
