// DLSS set-up around the device and frame generation's control, through the fake bridge: the
// vendor check, queues and extensions, the multiplier rule and its lines, pausing and resuming,
// the state read each present.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "gfx/present/dlss/sl_preset_int.h"
#include "gfx/present/dlss/sl_shim.h"
#include "gfx/present/dlss/sl_shim_int.h"
#include "gfx/present/dlss/vk_dlss_int.h"
#include "tests/present/dlss/fake_bridge.h"

namespace {

// The dlss_deps hooks are plain function pointers and can't carry a test object, so the values
// they answer with sit at file scope. SetUp clears them; a test changes them between presents to
// act as the menu, the movie player or the monitor.
int g_menu, g_movie;
double g_hz;
int menu(void) { return g_menu; }
int movie(void) { return g_movie; }
double hz(void) { return g_hz; }
u32 images(void) { return 3; }

class Dlss : public ::testing::Test {
 protected:
  // The fake goes in before vk_dlss_reset, so a bridge call made from there on meets the fake and
  // not the system's loader. dlss_deps is copied before it is replaced, because TearDown has to
  // put the same hooks back for tests outside this fixture.
  void SetUp() override {
    setenv("KZV_UPSCALER", "dlss", 1);
    setenv("KZV_FRAMEGEN_TYPE", "dlss", 1);
    setenv("KZV_DLSSG", "3", 1);
    fake = &fake_bridge_install();
    vk_dlss_reset();
    vk_dlssg_reset_counters();
    saved = dlss_deps;
    dlss_deps = DlssDeps{menu, movie, hz, images};
    g_menu = g_movie = 0;
    g_hz = 0;
  }
  // Shutdown comes first, while the fake is still the installed loader. The environment is cleared
  // last, so no setting leaks into the next test.
  void TearDown() override {
    vk_dlss_shutdown();
    fake_bridge_remove();
    dlss_deps = saved;
    unsetenv("KZV_UPSCALER");
    unsetenv("KZV_FRAMEGEN_TYPE");
    unsetenv("KZV_DLSSG");
  }
  // Instance, device and hand-over as the device code calls them; returns the log.
  std::string up(u32 vendor = 0x10DE, u32 family_queues = 4) {
    testing::internal::CaptureStderr();
    const char *names[8] = {"VK_KHR_swapchain"};
    VkExtensionProperties avail[2]{};
    strcpy(avail[0].extensionName, "VK_KHR_swapchain");
    strcpy(avail[1].extensionName, "VK_X");
    // The 99 is a marker: a test that expects 0 extra queues then shows that vk_dlss_pre_device
    // wrote the value itself.
    u32 count = 1, extra = 99;
    vk_dlss_pre_instance(avail, 2, names, &count, 8);
    // Set back to the one listed name, so that dev_count holds device extensions only and nothing
    // the instance step may have appended.
    count = 1;
    vk_dlss_pre_device(vendor, avail, 2, names, &count, 8, &extra);
    dev_count = count;
    extra_queues = extra;
    vk_dlss_post_device(VK_NULL_HANDLE, VK_NULL_HANDLE, VK_NULL_HANDLE, 0, family_queues);
    return testing::internal::GetCapturedStderr();
  }
  // One present with a tagged frame (or not).
  void present(bool tagged, bool hdr = false) {
    // The tag is set by hand because no upscaling pass runs here. The frame count is asked for
    // again at each present, so a changed setting or hook takes effect on the next one.
    D.fg_tagged = tagged;
    vk_dlssg_present(vk_dlssg_frames(), hdr);
  }
  FakeBridge *fake = nullptr;
  DlssDeps saved{};
  u32 dev_count = 0, extra_queues = 0;
};

// 0x1002 is AMD's PCI vendor id. The bridge must be shut down exactly once, and the count of extra
// queues must come back as 0, not the 99 that up() put in.
TEST_F(Dlss, NotNvidiaFallsBackAndShutsDown) {
  const std::string log = up(0x1002);
  EXPECT_EQ(count_of(log, "dlss: not an NVIDIA GPU: DLSS unavailable, the upscaler is FSR 1"), 1) << log;
  EXPECT_EQ(fake->shutdowns, 1);
  EXPECT_EQ(vk_dlss_active(), 0);
  EXPECT_EQ(vk_dlssg_frames(), 0u);
  EXPECT_EQ(extra_queues, 0u);
}

// Three extensions are asked for but only one is added: 1 listed + VK_X = 2. The family has a
// single queue, so although two extra ones are requested, both indices fall back to queue 0 and
// DLSS stays active.
TEST_F(Dlss, QueuesAndExtensionsForTheBridge) {
  fake->dev_ext[SL_FEATURE_DLSS] = {"VK_X", "VK_EXT_buffer_device_address", "VK_KHR_swapchain"};
  fake->gfx_queues[SL_FEATURE_DLSS] = 1;
  fake->compute_queues[SL_FEATURE_DLSS] = 1;
  const std::string log = up(0x10DE, 1);
  EXPECT_EQ(dev_count, 2u);  // VK_X; the buffer-address one and a name already listed are left out
  EXPECT_EQ(extra_queues, 2u);
  EXPECT_EQ(count_of(log, "dlss: device extension VK_X for Streamline"), 1) << log;
  EXPECT_EQ(count_of(log, "dlss: graphics family has 1 queue(s); Streamline sharing queue 0"), 1) << log;
  EXPECT_EQ(fake->vk.graphics_index, 0u);
  EXPECT_EQ(fake->vk.compute_index, 0u);
  EXPECT_EQ(vk_dlss_active(), 1);
}

// With four queues in the family there is room: index 0 stays with the device, the one graphics
// queue gets index 1 and the one compute queue follows at 2.
TEST_F(Dlss, QueuesPlacedAfterTheDevicesOwn) {
  fake->gfx_queues[SL_FEATURE_DLSS] = 1;
  fake->compute_queues[SL_FEATURE_DLSS] = 1;
  up(0x10DE, 4);
  EXPECT_EQ(fake->vk.graphics_index, 1u);
  EXPECT_EQ(fake->vk.compute_index, 2u);
}

// Giving up must also leave the extra queue count at 0, or the device would be created with queues
// that nobody uses.
TEST_F(Dlss, TooManyQueuesGivesUp) {
  fake->gfx_queues[SL_FEATURE_DLSS] = 9;
  fake->compute_queues[SL_FEATURE_DLSS] = 7;
  const std::string log = up();
  EXPECT_EQ(count_of(log, "dlss: Streamline asks for 9 graphics and 7 compute queues: too many, DLSS unavailable"), 1)
      << log;
  EXPECT_EQ(vk_dlss_active(), 0);
  EXPECT_EQ(extra_queues, 0u);
}

// frames counts generated frames only, so the multiplier in the lines is frames + 1.
struct MultCase {
  const char *setting;
  u32 gpu_max;  // largest generated-frame count, 0 unknown
  double hz;
  u32 frames;
  const char *line;  // null: no multiplier line
};
// The GPU's limit caps the count: setting 3 wants 2 generated frames, a maximum of 1 leaves 1,
// hence 2x. The monitor only causes a warning, reckoned at 60 game frames a second: 4 x 60 = 240
// is above 60 Hz and 3 x 60 = 180 is above 120 Hz, yet both counts stay. 2 x 60 = 120 equals 120
// Hz and gives no line. A rate of 0 gives no monitor warning, and "off" and "1" both mean no
// generated frames.
const MultCase kMult[] = {
    {"3", 1, 0, 1, "dlss: frame generation using 2x (settings 3x; GPU max 2x)"},
    {"4", 0, 60, 3, "dlss: frame generation 4x may exceed monitor 60 Hz at ~60 game fps (settings 4x; not capped)"},
    {"2", 0, 240, 1, nullptr},
    {"2", 0, 120, 1, nullptr},
    {"3", 0, 120, 2, "dlss: frame generation 3x may exceed monitor 120 Hz at ~60 game fps (settings 3x; not capped)"},
    {"off", 0, 0, 0, nullptr},
    {"1", 0, 0, 0, nullptr},
};
class DlssMult : public Dlss, public ::testing::WithParamInterface<MultCase> {};
TEST_P(DlssMult, FramesAndLines) {
  const MultCase &k = GetParam();
  // Must be set before up(), because the hand-over is where the bridge is asked for its state.
  fake->fg_state.max_frames = k.gpu_max;
  setenv("KZV_DLSSG", k.setting, 1);
  up();
  g_hz = k.hz;
  testing::internal::CaptureStderr();
  // Asked twice on purpose: the count has to stay the same while the line below appears only once.
  EXPECT_EQ(vk_dlssg_frames(), k.frames);
  EXPECT_EQ(vk_dlssg_frames(), k.frames);
  const std::string log = testing::internal::GetCapturedStderr();
  if (k.line) EXPECT_EQ(count_of(log, k.line), 1) << log;  // once for the setting
  else EXPECT_EQ(count_of(log, "dlss: frame generation"), 0) << log;
}
INSTANTIATE_TEST_SUITE_P(All, DlssMult, ::testing::ValuesIn(kMult));

// The settings are read at each call, so changing the environment is enough and up() isn't
// repeated. KZV_DLSSG is 3 throughout, which gives the 2 generated frames at the start; either of
// the other two settings alone brings that to 0.
TEST_F(Dlss, OffUnlessBothSettingsSayDlss) {
  up();
  EXPECT_EQ(vk_dlssg_frames(), 2u);
  setenv("KZV_FRAMEGEN_TYPE", "quarvo", 1);
  EXPECT_EQ(vk_dlssg_frames(), 0u);
  setenv("KZV_FRAMEGEN_TYPE", "dlss", 1);
  setenv("KZV_UPSCALER", "fsr", 1);
  EXPECT_EQ(vk_dlssg_frames(), 0u);
  EXPECT_EQ(vk_dlss_active(), 0);
}

// Four presents lead to three option calls: on, off when the menu opens, nothing for the second
// present inside it, and on again after it closes.
TEST_F(Dlss, MenuPausesAndResumes) {
  up();
  testing::internal::CaptureStderr();
  present(true);
  g_menu = 1;
  present(true);
  present(true);
  g_menu = 0;
  present(true);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(log, "dlss: frame generation 3x on"), 2) << log;
  EXPECT_EQ(count_of(log, "dlss: frame generation off for now"), 1) << log;
  // Options change only when the wanted count does.
  ASSERT_EQ(fake->fg_options.size(), 3u);
  EXPECT_EQ(fake->fg_options[0].frames, 2u);
  EXPECT_EQ(fake->fg_options[1].mode, SL_FG_OFF);
  EXPECT_EQ(fake->fg_options[2].mode, SL_FG_ON);
  // The 3 comes from the images() hook.
  EXPECT_EQ(fake->fg_options[0].back_buffers, 3u);
  // The running value is the multiplier, real frame included: 2 generated + 1 = 3.
  EXPECT_EQ(vk_dlssg_running(), 3u);
}

