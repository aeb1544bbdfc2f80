// The HDR10 choice without a display in HDR: the window's state and the device's colour-space
// support come through the seams and the context's flags; the log lines, the game's view, the
// KZV_HDR comparison and the swapchain metadata.
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/base/cfg.h"
#include "gfx/present/gfx_hdr.h"
#include "gfx/present/gfx_hdr_int.h"
#include "gfx/present/gfx_hdr_pick.h"
#include "gfx/vk/device/vk_device.h"

namespace {

// What the faked window reports. The table below uses state 1 for a display in HDR, 0 for one that
// is not and -1 for unknown. White counts in units of 80 nits, and headroom is the peak as a
// multiple of white.
struct Sys {
  int state;
  float white, headroom;
};
Sys g_sys;
// The seam takes a plain function pointer, which cannot capture, so the values come from g_sys; a
// test changes that between picks to simulate a changed display.
int sys_hdr(float *white, float *headroom) {
  *white = g_sys.white;
  *headroom = g_sys.headroom;
  return g_sys.state;
}

int count_of(const std::string &s, const std::string &what) {
  int n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) n++;
  return n;
}

const VkColorSpaceKHR HDR10 = VK_COLOR_SPACE_HDR10_ST2084_EXT;
const VkColorSpaceKHR SRGB = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
// A2R10G10B10 is listed ahead of A2B10G10R10 on purpose: a pick that took the first HDR10 entry
// would fail the cases that expect the second.
const std::vector<VkSurfaceFormatKHR> kBoth = {{VK_FORMAT_B8G8R8A8_UNORM, SRGB},
                                               {VK_FORMAT_A2R10G10B10_UNORM_PACK32, HDR10},
                                               {VK_FORMAT_A2B10G10R10_UNORM_PACK32, HDR10}};
// Without A2B10G10R10 on offer, the other packing has to be taken.
const std::vector<VkSurfaceFormatKHR> kA2R = {{VK_FORMAT_B8G8R8A8_UNORM, SRGB},
                                              {VK_FORMAT_A2R10G10B10_UNORM_PACK32, HDR10}};
// 10-bit formats, but not in the HDR10 colour space.
const std::vector<VkSurfaceFormatKHR> kSdr10 = {{VK_FORMAT_A2B10G10R10_UNORM_PACK32, SRGB},
                                                {VK_FORMAT_B8G8R8A8_UNORM, SRGB}};

class HdrPick : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KZV_VK_VALIDATION", "1", 1);
    unsetenv("KZV_HDR");
    unsetenv("KZV_HDR_FAKE");
    errors_before = vk_validation_errors_total();
    ASSERT_EQ(vk_init(), 1);
    c = vk_ctx();
    // The tests overwrite these two flags of the shared context, so the device's real values are
    // kept for TearDown.
    colorspace = c->has_colorspace;
    hdr_metadata = c->has_hdr_metadata;
    gfx_hdr_test_reset();
    gfx_hdr_seams.sys_hdr = sys_hdr;
    // White 2.5 * 80 = 200 nits, and headroom 4 makes the peak 200 * 4 = 800.
    g_sys = {1, 2.5f, 4};
    // Forced on, so the outcome does not depend on whether the driver under test has the
    // extension.
    c->has_colorspace = 1;
  }
  void TearDown() override {
    gfx_hdr_test_reset();
    unsetenv("KZV_HDR");
    unsetenv("KZV_HDR_FAKE");
    // c is still null if vk_init failed; then there are no flags to restore and no device to shut
    // down.
    if (!c) return;
    c->has_colorspace = colorspace;
    c->has_hdr_metadata = hdr_metadata;
    vk_shutdown();
    unsetenv("KZV_VK_VALIDATION");
    EXPECT_EQ(vk_validation_errors_total() - errors_before, 0);
  }
  VkCtx *c = nullptr;
  int colorspace = 0, hdr_metadata = 0;
  i64 errors_before = 0;
};

