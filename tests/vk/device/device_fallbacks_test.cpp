// The device brought up by the program's device probe, one fresh process per case (the Vulkan
// loader reads its environment once), on the software driver, with the test layer changing what
// the driver reports where a case needs it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/child.h"

namespace {

// Starts the program with --probe-vkdevice once per table row and judges the run by its exit code
// and by text that must or must not be in its output. Rows steer the run through environment
// variables: the program's own settings, and the KZV_TESTLAYER_ ones, which make a Vulkan layer
// between program and driver report something else. Rows with the latter must set the layer flag,
// or the layer is not loaded and the driver's real values show through. As each row is a new
// process, no setting or device state carries over to the next.
struct ProbeCase {
  const char *name;
  bool layer;  // needs the test layer
  // Settings added after the common ones. Numbers are written in decimal or hex, as in 48 and
  // 0x100.
  std::vector<std::string> env;
  // 0 when the probe passes, 1 when it fails. Failure is not only a device that does not come up:
  // a validation error at destruction also has to give 1, after the device's optional features
  // were already printed.
  int exit_code;
  // Pieces of output, each searched for from the start, so their order is not checked. A piece
  // that ends in a newline also demands that nothing follows on that line.
  std::vector<std::string> lines;
  // Rules out a near miss: "stages 0x" wants a mask with some stage in it, and "stages 0," is how
  // an empty mask is printed.
  std::vector<std::string> absent;
};

// Rows without the layer rest on what the software driver reports, such as a storage buffer
// alignment of 16. A set alignment counts only if it is a power of two above the device's: 0x100
// over 16 gives 256, while 48 is ignored and so is 32 under a device value of 64. In
// KZV_TESTLAYER_SUBGROUP the first number is the usual size and the third the maximum, so 32 is
// accepted for compute shaders with 16,8,32 but pins nothing with 16,8,16.
const ProbeCase kCases[] = {
    {"Softfloat64",
     true,
     {"KZV_TESTLAYER_HIDE_FEATURE=shaderFloat64"},
     0,
     {"vk caps: shaderFloat64 0 (enabled 0)", "vk caps: fallbacks: float64 softfloat64,", "probe-vkdevice: passed"},
     {}},
    {"Float64OffBySetting",
     false,
     {"KZV_VK_NO_FLOAT64=0x1"},
     0,
     {"vk caps: shaderFloat64 1 (enabled 0)", "float64 softfloat64"},
     {}},
    {"SubgroupPinnedWhereTheDeviceAllows",
     false,
     {"KZV_VK_SUBGROUP=8"},
     0,
     {"subgroup pin 8 on stages 0x"},
     {"subgroup pin 8 on stages 0,"}},
    {"NoSubgroupPinningWithoutSizeControl",
     true,
     {"KZV_TESTLAYER_HIDE_FEATURE=subgroupSizeControl", "KZV_VK_SUBGROUP=8", "KZV_VK_CS_SUBGROUP=8"},
     0,
     {"size control 0", "subgroup pin 8 on stages 0, device subgroup"},
     {"compute shaders at subgroup size"}},
    {"SubgroupAboveTheDeviceMaximumPinsNothing",
     true,
     {"KZV_TESTLAYER_SUBGROUP=16,8,16,0x20", "KZV_VK_SUBGROUP=32"},
     0,
     {"vk caps: subgroup size 16,", "subgroup pin 32 on stages 0,"},
     {}},
    {"WideComputeWithinTheDeviceRange",
     true,
     {"KZV_TESTLAYER_SUBGROUP=16,8,32,0x20", "KZV_VK_CS_SUBGROUP=32"},
     0,
     {"vk caps: compute shaders at subgroup size 32 (KZV_VK_CS_SUBGROUP)"},
     {}},
    {"NoGraphicsPipelineLibrary",
     true,
     {"KZV_TESTLAYER_HIDE_FEATURE=graphicsPipelineLibrary"},
     0,
     {"vk caps: gpl no fast-link yes (graphicsPipelineLibrary 0)\n"},
     {}},
    {"GraphicsPipelineLibraryOffBySetting",
     false,
     {"KZV_GPL=0"},
     0,
     {"vk caps: gpl no fast-link yes (graphicsPipelineLibrary 1, off by KZV_GPL=0)"},
     {}},
    {"GraphicsPipelineLibraryUsed", false, {}, 0, {"vk caps: gpl yes fast-link yes (graphicsPipelineLibrary 1)\n"}, {}},
    {"NoMeshShaders",
     true,
     {"KZV_TESTLAYER_HIDE_FEATURE=meshShader"},
     0,
     {"vk: mesh shaders: not supported, task/mesh draws are skipped"},
     {}},
    {"FeedbackRestartWithoutTheLayout",
     true,
     {"KZV_TESTLAYER_HIDE_FEATURE=attachmentFeedbackLoopLayout"},
     0,
     {"vk: feedback loops: pass restart + full barrier (attachmentFeedbackLoopLayout 0, dynamicRenderingLocalRead 1)"},
     {}},
    {"FeedbackLayoutByDefault",
     false,
     {},
     0,
     {"vk: feedback loops: feedback layout + by-region barrier (attachmentFeedbackLoopLayout 1, "
      "dynamicRenderingLocalRead 1)",
      "vk: mesh shaders: task and mesh"},
     {}},
    {"FeedbackOffBySetting", false, {"KZV_FEEDBACK=0"}, 0, {"vk: feedback loops: off (KZV_FEEDBACK=0)"}, {}},
    {"HeapCapOnAnIntegratedGpu",
     true,
     {"KZV_TESTLAYER_DEVICE_TYPE=integrated", "KZV_TESTLAYER_HEAP_MIB=100000"},
     0,
     {"vk: integrated GPU, 0 MiB carved out of RAM by the firmware: memory cap ",
      "(KZV_GPU_MEM_LIMIT)", "probe-vkdevice: passed"},
     {"vk: heap 0 limited to 100000 MiB"}},
    {"IntegratedGpuWithTheCapLifted",
     true,
     {"KZV_TESTLAYER_DEVICE_TYPE=integrated", "KZV_GPU_MEM_LIMIT=0"},
     0,
     {"probe-vkdevice: passed"},
     {"vk: integrated GPU", "vk: heap "}},
    {"ThirtySixBitTimestamps", true, {"KZV_TESTLAYER_TS_BITS=36"}, 0, {"probe-vkdevice: passed"}, {}},
    {"RequiredFeatureMissing",
     true,
     {"KZV_TESTLAYER_HIDE_FEATURE=samplerAnisotropy"},
     1,
     {"vk: required feature missing on llvmpipe", ": samplerAnisotropy\n", "probe-vkdevice: FAILED (selftest 1)"},
     {"probe-vkdevice: device"}},
    {"VulkanBelow13",
     true,
     {"KZV_TESTLAYER_API=1.2.0"},
     1,
     {"vk: gpu 0 skipped: Vulkan below 1.3",
      "vk: no device with Vulkan 1.3 and the required extensions (see above)",
      "probe-vkdevice: FAILED (selftest 1)"},
     {}},
    {"RequiredExtensionMissing",
     true,
     {"KZV_TESTLAYER_HIDE_EXT=VK_KHR_push_descriptor"},
     1,
     {"vk: gpu 0 skipped: missing extension VK_KHR_push_descriptor", "probe-vkdevice: FAILED (selftest 1)"},
     {}},
    {"SsboAlignmentRaised",
     false,
     {"KZV_VK_SSBO_ALIGN=0x100"},
     0,
     {"storage buffer offset alignment 256 (device 16)", "storage buffers rounded down to 256"},
     {}},
    {"SsboAlignmentNotPowerOfTwoIgnored",
     false,
     {"KZV_VK_SSBO_ALIGN=48"},
     0,
     {"storage buffer offset alignment 16 (device 16)"},
     {}},
    {"SsboAlignmentNotLargerIgnored",
     true,
     {"KZV_TESTLAYER_SSBO_ALIGN=64", "KZV_VK_SSBO_ALIGN=32"},
     0,
     {"storage buffer offset alignment 64 (device 64)"},
     {}},
    {"SsboAlignmentOfFourUsedExactly",
     true,
     {"KZV_TESTLAYER_SSBO_ALIGN=4"},
     0,
     {"storage buffers exact, alignment 4"},
     {}},
    {"GpuIndexNotUsable",
     false,
     {"KZV_GPU_INDEX=3"},
     1,
     {"vk: KZV_GPU_INDEX=3 is not usable (see above)", "probe-vkdevice: FAILED (selftest 1)"},
     {}},
    {"GpuNameCaseBlind", false, {"KZV_GPU_NAME=LLVMPIPE"}, 0, {"vk: using gpu 0: llvmpipe"}, {}},
    {"NoDriver",
     false,
     {"VK_ICD_FILENAMES=/nonexistent/kzv_icd.json", "VK_DRIVER_FILES=/nonexistent/kzv_icd.json"},
     1,
     {"probe-vkdevice: FAILED (selftest 1)\n"},
     {"probe-vkdevice: device"}},
    {"ValidatedRunHasNoValidationMessage",
     false,
     {"KZV_VK_VALIDATION=1"},
     0,
     {"validation=1\n", "probe-vkdevice: passed (validation errors 0)"},
     {"vk validation"}},
    {"ValidationErrorAtDestructionFails",
     true,
     {"KZV_VK_VALIDATION=1", "KZV_TESTLAYER_BAD_DESTROY=1"},
     1,
     {"probe-vkdevice: optional: ", "vk validation error:", "probe-vkdevice: FAILED (validation errors "},
     {}},
};

class DeviceProbe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(DeviceProbe, LinesAndResult) {
#if KZV_ASAN
  // The skip returns from the test body, so no child is started in such a build.
  GTEST_SKIP() << "the program reserves guest memory at start, which the address-sanitized build cannot give it";
#endif
  const ProbeCase &c = GetParam();
  std::vector<std::string> env = {"KZV_NO_LAUNCHER=1", "KZV_GPU"};
  if (c.layer) {
#ifdef KZV_TESTLAYER_DIR
    // This variable adds a directory to the loader's usual search instead of replacing it, so the
    // validation layer can still be found by the row that uses both layers.
    env.push_back(std::string("VK_ADD_LAYER_PATH=") + KZV_TESTLAYER_DIR);
    // The loader enables a layer named here without the program asking for it.
    env.push_back("VK_INSTANCE_LAYERS=VK_LAYER_KZV_test");
#else
    // Without the layer the row would see the plain driver and fail for the wrong reason. Rows
    // that do not need it still run.
    GTEST_SKIP() << "the test layer is not built in this tree";
#endif
  }
  env.insert(env.end(), c.env.begin(), c.env.end());
  ChildResult r = run_kzv({"--probe-vkdevice"}, env);
  // A wrong exit code does not stop the test, so the missing or unwanted lines are reported as
  // well.
  EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
  for (const std::string &l : c.lines) EXPECT_NE(r.output.find(l), std::string::npos) << l << "\n" << r.output;
  for (const std::string &l : c.absent) EXPECT_EQ(r.output.find(l), std::string::npos) << l << "\n" << r.output;
}

// Rows are named in the test list by their first field, which lets a single fallback be run with a
// filter.
INSTANTIATE_TEST_SUITE_P(Cases, DeviceProbe, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ProbeCase> &i) { return std::string(i.param.name); });

}  // namespace
