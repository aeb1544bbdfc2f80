// Subgroup sizes required of pipeline stages: the pinned stages that use subgroup operations,
// and wide compute pipelines.
#include "gfx/vk/device/vk_caps.h"
#include "tests/pipe/build/build_world.h"
#include "tests/pipe/spirv/spirv_test_util.h"

namespace {

struct PinCase {
  const char *name;
  const char *module;
  // Stage bits put into g_pipe.sg32_stages for the test.
  u32 pinned_stages;
  VkShaderStageFlagBits stage;
  // Whether the size structure must end up in the chain.
  bool pinned;
};

// Needs no device: it touches only the stage mask, which it saves and puts back around each case.
class Pin : public ::testing::TestWithParam<PinCase> {
 protected:
  void SetUp() override { saved_ = g_pipe.sg32_stages; }
  void TearDown() override { g_pipe.sg32_stages = saved_; }
  u32 saved_ = 0;
};

TEST_P(Pin, RequiredSizeChainedOnlyToPinnedStagesUsingSubgroups) {
  const PinCase &pc = GetParam();
  const Words w = spv_load(pc.module);
  ASSERT_FALSE(w.empty());
  g_pipe.sg32_stages = pc.pinned_stages;
  VkPipelineShaderStageCreateInfo st{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
  // Only the address counts. An int is no Vulkan structure, so pin_subgroup32 may link it but must
  // not read through it.
  int other = 0;
  st.pNext = &other;  // an earlier structure of the chain stays behind the new one
  st.stage = pc.stage;
  // Zeroed, so the type and size checked below can only come from pin_subgroup32. The stage points
  // at this structure afterwards, so a caller must keep it alive until the pipeline is created.
  VkPipelineShaderStageRequiredSubgroupSizeCreateInfo rq{};
  pin_subgroup32(&st, &rq, w.data(), w.size());
  if (!pc.pinned) {
    EXPECT_EQ(st.pNext, &other);
    return;
  }
  ASSERT_EQ(st.pNext, &rq);
  EXPECT_EQ(rq.sType, VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_REQUIRED_SUBGROUP_SIZE_CREATE_INFO);
  // The size comes from vk_caps.sg_size and is not a fixed 32, whatever the function's name
  // suggests.
  EXPECT_EQ(rq.requiredSubgroupSize, vk_caps.sg_size);
  EXPECT_EQ(rq.pNext, &other);
}

// Only the first case meets both conditions: the stage's bit is in the mask and the module uses
// subgroup operations. The second and fourth fail on the mask, the third on the module.
INSTANTIATE_TEST_SUITE_P(
    Stages, Pin,
    ::testing::Values(
        PinCase{"pinned_with_subgroups", "subgroup_comp-vulkan1.1", VK_SHADER_STAGE_COMPUTE_BIT,
                VK_SHADER_STAGE_COMPUTE_BIT, true},
        PinCase{"other_stage_pinned", "subgroup_comp-vulkan1.1", VK_SHADER_STAGE_FRAGMENT_BIT,
                VK_SHADER_STAGE_COMPUTE_BIT, false},
        PinCase{"no_subgroups", "shared_plain_comp-vulkan1.0", VK_SHADER_STAGE_COMPUTE_BIT,
                VK_SHADER_STAGE_COMPUTE_BIT, false},
        PinCase{"nothing_pinned", "subgroup_comp-vulkan1.1", 0, VK_SHADER_STAGE_COMPUTE_BIT, false}),
    [](const auto &i) { return std::string(i.param.name); });

u32 g_required;
// Notes the required size, or 0 when nothing is chained, then fails so that no pipeline is made.
// It takes the head of the chain to be the size structure without looking at its type, so it suits
// only builds that chain nothing else to the stage.
VkResult VKAPI_CALL see_required(VkDevice, VkPipelineCache, uint32_t, const VkComputePipelineCreateInfo *ci,
                                 const VkAllocationCallbacks *, VkPipeline *out) {
  const auto *rq = static_cast<const VkPipelineShaderStageRequiredSubgroupSizeCreateInfo *>(ci->stage.pNext);
  g_required = rq ? rq->requiredSubgroupSize : 0;
  *out = VK_NULL_HANDLE;
  return VK_ERROR_UNKNOWN;
}

class WideCompute : public PipeBuildTest {
 protected:
  // The base fixture restores sg32_stages but not cs_wide, so that is done here.
  void TearDown() override {
    vk_caps.cs_wide = saved_wide_;
    PipeBuildTest::TearDown();
  }
  u32 saved_wide_ = vk_caps.cs_wide;
};

// Without a pin, a wide compute size is required of every compute pipeline; a pin wins.
TEST_F(WideCompute, WideSizeUnlessPinned) {
  vk_pipe_build_hooks.create_compute = see_required;
  const char *json = R"({"stage":"cs"})";
  // The third case is pinned yet expects the wide size 16, because a pin takes effect only for a
  // module that uses subgroup operations. The fourth uses them, so the pin's size replaces 16.
  const struct {
    const char *module;
    u32 wide;
    u32 pinned;
    u32 want;  // 0: nothing required; ~0u: the pin's size
  } cases[] = {{"subgroup_comp-vulkan1.1", 0, 0, 0},
               {"subgroup_comp-vulkan1.1", 16, 0, 16},
               {"first_comp-vulkan1.0", 16, VK_SHADER_STAGE_COMPUTE_BIT, 16},
               {"subgroup_comp-vulkan1.1", 16, VK_SHADER_STAGE_COMPUTE_BIT, ~0u}};
  // Each case gets a shader with its own key, so none can be answered from what an earlier case
  // left behind.
  u8 key = 1;
  for (const auto &c : cases) {
    vk_caps.cs_wide = c.wide;
    g_pipe.sg32_stages = c.pinned;
    // A value no case expects, so a build that never reaches the hook fails the check instead of
    // passing on an old result.
    g_required = 12345;
    GfxShader *cs = keep(bw_shader(c.module, json, key++));
    EXPECT_EQ(vk_pipeline_compute(cs, nullptr), VK_NULL_HANDLE);
    EXPECT_EQ(g_required, c.want == ~0u ? vk_caps.sg_size : c.want) << c.module << " wide " << c.wide;
  }
}

}  // namespace