// One row of inputs with the outcome expected in three places: the swapchain format, the
// brightness told to the game and the log line.
struct PickCase {
  const char *name;
  Sys sys;
  int colorspace;
  const char *hdr;  // KZV_HDR, null: unset
  const std::vector<VkSurfaceFormatKHR> *formats;
  VkFormat want;  // VK_FORMAT_UNDEFINED: SDR
  u16 peak, white;  // the game's view
  const char *line;
};

// Most rows change one input of the 2.5 / 4 display. Headroom 1 gives no usable peak, so 1000
// stands in; headroom 60 would be 12000 and is capped at 10000; white 0 falls back to 203 with
// peak 1000, whatever the headroom. SDR rows report peak 0 and white 203.
const PickCase kPick[] = {
    {"HdrDisplayPrefersA2B", {1, 2.5f, 4}, 1, nullptr, &kBoth, VK_FORMAT_A2B10G10R10_UNORM_PACK32, 800, 200,
     "gfx: HDR10 output, peak 800 nits, paper white 200 (KZV_HDR auto)"},
    {"UnknownStateTriesToo", {-1, 2.5f, 4}, 1, nullptr, &kA2R, VK_FORMAT_A2R10G10B10_UNORM_PACK32, 800, 200,
     "gfx: HDR10 output, peak 800 nits, paper white 200 (KZV_HDR auto)"},
    {"HeadroomOneKeepsTheDefaultPeak", {1, 2.5f, 1}, 1, nullptr, &kBoth, VK_FORMAT_A2B10G10R10_UNORM_PACK32, 1000,
     200, "gfx: HDR10 output, peak 1000 nits, paper white 200 (KZV_HDR auto)"},
    {"PeakCappedAt10000", {1, 2.5f, 60}, 1, nullptr, &kBoth, VK_FORMAT_A2B10G10R10_UNORM_PACK32, 10000, 200,
     "gfx: HDR10 output, peak 10000 nits, paper white 200 (KZV_HDR auto)"},
    {"UnknownWhite", {1, 0, 4}, 1, nullptr, &kBoth, VK_FORMAT_A2B10G10R10_UNORM_PACK32, 1000, 203,
     "gfx: HDR10 output, peak 1000 nits, paper white 203 (KZV_HDR auto)"},
    {"DisplayNotInHdr", {0, 2.5f, 4}, 1, nullptr, &kBoth, VK_FORMAT_UNDEFINED, 0, 203,
     "gfx: SDR output: the display is not in HDR"},
    {"NoColourSpaceExtension", {1, 2.5f, 4}, 0, nullptr, &kBoth, VK_FORMAT_UNDEFINED, 0, 203,
     "gfx: SDR output: the display offers no HDR10 format (no VK_EXT_swapchain_colorspace)"},
    {"NoHdr10Format", {1, 2.5f, 4}, 1, nullptr, &kSdr10, VK_FORMAT_UNDEFINED, 0, 203,
     "gfx: SDR output: the display offers no HDR10 format"},
    {"SettingOff", {1, 2.5f, 4}, 1, "off", &kBoth, VK_FORMAT_UNDEFINED, 0, 203, "gfx: SDR output (KZV_HDR off)"},
};

// GoogleTest finds this by argument lookup and prints the case's name instead of a dump of the
// struct's bytes.
void PrintTo(const PickCase &k, std::ostream *os) { *os << k.name; }

class HdrPickTable : public HdrPick, public ::testing::WithParamInterface<PickCase> {};