// Each row has one reason to pause and leaves the others out, so a failing row names the condition
// that was missed.
struct PauseCase {
  const char *name;
  bool hdr, tagged;
  int menu, movie;
};
const PauseCase kPause[] = {
    {"Hdr", true, true, 0, 0},
    {"Untagged", false, false, 0, 0},
    {"Menu", false, true, 1, 0},
    {"Movie", false, true, 0, 1},
};
class DlssPause : public Dlss, public ::testing::WithParamInterface<PauseCase> {};
TEST_P(DlssPause, NeverGenerates) {
  const PauseCase &k = GetParam();
  up();
  g_menu = k.menu;
  g_movie = k.movie;
  // Three presents but one option call: off is sent at the first even though generation was never
  // on, and then not repeated.
  for (int i = 0; i < 3; i++) present(k.tagged, k.hdr);
  ASSERT_EQ(fake->fg_options.size(), 1u);  // set off once
  EXPECT_EQ(fake->fg_options[0].mode, SL_FG_OFF);
  EXPECT_EQ(vk_dlssg_running(), 0u);
  // So a paused present must not ask for the state at all.
  EXPECT_EQ(fake->count("fg_state"), 1);  // only the hand-over's query
}
INSTANTIATE_TEST_SUITE_P(All, DlssPause, ::testing::ValuesIn(kPause),
                         [](const auto &i) { return std::string(i.param.name); });

