// The device's ASTC mode on the software driver (no ASTC sampling): KZV_ASTC's values and their
// lines, the BC7 decision, a decoder that cannot be built, and the hook entries reached through
// the back end's start and the device's teardown.
#include <gtest/gtest.h>
#include <vk_mem_alloc.h>

#include "gfx/qgx/tex/qgx_tex.h"
#include "gfx/vk/mem/pool/vk_pool.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/sync/vk_sync.h"
#include "tests/vk/tex/astc/astc_world.h"

namespace {

// The 0 in this line is the device's missing feature, so fresh() skips where has_astc_ldr is set.
// It is shared by the value cases and the hook test.
constexpr const char *kGpuLine = "vk: ASTC textures: gpu (textureCompressionASTC_LDR 0)";

class AstcMode : public AstcWorld {
 protected:
  // The device up with the settings, the mode not decided yet.
  void fresh(std::initializer_list<ImageSetting> list) {
    start(list);
    if (c->has_astc_ldr) GTEST_SKIP() << "the device samples ASTC";
    // Release puts the mode back to undecided, so the next vk_astc_mode() reads the settings again
    // and writes its lines inside the caller's log capture.
    vk_astc_release();
  }
};

// One value of KZV_ASTC with what must follow from it. The decoder field is 0 or 1 and serves
// twice: as the number of "decoder ready" lines and as the flag in the test view.
struct ModeCase {
  const char *name;
  const char *value;  // KZV_ASTC, null unset
  int mode;
  const char *line;   // the mode line
  const char *extra;  // a line logged once besides, or null
  int decoder;        // the decoder pipeline is built
};

class AstcModes : public AstcMode, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(AstcModes, ValueGivesItsModeAndLines) {
  const ModeCase &k = GetParam();
  fresh({{"KZV_ASTC", k.value}});
  // The mode is asked three times in one capture. Starting from -1 shows that each call gave an
  // answer, and a line count of 1 shows that only one of them decided and logged.
  int modes[3] = {-1, -1, -1}, gpu = -1;
  const std::string log = logged([&] {
    for (int &m : modes) m = vk_astc_mode();
    gpu = vk_astc_gpu();
  });
  for (int m : modes) EXPECT_EQ(m, k.mode);
  // Check mode counts as GPU decoding too, so vk_astc_gpu() is false only for the cpu case here.
  EXPECT_EQ(gpu, k.mode == VK_ASTC_GPU || k.mode == VK_ASTC_CHECK);
  EXPECT_EQ(count_of(log, k.line), 1) << log;
  // Counting the bare prefix catches a second mode line that names another mode, which the count
  // of the full line above would miss.
  EXPECT_EQ(count_of(log, "vk: ASTC textures: "), 1) << log;
  if (k.extra) EXPECT_EQ(count_of(log, k.extra), 1) << log;
  EXPECT_EQ(count_of(log, "vk: ASTC compute decoder ready (pipeline built in "), k.decoder) << log;
  EXPECT_EQ(astc_test_view().decoder, k.decoder);
  // Native sampling stays off in every case, even for KZV_ASTC=native, because the device lacks
  // the feature.
  EXPECT_EQ(vk_astc_native(VK_FORMAT_ASTC_4x4_UNORM_BLOCK), 0);
}

// The case name becomes the test's suffix, so it may hold only letters and digits, as gtest
// requires of parameter names. The null value in Unset stands for a variable that is not set, with
// the same outcome as auto.
INSTANTIATE_TEST_SUITE_P(
    Values, AstcModes,
    ::testing::Values(
        ModeCase{"Unset", nullptr, VK_ASTC_GPU, kGpuLine, nullptr, 1},
        ModeCase{"Auto", "auto", VK_ASTC_GPU, kGpuLine, nullptr, 1},
        ModeCase{"Gpu", "gpu", VK_ASTC_GPU, kGpuLine, nullptr, 1},
        ModeCase{"Cpu", "cpu", VK_ASTC_CPU, "vk: ASTC textures: cpu (textureCompressionASTC_LDR 0)", nullptr, 0},
        ModeCase{"Check", "check", VK_ASTC_CHECK, "vk: ASTC textures: check (textureCompressionASTC_LDR 0)", nullptr,
                 1},
        ModeCase{"NativeWithoutTheFeatureDecodesOnTheGpu", "native", VK_ASTC_GPU, kGpuLine,
                 "vk: KZV_ASTC=native: the device lacks textureCompressionASTC_LDR; gpu", 1},
        ModeCase{"AnythingElseIsAuto", "fast", VK_ASTC_GPU, kGpuLine,
                 "vk: KZV_ASTC=fast is not cpu, gpu, native, check or auto: auto", 1}),
    [](const ::testing::TestParamInfo<ModeCase> &i) { return std::string(i.param.name); });

// Unset means on, and a set value counts by its leading integer: "1x" reads as 1 and gives yes,
// while "off" has no digits, reads as 0 and gives no. With KZV_ASTC=cpu the answer is no even
// though KZV_ASTC_BC7 is unset, since re-encoding belongs to the GPU decode.
TEST_F(AstcMode, ReencodingAsBc7FollowsTheLeadingIntegerOfItsSetting) {
  struct Case {
    const char *astc, *bc7;
    int want;
  } cases[] = {{nullptr, nullptr, 1}, {nullptr, "", 1},   {nullptr, "1", 1},   {nullptr, "2", 1},
               {nullptr, "1x", 1},    {nullptr, "0", 0},  {nullptr, "00", 0},  {nullptr, "off", 0},
               {nullptr, "-0", 0},    {"cpu", nullptr, 0}, {"check", nullptr, 1}};
  fresh({});
  for (const Case &k : cases) {
    SCOPED_TRACE(std::string(k.astc ? k.astc : "-") + " / " + (k.bc7 ? k.bc7 : "unset"));
    settings({{"KZV_ASTC", k.astc}, {"KZV_ASTC_BC7", k.bc7}});
    // The device stays up for all cases. Without this release the answer of the previous case
    // would be kept and the new settings would not be read.
    vk_astc_release();
    // Two calls per case: both must agree, and the line may appear only once.
    int on[2] = {-1, -1};
    const std::string log = logged([&] {
      for (int &o : on) o = vk_astc_bc7();
    });
    EXPECT_EQ(on[0], k.want);
    EXPECT_EQ(on[1], k.want);
    const std::string line = std::string("vk: ASTC textures re-encoded as BC7: ") + (k.want ? "yes" : "no");
    EXPECT_EQ(count_of(log, line), 1) << log;
  }
}

TEST_F(AstcMode, ADecoderThatCannotBeBuiltLeavesDecodingToTheCpu) {
  for (const char *value : {"gpu", "check", "auto"}) {
    SCOPED_TRACE(value);
    fresh({{"KZV_ASTC", value}});
    // The break must be set before the first vk_astc_mode() call, because that call builds the
    // decoder.
    astc_test_break_build(1);
    const std::string log = logged([&] { EXPECT_EQ(vk_astc_mode(), VK_ASTC_CPU); });
    EXPECT_EQ(count_of(log, std::string("vk: ASTC compute decoder unavailable on ") + c->props.deviceName +
                                ": ASTC decodes on the CPU"),
              1)
        << log;
    EXPECT_EQ(count_of(log, "vk: ASTC textures: cpu (textureCompressionASTC_LDR 0)"), 1) << log;
    // The fallback must show in every query: no GPU decoding, no BC7, and a record call that
    // returns 0 so that its caller decodes on the CPU.
    EXPECT_EQ(vk_astc_gpu(), 0);
    EXPECT_EQ(vk_astc_bc7(), 0);
    Tex *dst = image(QGX_FORMAT_RGBA8, 8, 8);
    ASSERT_NE(dst, nullptr);
    EXPECT_EQ(record(buffer_of(std::vector<u8>(64, 0)), {astc_region(0, 8, 8)}, 4, 4, false, dst->pub.image, 0), 0);
    const AstcView v = astc_test_view();
    EXPECT_EQ(v.failed, 1);
    // The sum is zero only if none of the three pipelines was left behind by the failed build.
    EXPECT_EQ(v.decoder + v.bc7_encoder + v.bc1_encoder, 0);
    astc_test_break_build(0);
    drop(dst);
    vk_astc_release();
  }
}

// The back end's start asks for the mode (vk_hooks.astc_mode); the device's teardown releases the
// decoder (vk_hooks.astc_release): its timings are said, its objects destroyed with no validation
// message, and the mode is decided again on the next device.
TEST_F(AstcMode, TheHooksDecideAtTheBackEndsStartAndReleaseAtTheDevicesTeardown) {
  // Timing is switched on so that the teardown has a total to report. start() installs the hooks
  // but does not decide the mode, which is why the mode line is expected from vk_sync_start().
  start({{"KZV_ASTC_TIME", "1"}});
  std::string log = logged([] { vk_sync_start(); });
  EXPECT_EQ(count_of(log, kGpuLine), 1) << log;
  EXPECT_EQ(astc_test_view().mode, VK_ASTC_GPU);
  EXPECT_EQ(astc_test_view().decoder, 1);

  Tex *dst = image(QGX_FORMAT_RGBA8, 64, 64);
  ASSERT_NE(dst, nullptr);
  // 64x64 texels in 4x4 blocks are 16x16 blocks of 16 bytes. The 4096 texels are printed as 0.00 M
  // in the timing line after the teardown.
  ASSERT_EQ(record(buffer_of(std::vector<u8>(16 * 16 * 16, 0)), {astc_region(0, 64, 64)}, 4, 4, false,
                   dst->pub.image, 0),
            1);
  // The fixed scratch and the query pool must exist here, or finding them gone after the shutdown
  // would prove nothing.
  EXPECT_TRUE(astc_test_view().fixed);
  EXPECT_TRUE(astc_test_view().pool);
  drop(dst);
  // The buffers belong to the allocator of the device about to go. They are destroyed now and the
  // list is cleared, so that TearDown does not hand old handles to the next device's allocator.
  for (const Owned &o : owned_) vmaDestroyBuffer(c->vma, o.b, o.a);
  owned_.clear();

  vk_sync_shutdown();
  vk_mem_shutdown();
  log = logged([] { vk_shutdown(); });
  EXPECT_EQ(count_of(log, "vk: ASTC time: 4x4: 1 dispatch batches, 0.00 M texels, "), 1) << log;
  const AstcView v = astc_test_view();
  EXPECT_EQ(v.mode, -1);
  EXPECT_EQ(v.decoder + v.bc7_encoder + v.bc1_encoder + v.fixed + v.pool, 0);
  EXPECT_EQ(vk_validation_errors_total() - errors_before_, 0);

  // A new device decides again.
  ASSERT_EQ(vk_init(), 1);
  // The context is fetched again so that the fixture's own teardown works on the new device.
  c = vk_ctx();
  log = logged([] { vk_sync_start(); });
  EXPECT_EQ(count_of(log, kGpuLine), 1) << log;
  vk_sync_shutdown();
}

}  // namespace