TEST_P(HdrPickTable, FormatBrightnessAndLine) {
  const PickCase &k = GetParam();
  // SetUp has already put the defaults in place; the row replaces them before the pick reads them.
  g_sys = k.sys;
  c->has_colorspace = k.colorspace;
  if (k.hdr) setenv("KZV_HDR", k.hdr, 1);
  // Starts as UNDEFINED, which is also what SDR rows want, so those rows check that a pick without
  // HDR leaves the caller's format alone.
  VkSurfaceFormatKHR chosen{VK_FORMAT_UNDEFINED, SRGB};
  testing::internal::CaptureStderr();
  const bool on = gfx_hdr_pick(k.formats->data(), (u32)k.formats->size(), &chosen);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(on, k.want != VK_FORMAT_UNDEFINED);
  EXPECT_EQ(chosen.format, k.want);
  if (on) EXPECT_EQ(chosen.colorSpace, HDR10);
  // Starting at 1, which no row expects, shows that both values are written for SDR too.
  u16 peak = 1, white = 1;
  EXPECT_EQ(gfx_hdr_output(&peak, &white), on);
  EXPECT_EQ(peak, k.peak);
  EXPECT_EQ(white, k.white);
  // The newline is part of the search because one expected line is the beginning of another: the
  // text for a missing format also starts the one that names the extension. The second count makes
  // sure nothing else was logged.
  EXPECT_EQ(count_of(log, std::string(k.line) + "\n"), 1) << log;
  EXPECT_EQ(count_of(log, "gfx: "), 1) << log;
}

// The case name becomes part of the test name, so it has to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, HdrPickTable, ::testing::ValuesIn(kPick),
                         [](const testing::TestParamInfo<PickCase> &i) { return std::string(i.param.name); });

// A swapchain is made again for many reasons; the outcome is logged only when it changed.
TEST_F(HdrPick, LogsEachOutcomeOnce) {
  VkSurfaceFormatKHR chosen{};
  testing::internal::CaptureStderr();
  // Three picks with the same outcome may give one line. The two SDR picks below add a second, and
  // the new brightness a third, which is the total checked at the end.
  for (int i = 0; i < 3; i++) gfx_hdr_pick(kBoth.data(), (u32)kBoth.size(), &chosen);
  g_sys.state = 0;
  for (int i = 0; i < 2; i++) gfx_hdr_pick(kBoth.data(), (u32)kBoth.size(), &chosen);
  // Still HDR, but brighter: 3 * 80 = 240 nits white and 240 * 4 = 960 peak. A change of numbers
  // alone counts as a new outcome.
  g_sys = {1, 3, 4};
  gfx_hdr_pick(kBoth.data(), (u32)kBoth.size(), &chosen);
  gfx_hdr_pick(kBoth.data(), (u32)kBoth.size(), &chosen);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(log, "gfx: HDR10 output, peak 800 nits, paper white 200 (KZV_HDR auto)\n"), 1) << log;
  EXPECT_EQ(count_of(log, "gfx: SDR output: the display is not in HDR\n"), 1) << log;
  EXPECT_EQ(count_of(log, "gfx: HDR10 output, peak 960 nits, paper white 240 (KZV_HDR auto)\n"), 1) << log;
  EXPECT_EQ(count_of(log, "gfx: "), 3) << log;
}

// KZV_HDR is compared whole: a value longer than any short copy does not ask for a new swapchain
// at every present, and a change in its tail is still a change.
TEST_F(HdrPick, SettingChangesAreSeenWhole) {
  VkSurfaceFormatKHR chosen{};
  EXPECT_FALSE(gfx_hdr_cfg_changed());  // nothing chosen yet
  setenv("KZV_HDR", "automatic-please", 1);
  testing::internal::CaptureStderr();
  gfx_hdr_pick(kBoth.data(), (u32)kBoth.size(), &chosen);
  testing::internal::GetCapturedStderr();
  // Asked repeatedly, because a comparison against a shortened copy would report a change each
  // time, although the setting is the one just picked with.
  for (int i = 0; i < 3; i++) EXPECT_FALSE(gfx_hdr_cfg_changed());
  // Differs from the earlier value in its last letter alone.
  setenv("KZV_HDR", "automatic-pleasE", 1);
  EXPECT_TRUE(gfx_hdr_cfg_changed());
  setenv("KZV_HDR", "off", 1);
  EXPECT_TRUE(gfx_hdr_cfg_changed());
  testing::internal::CaptureStderr();
  // The pick takes over the current setting, which ends the change reported above; asking does
  // not.
  EXPECT_FALSE(gfx_hdr_pick(kBoth.data(), (u32)kBoth.size(), &chosen));
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(gfx_hdr_cfg_changed());
  // The last pick saw "off", so going back to the default is a change as well.
  unsetenv("KZV_HDR");  // the default, "auto"
  EXPECT_TRUE(gfx_hdr_cfg_changed());
}