// The script holds one failure, used up by the first present; the second call finds the list empty
// and gets 0. A failed call must not be remembered as sent, or the second present would see no
// change and generation would stay off.
TEST_F(Dlss, FailedOptionsAreTriedAgain) {
  up();
  fake->script["fg_options"] = {3};
  present(true);
  EXPECT_EQ(vk_dlssg_running(), 0u);
  present(true);
  EXPECT_EQ(vk_dlssg_running(), 3u);
  EXPECT_EQ(fake->fg_options.size(), 2u);
}

// The wanted count is the same in both presents, so the second option call can only come from the
// swapchain call having dropped what was last sent.
TEST_F(Dlss, SwapchainLoadsAndForgetsTheOptions) {
  up();
  present(true);
  vk_dlssg_swapchain(1);
  present(true);
  EXPECT_EQ(fake->fg_options.size(), 2u);
  EXPECT_TRUE(fake->fg_loaded);
}

// The status line stops after four although the status stays set for all 600 presents. The fake
// reports 3 presented frames at each query, so 600 x 3 = 1800.
TEST_F(Dlss, StateCountsPresentsAndLogsStatusFourTimes) {
  up();
  fake->fg_state.presented = 3;
  fake->fg_state.status = 2;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 600; i++) present(true);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(log, "dlss: frame generation status 0x2 (1 resolution too low, 2 no Reflex, 4 HDR format, 8 "
                          "constants)"),
            4)
      << log;
  EXPECT_EQ(count_of(log, "dlss: frame generation 3x running, status 2 (the plugin counted 1800 presents over the "
                          "last 600 game frames)"),
            1)
      << log;
  // Taking the total also clears it, which is why the second call gives 0.
  EXPECT_EQ(vk_dlssg_take_presented(), 1800u);
  EXPECT_EQ(vk_dlssg_take_presented(), 0u);
}

