// Compute pipelines of dispatches: one entry per shader and first value, the first value as a
// specialisation constant, failures entered once.
#include <cstring>

#include "tests/pipe/build/build_world.h"
#include "tests/pipe/spirv/spirv_test_util.h"
#include "tests/pipe/store/store_world.h"

namespace {

const char kStoreJson[] = R"({"stage":"cs","sbufs":[{"binding":1,"slot":0}]})";

// first.comp with its constant moved to the id dispatches use.
Words first_words() {
  Words w = spv_load("first_comp-vulkan1.0");
  for (size_t i = 5; i < w.size() && (w[i] >> 16);) {
    const u32 len = w[i] >> 16;
    if ((w[i] & 0xFFFF) == 71 && len == 4 && w[i + 2] == 1 && w[i + 3] == 1234) w[i + 3] = PIPE_SPEC_FIRST_ID;
    i += len;
  }
  return w;
}

class ComputeBuild : public PipeBuildTest {
 protected:
  GfxShader *shader(const char *json, u8 key_byte = 0x2a) {
    GfxShader *s = raw_shader(json, first_words());
    memset(s->key, key_byte, sizeof s->key);
    return keep(s);
  }
  VkPipeStats stats() {
    VkPipeStats st;
    vk_pipeline_stats(&st);
    return st;
  }
};

TEST_F(ComputeBuild, FirstValueIsTheShadersConstant) {
  GfxShader *cs = shader(kStoreJson);
  const VkPipeStats before = stats();
  const VkPipeInfo *i5 = nullptr, *i0 = nullptr, *plain = nullptr;
  VkPipeline p5 = vk_pipeline_compute_first(cs, 5, &i5);
  ASSERT_NE(p5, VK_NULL_HANDLE);
  ASSERT_NE(i5, nullptr);
  EXPECT_EQ(i5->pipeline, p5);
  EXPECT_EQ(i5->bind_point, VK_PIPELINE_BIND_POINT_COMPUTE);
  EXPECT_EQ(i5->vs_inputs, 0u);
  EXPECT_EQ(i5->layout, compute_layout(cs)->layout);
  EXPECT_EQ(i5->n_bindings, 2u);  // the support bank and the storage buffer
  EXPECT_EQ(dispatch(p5, cs), 0x105u);

  VkPipeline p0 = vk_pipeline_compute_first(cs, 0, &i0);
  ASSERT_NE(p0, VK_NULL_HANDLE);
  EXPECT_NE(p0, p5);
  EXPECT_NE(i0, i5);
  EXPECT_EQ(dispatch(p0, cs), 0x100u);  // no specialisation: the module's default 0
  EXPECT_EQ(vk_pipeline_compute(cs, &plain), p0);
  EXPECT_EQ(plain, i0);
  EXPECT_EQ(vk_pipeline_compute_first(cs, 5, nullptr), p5);

  const VkPipeStats after = stats();
  EXPECT_EQ(after.compute - before.compute, 2u);
  EXPECT_EQ(after.hits - before.hits, 2u);
  EXPECT_EQ(after.failures, before.failures);
  EXPECT_EQ(log().find("compute pipeline not built"), std::string::npos);
}

VkResult VKAPI_CALL refuse_compute(VkDevice, VkPipelineCache, uint32_t, const VkComputePipelineCreateInfo *,
                                   const VkAllocationCallbacks *, VkPipeline *out) {
  *out = VK_NULL_HANDLE;
  return VK_ERROR_OUT_OF_HOST_MEMORY;
}

struct FailCase {
  const char *json;
  bool refuse;  // the driver refuses the pipeline
  const char *line;
};

class ComputeFails : public ComputeBuild, public ::testing::WithParamInterface<FailCase> {};

// A failed build is entered: later calls answer null from the table without a new line.
TEST_P(ComputeFails, OnceThenNullFromTheTable) {
  const FailCase &fc = GetParam();
  if (fc.refuse) vk_pipe_build_hooks.create_compute = refuse_compute;
  GfxShader *s = shader(fc.json);
  const VkPipeStats before = stats();
  const VkPipeInfo *info = nullptr;
  EXPECT_EQ(vk_pipeline_compute(s, &info), VK_NULL_HANDLE);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->pipeline, VK_NULL_HANDLE);
  const std::string first = log();
  EXPECT_NE(first.find(std::string("vk_pipeline: compute pipeline not built: ") + fc.line), std::string::npos)
      << first;
  const VkPipeInfo *again = nullptr;
  EXPECT_EQ(vk_pipeline_compute_first(s, 0, &again), VK_NULL_HANDLE);
  EXPECT_EQ(again, info);
  EXPECT_EQ(log(), first);
  const VkPipeStats after = stats();
  EXPECT_EQ(after.failures - before.failures, 1u);
  EXPECT_EQ(after.compute, before.compute);
  EXPECT_EQ(after.hits - before.hits, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, ComputeFails,
    ::testing::Values(FailCase{R"({"stage":"vs"})", false, "not a compute shader"},
                      FailCase{R"({"stage":"cs","sbufs":[{"binding":0,"slot":0}]})", false, "too many bindings"},
                      FailCase{kStoreJson, true, "pipeline creation failed"}));

int g_creates = 0;
VkResult VKAPI_CALL count_compute(VkDevice d, VkPipelineCache c, uint32_t n, const VkComputePipelineCreateInfo *ci,
                                  const VkAllocationCallbacks *a, VkPipeline *out) {
  ++g_creates;
  return vkCreateComputePipelines(d, c, n, ci, a, out);
}

// Workgroup memory that cannot be fitted into the limit (no wrap markers to cut an array by, or
// no integer array to cut) is refused with a line; the driver never sees it. The same 44 KiB with
// a marker and an integer array to cut builds.
TEST_F(ComputeBuild, SharedMemoryBeyondTheLimitNeverReachesTheDriver) {
  const u32 saved = g_pipe.smem_limit;
  if (saved < 32768) GTEST_SKIP() << "the device allows " << saved << " bytes of shared memory";
  g_pipe.smem_limit = 32768;
  vk_pipe_build_hooks.create_compute = count_compute;
  u8 key = 0x50;
  for (const char *name : {"shared_plain_comp-vulkan1.0", "shared_floats_comp-vulkan1.0"}) {
    SCOPED_TRACE(name);
    g_creates = 0;
    EXPECT_EQ(vk_pipeline_compute(keep(bw_shader(name, kStoreJson, key++)), nullptr), VK_NULL_HANDLE);
    EXPECT_EQ(g_creates, 0);
    const std::string first = log();
    EXPECT_NE(first.find("vk_pipeline: a shader declares 45056 bytes of shared memory, the device allows 32768: not "
                         "built\n"),
              std::string::npos)
        << first;
    EXPECT_NE(first.find("vk_pipeline: compute pipeline not built: pipeline creation failed\n"), std::string::npos)
        << first;
  }
  g_creates = 0;
  EXPECT_NE(vk_pipeline_compute(keep(bw_shader("shared_wrap_comp-vulkan1.0", kStoreJson, key++)), nullptr),
            VK_NULL_HANDLE);
  EXPECT_EQ(g_creates, 1);
  g_pipe.smem_limit = saved;
}

TEST_F(ComputeBuild, NullShaderHasNoEntry) {
  const VkPipeInfo *info = reinterpret_cast<const VkPipeInfo *>(this);
  EXPECT_EQ(vk_pipeline_compute(nullptr, &info), VK_NULL_HANDLE);
  EXPECT_EQ(info, nullptr);
}

std::vector<std::string> g_names;
PFN_vkSetDebugUtilsObjectNameEXT g_real_set_name;
VkResult VKAPI_CALL note_name(VkDevice d, const VkDebugUtilsObjectNameInfoEXT *ni) {
  if (ni->objectType == VK_OBJECT_TYPE_PIPELINE) g_names.push_back(ni->pObjectName);
  return g_real_set_name(d, ni);
}

// Built compute pipelines carry the first 8 bytes of their shader's key in their debug name.
TEST_F(ComputeBuild, PipelineIsNamedAfterItsShader) {
  ASSERT_NE(c_->set_name, nullptr);
  g_names.clear();
  g_real_set_name = c_->set_name;
  c_->set_name = note_name;
  GfxShader *cs = shader(kStoreJson, 0x2a);
  cs->key[7] = 0x07;
  cs->key[8] = 0x08;
  const VkPipeline p = vk_pipeline_compute_first(cs, 3, nullptr);
  c_->set_name = g_real_set_name;
  ASSERT_NE(p, VK_NULL_HANDLE);
  EXPECT_EQ(g_names, std::vector<std::string>{"cs 2a2a2a2a2a2a2a07"});
}

}  // namespace