// The metadata call, recorded in place of the device's function.
struct Md {
  // lookups and calls are counted apart, to tell a cached function pointer from one fetched for
  // each swapchain.
  int lookups = 0, calls = 0;
  VkSwapchainKHR sc = VK_NULL_HANDLE;
  VkHdrMetadataEXT md{};
};
Md g_md;
// Has the signature and calling convention of the Vulkan function, since the code under test calls
// it through that pointer type. The metadata is copied because the caller's struct may be gone
// once the call returns.
void VKAPI_CALL record_md(VkDevice, uint32_t n, const VkSwapchainKHR *sc, const VkHdrMetadataEXT *md) {
  g_md.calls++;
  ASSERT_EQ(n, 1u);
  g_md.sc = sc[0];
  g_md.md = md[0];
}
// Answers to one name, so a lookup under another name yields null and no call is recorded.
void *lookup_md(const char *name) {
  g_md.lookups++;
  return std::string(name) == "vkSetHdrMetadataEXT" ? (void *)record_md : nullptr;
}

TEST_F(HdrPick, MetadataOfAnHdrSwapchain) {
  g_md = Md{};
  gfx_hdr_seams.device_fn = lookup_md;
  c->has_hdr_metadata = 1;
  VkSurfaceFormatKHR chosen{};
  // An invented handle: record_md merely stores it, and it reaches no real driver function.
  const VkSwapchainKHR sc = (VkSwapchainKHR)(uintptr_t)0x1234;
  // SDR: nothing set.
  g_sys.state = 0;
  testing::internal::CaptureStderr();
  gfx_hdr_pick(kBoth.data(), (u32)kBoth.size(), &chosen);
  // The extension is present here, so it is the SDR outcome alone that must hold the call back.
  gfx_hdr_metadata(sc);
  EXPECT_EQ(g_md.calls, 0);
  // HDR at white 2.5, headroom 4.
  g_sys = {1, 2.5f, 4};
  ASSERT_TRUE(gfx_hdr_pick(kBoth.data(), (u32)kBoth.size(), &chosen));
  testing::internal::GetCapturedStderr();
  gfx_hdr_metadata(sc);
  gfx_hdr_metadata(sc);
  // Two HDR swapchains need two calls but one lookup: the function pointer is kept.
  EXPECT_EQ(g_md.lookups, 1);
  EXPECT_EQ(g_md.calls, 2);
  EXPECT_EQ(g_md.sc, sc);
  const VkHdrMetadataEXT &m = g_md.md;
  EXPECT_EQ(m.sType, VK_STRUCTURE_TYPE_HDR_METADATA_EXT);
  // The BT.2020 primaries, followed by the D65 white point.
  EXPECT_FLOAT_EQ(m.displayPrimaryRed.x, 0.708f);
  EXPECT_FLOAT_EQ(m.displayPrimaryRed.y, 0.292f);
  EXPECT_FLOAT_EQ(m.displayPrimaryGreen.x, 0.170f);
  EXPECT_FLOAT_EQ(m.displayPrimaryGreen.y, 0.797f);
  EXPECT_FLOAT_EQ(m.displayPrimaryBlue.x, 0.131f);
  EXPECT_FLOAT_EQ(m.displayPrimaryBlue.y, 0.046f);
  EXPECT_FLOAT_EQ(m.whitePoint.x, 0.3127f);
  EXPECT_FLOAT_EQ(m.whitePoint.y, 0.3290f);
  // Peak luminance and peak content level are both the computed 800 nits; the frame average is the
  // paper white, 200.
  EXPECT_EQ(m.maxLuminance, 800.0f);
  EXPECT_EQ(m.minLuminance, 0.0f);
  EXPECT_EQ(m.maxContentLightLevel, 800.0f);
  EXPECT_EQ(m.maxFrameAverageLightLevel, 200.0f);
}