// The handle is a made-up number that is only passed along. Taking the fence empties the slot, so
// one value can't be waited on by two presents.
TEST_F(Dlss, InputFenceHandedToTheNextPresentOnce) {
  up();
  fake->fg_state.inputs_fence = reinterpret_cast<VkSemaphore>(0x77);
  fake->fg_state.inputs_value = 41;
  present(true);
  VkSemaphore sem = VK_NULL_HANDLE;
  u64 v = 0;
  ASSERT_EQ(sl_shim_fg_inputs_take(&sem, &v), 1);
  EXPECT_EQ(v, 41u);
  EXPECT_EQ(sl_shim_fg_inputs_take(&sem, &v), 0);
}

// Driver settings whose global profile forces a multiplier override of 3 generated frames.
int drs_ok(void) { return 0; }
// The session is a made-up handle; none of these functions look at it.
int drs_create(NvdrsSession *s) {
  *s = reinterpret_cast<NvdrsSession>(1);
  return 0;
}
// Serves three entries of the table, destroy, load and save, which share this signature.
int drs_session(NvdrsSession) { return 0; }
// Together with drs_no_profile this leaves no profile for the executable, so only the global one
// can supply the override.
int drs_no_app(NvdrsSession, const u16 *, NvdrsProfileHandle *, NvdrsApplication *) { return -163; }
int drs_no_profile(NvdrsSession, const u16 *, NvdrsProfileHandle *) { return -163; }
int drs_create_profile(NvdrsSession, NvdrsProfile *, NvdrsProfileHandle *) { return -1; }
int drs_create_app(NvdrsSession, NvdrsProfileHandle, NvdrsApplication *) { return -1; }
int drs_set(NvdrsSession, NvdrsProfileHandle, NvdrsSetting *) { return -1; }
// Answers for the frame count alone; -160 tells the caller that any other setting, the preset
// included, isn't there.
int drs_get(NvdrsSession, NvdrsProfileHandle, u32 id, NvdrsSetting *s) {
  if (id != NVDRS_FG_FRAMES) return -160;
  s->current.dword = 3;
  return 0;
}
int drs_del(NvdrsSession, NvdrsProfileHandle, u32) { return -1; }
int drs_global(NvdrsSession, NvdrsProfileHandle *p) {
  *p = reinterpret_cast<NvdrsProfileHandle>(2);
  return 0;
}
// Filled by position, so the order has to match the fields of DrsOps.
const DrsOps kForcing = {drs_ok,      drs_create,     drs_session,        drs_session,    drs_session,
                         drs_no_app,  drs_no_profile, drs_create_profile, drs_create_app, drs_set,
                         drs_get,     drs_del,        drs_global};
const DrsOps *load_forcing(void) { return &kForcing; }
constexpr DrsLoader kForcingLoader = {load_forcing};

// The setting asks for 3x while the profile forces 3 generated frames, which is 4x. The loader has
// to be in place before up() so that the override is there to be found.
TEST_F(Dlss, DriverOverrideIsSaidAfterTheOnLine) {
  sl_preset_set_loader(&kForcingLoader);
  up();
  EXPECT_EQ(vk_dlssg_driver_mult(), 4u);
  testing::internal::CaptureStderr();
  present(true);
  const std::string log = testing::internal::GetCapturedStderr();
  // Put back before the ASSERT lines, since those leave the test when they fail and would let the
  // forcing driver leak into later tests.
  sl_preset_set_loader(nullptr);
  const size_t on = log.find("dlss: frame generation 3x on");
  const size_t forced = log.find("dlss: the driver profile (NVIDIA App override) makes it 4x");
  ASSERT_NE(on, std::string::npos) << log;
  ASSERT_NE(forced, std::string::npos) << log;
  EXPECT_LT(on, forced);
}

// Uses no fixture, because the system's own loader has to answer. Three set-up calls in a row must
// give the line once and add neither extensions nor queues.
TEST(DlssProduct, UnavailableOnThisSystem) {
  setenv("KZV_UPSCALER", "dlss", 1);
  vk_dlss_reset();
  fake_bridge_remove();
  testing::internal::CaptureStderr();
  const char *names[4];
  u32 count = 0, extra = 0;
  vk_dlss_pre_instance(nullptr, 0, names, &count, 4);
  vk_dlss_pre_device(0x10DE, nullptr, 0, names, &count, 4, &extra);
  vk_dlss_post_device(VK_NULL_HANDLE, VK_NULL_HANDLE, VK_NULL_HANDLE, 0, 1);
  const std::string log = testing::internal::GetCapturedStderr();
  unsetenv("KZV_UPSCALER");
  EXPECT_EQ(count_of(log, "dlss: NVIDIA Streamline is not available on Linux: DLSS unavailable"), 1);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(extra, 0u);
  EXPECT_EQ(vk_dlss_active(), 0);
}

}  // namespace