TEST_F(HdrPick, NoMetadataWithoutTheExtension) {
  g_md = Md{};
  gfx_hdr_seams.device_fn = lookup_md;
  // HDR is picked all the same. Without the extension not even the lookup may happen.
  c->has_hdr_metadata = 0;
  VkSurfaceFormatKHR chosen{};
  testing::internal::CaptureStderr();
  ASSERT_TRUE(gfx_hdr_pick(kBoth.data(), (u32)kBoth.size(), &chosen));
  testing::internal::GetCapturedStderr();
  gfx_hdr_metadata((VkSwapchainKHR)(uintptr_t)0x1234);
  EXPECT_EQ(g_md.lookups, 0);
  EXPECT_EQ(g_md.calls, 0);
}

// The diagnostic fake: the game is told HDR while the swapchain stays SDR.
TEST_F(HdrPick, FakeHdrOnAnSdrDisplay) {
  setenv("KZV_HDR_FAKE", "1", 1);
  g_sys.state = 0;
  VkSurfaceFormatKHR chosen{VK_FORMAT_UNDEFINED, SRGB};
  testing::internal::CaptureStderr();
  EXPECT_FALSE(gfx_hdr_pick(kBoth.data(), (u32)kBoth.size(), &chosen));
  testing::internal::GetCapturedStderr();
  // The fake reaches the game's view and not the swapchain: the format stays untouched while
  // gfx_hdr_output reports HDR. Its numbers are the defaults 1000 and 203, not the 800 and 200 the
  // window's values would give.
  EXPECT_EQ(chosen.format, VK_FORMAT_UNDEFINED);
  u16 peak = 0, white = 0;
  EXPECT_TRUE(gfx_hdr_output(&peak, &white));
  EXPECT_EQ(peak, 1000);
  EXPECT_EQ(white, 203);
}

TEST_F(HdrPick, FakeOffAndOutsideTheBBlocks) {
  for (const char *v : {"0", "ab"}) {  // without KZV_AB every block is an A block
    // Each value starts from a clean state, so the second does not see what the first left behind.
    gfx_hdr_test_reset();
    setenv("KZV_HDR_FAKE", v, 1);
    u16 peak = 1, white = 1;
    EXPECT_FALSE(gfx_hdr_output(&peak, &white)) << v;
    EXPECT_EQ(peak, 0) << v;
    EXPECT_EQ(white, 203) << v;
  }
}

// "ab": HDR is faked only in the B blocks of an A/B comparison (A B B A of KZV_AB seconds). The
// blocks' length is read once per process, so this runs in a child of its own.
i64 g_world_us;
i64 world_clock(void) { return g_world_us; }
// Runs in the child process and reports through its exit code. The variables are set before the
// first query, because the block length is kept once it has been read.
[[noreturn]] void fake_in_blocks(void) {
  setenv("KZV_AB", "1", 1);
  setenv("KZV_HDR_FAKE", "ab", 1);
  gfx_hdr_test_reset();
  cfg_set_world_clock(world_clock);
  const struct {
    i64 at;
    bool on;
  } seen[] = {{500000, false}, {1500000, true}, {2500000, true}, {3500000, false}, {5500000, true}};
  for (const auto &s : seen) {
    g_world_us = s.at;
    u16 peak = 0, white = 0;
    const bool on = gfx_hdr_output(&peak, &white);
    if (on != s.on || peak != (s.on ? 1000 : 0) || white != 203) {
      fprintf(stderr, "at %lld: on %d peak %u white %u\n", (long long)s.at, on, peak, white);
      _exit(1);
    }
  }
  // _exit ends the child at once, without exit handlers or static destructors.
  _exit(0);
}

TEST(HdrFake, OnlyInTheBBlocks) {
  // This style starts the test program afresh for the child, so nothing an earlier test cached in
  // this process, such as the block length, is carried over.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(fake_in_blocks(), testing::ExitedWithCode(0), "");
}

}  // namespace
