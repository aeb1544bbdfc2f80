// The vendor bridge through the fake: the order of its calls over a run, what each call is given,
// its failure lines and their caps, and shutdown running once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "gfx/present/dlss/sl_shim.h"
#include "gfx/present/dlss/sl_shim_int.h"
#include "tests/present/dlss/fake_bridge.h"

namespace {

// Installs the fake before each test and removes it afterwards. SetUp also clears KZV_DLSS_LOG,
// because a value inherited from the shell would turn on verbose logging and change the
// preferences that sl_shim_init passes on.
class Bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("KZV_DLSS_LOG");
    fake = &fake_bridge_install();
  }
  void TearDown() override { fake_bridge_remove(); }
  FakeBridge *fake = nullptr;
};

// Builds a frame with a 1280x720 input and a 1920x1080 output, so a test can tell from a width
// which size was used. The image handles are made-up non-null numbers, not Vulkan objects, so such
// a frame may only go to the fake. Without bias that image stays null, which leaves the hint tags
// out.
SlShimFrame frame_of(bool bias, bool fg) {
  SlShimFrame f{};
  f.frame_index = 7;
  f.mode = 1;
  f.model = 1;
  f.in_w = 1280;
  f.in_h = 720;
  f.out_w = 1920;
  f.out_h = 1080;
  f.depth.image = reinterpret_cast<VkImage>(0x10);
  f.mvec.image = reinterpret_cast<VkImage>(0x11);
  f.color_in.image = reinterpret_cast<VkImage>(0x12);
  f.color_out.image = reinterpret_cast<VkImage>(0x13);
  if (bias) f.bias.image = reinterpret_cast<VkImage>(0x14);
  f.fg = fg;
  return f;
}

TEST_F(Bridge, ARunCallsInTheOrderOfSetUpThenFrames) {
  // The whole mask is compared, not just tested for being above zero, because the call list below
  // holds only when all three features came up.
  ASSERT_EQ(fake_bridge_up(true), SL_HAVE_DLSS | SL_HAVE_FG | SL_HAVE_REFLEX);
  sl_shim_fg_loaded(1);
  const SlShimFrame f = frame_of(false, false);
  ASSERT_EQ(sl_shim_evaluate(VK_NULL_HANDLE, &f), 1);
  sl_shim_shutdown();
  // The full sequence is compared, so an added, dropped or moved bridge call fails here and the
  // list must change with it. Entries with a colon carry a feature id or a function name. The
  // first set_loaded belongs to set-up, the second to sl_shim_fg_loaded(1).
  const std::vector<std::string> want = {
      "init",
      // requirements: DLSS, common, then the three frame-generation features
      "requirements:0", "requirements:4294967295", "requirements:1000", "requirements:3", "requirements:4",
      "set_vulkan_info", "supported:0", "function:slDLSSGetOptimalSettings", "function:slDLSSSetOptions",
      "supported:3", "function:slReflexSetOptions", "function:slReflexSleep", "supported:4",
      "function:slPCLSetMarker", "reflex_options", "supported:1000", "function:slDLSSGSetOptions",
      "function:slDLSSGGetState", "set_loaded",
      // the swapchain loads frame generation
      "set_loaded",
      // one evaluation
      "dlss_options", "set_constants", "set_tag", "evaluate"};
  EXPECT_EQ(fake->calls, want);
  // The list above ends at evaluate even though shutdown has already run: the fake counts
  // shutdowns apart from its calls.
  EXPECT_EQ(fake->shutdowns, 1);
  // Reflex starts off; frame generation is unloaded after the hand-over, loaded for the swapchain.
  ASSERT_EQ(fake->reflex_options.size(), 1u);
  EXPECT_EQ(fake->reflex_options[0].mode, SL_REFLEX_OFF);
  EXPECT_EQ(fake->loaded_sets, (std::vector<bool>{false, true}));
  // After shutdown every operation is inert again.
  EXPECT_EQ(sl_shim_evaluate(VK_NULL_HANDLE, &f), 0);
  EXPECT_EQ(sl_shim_reflex_sleep(3), 0);
}

TEST_F(Bridge, PreferencesNameTheFolderFeaturesAndFlags) {
  ASSERT_EQ(sl_shim_init("/game/dir", 1), 1);
  EXPECT_EQ(fake->prefs.flags, 0x85u);
  EXPECT_EQ(fake->prefs.n_features, 4u);
  EXPECT_EQ(fake->prefs.features[0], SL_FEATURE_DLSS);
  // With frame generation asked for by the second argument, four features are requested, and DLSS
  // has to come first.
  EXPECT_EQ(fake->prefs.features[1], SL_FEATURE_DLSS_G);
  EXPECT_EQ(fake->plugin_paths, (std::vector<std::string>{"/game/dir"}));
  EXPECT_EQ(fake->prefs.log_level, SL_LOG_LEVEL_DEFAULT);
  EXPECT_STREQ(fake->prefs.engine_version, "kzv-quarvo");
  EXPECT_EQ(strlen(fake->prefs.project_id), 36u);
  // Already initialised: no second init.
  EXPECT_EQ(sl_shim_init("/game/dir", 1), 1);
  // The repeated sl_shim_init still returns 1, so a caller can't tell it from the first. Only the
  // fake's count shows that nothing was initialised again.
  EXPECT_EQ(fake->count("init"), 1);
}

TEST_F(Bridge, LogFolderTurnsVerboseOn) {
  // Must be set before sl_shim_init, which takes the log level and folder from it.
  setenv("KZV_DLSS_LOG", "/tmp/sl-logs", 1);
  ASSERT_EQ(sl_shim_init("/game", 0), 1);
  unsetenv("KZV_DLSS_LOG");
  EXPECT_EQ(fake->prefs.log_level, SL_LOG_LEVEL_VERBOSE);
  EXPECT_EQ(fake->logs_path, "/tmp/sl-logs");
}

// One absent plugin file costs the whole frame generation group, Reflex included: the mask is
// exactly SL_HAVE_DLSS and only one feature is requested, although frame generation was asked for.
// Set-up itself still succeeds and logs its ready line.
TEST_F(Bridge, MissingPluginFileLoadsDlssAlone) {
  fake->missing_files = {"sl.pcl.dll"};
  testing::internal::CaptureStderr();
  const int have = fake_bridge_up(true);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(have, SL_HAVE_DLSS);
  EXPECT_EQ(fake->prefs.n_features, 1u);
  EXPECT_EQ(count_of(log, "dlss: sl.pcl.dll is not beside kzv.exe: DLSS frame generation unavailable"), 1) << log;
  EXPECT_EQ(count_of(log, "ready (manual hooking, no over-the-air updates)"), 1) << log;
}

// One way for sl_shim_init to fail. An init_result of 0 means that slInit isn't scripted to fail,
// so the failure has to come from the incomplete function table.
struct InitCase {
  const char *name;
  bool incomplete;
  int init_result;
  const char *line;
};
const InitCase kInit[] = {
    {"TableLacksAnEntry", true, 0, "dlss: sl.interposer.dll lacks a Streamline function: DLSS unavailable"},
    {"InitFails", false, 5, "dlss: slInit failed (5): DLSS unavailable"},
};
class BridgeInit : public Bridge, public ::testing::WithParamInterface<InitCase> {};
TEST_P(BridgeInit, FailsWithItsLine) {
  fake->incomplete = GetParam().incomplete;
  if (GetParam().init_result) fake->script["init"] = {GetParam().init_result};
  testing::internal::CaptureStderr();
  EXPECT_EQ(sl_shim_init("/game", 0), 0);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(log, GetParam().line), 1) << log;
  // A failed init leaves the bridge down, so the next set-up step has to refuse too instead of
  // going on.
  EXPECT_EQ(sl_shim_set_vulkan(VK_NULL_HANDLE, VK_NULL_HANDLE, VK_NULL_HANDLE, 0, 0, 0, 0), 0);
}
INSTANTIATE_TEST_SUITE_P(All, BridgeInit, ::testing::ValuesIn(kInit),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(BridgeProduct, SaysOnceItIsNotAvailable) {
  // This is a plain TEST without the fixture, so it takes out the fake itself to reach the answer
  // the real program gives on Linux. Two init calls follow because one alone could not show that
  // the line is logged just once.
  fake_bridge_remove();
  testing::internal::CaptureStderr();
  EXPECT_EQ(sl_shim_init("/game", 1), 0);
  EXPECT_EQ(sl_shim_init("/game", 1), 0);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(log, "dlss: NVIDIA Streamline is not available on Linux: DLSS unavailable"), 1) << log;
  EXPECT_EQ(sl_shim_set_vulkan(VK_NULL_HANDLE, VK_NULL_HANDLE, VK_NULL_HANDLE, 0, 0, 0, 0), 0);
}

TEST_F(Bridge, RequirementsMergeAndCheckExtensions) {
  fake->dev_ext[SL_FEATURE_DLSS] = {"VK_A", "VK_EXT_buffer_device_address"};
  fake->dev_ext[SL_FEATURE_DLSS_G] = {"VK_A", "VK_B"};
  fake->inst_ext[SL_FEATURE_DLSS] = {"VK_I"};
  fake->gfx_queues[SL_FEATURE_DLSS] = 1;
  fake->compute_queues[SL_FEATURE_DLSS_G] = 2;
  ASSERT_EQ(sl_shim_init("/game", 1), 1);
  VkExtensionProperties avail[2]{};
  strcpy(avail[0].extensionName, "VK_A");
  strcpy(avail[1].extensionName, "VK_B");
  const char **dev = nullptr, **inst = nullptr;
  u32 nd = 0, ni = 0, g = 0, c = 0;
  // The buffer-address extension is not available, and that is no reason to give up.
  ASSERT_EQ(sl_shim_requirements(avail, 2, &dev, &nd, &inst, &ni, &g, &c), 1);
  // The lists are merged in feature order and duplicates are dropped: DLSS gives VK_A and the
  // buffer-address extension, frame generation adds VK_B, and its own VK_A isn't repeated. That
  // makes three names from four.
  ASSERT_EQ(nd, 3u);
  EXPECT_STREQ(dev[0], "VK_A");
  EXPECT_STREQ(dev[1], "VK_EXT_buffer_device_address");
  EXPECT_STREQ(dev[2], "VK_B");
  ASSERT_EQ(ni, 1u);
  EXPECT_EQ(g, 1u);
  EXPECT_EQ(c, 2u);
  // Without VK_B frame generation is off but DLSS stays.
  testing::internal::CaptureStderr();
  // A count of 1 hides VK_B from the check while the same array is reused. Frame generation drops
  // out with its extension, which leaves the two names DLSS asked for. The last call passes avail
  // + 1 and so offers VK_B alone.
  ASSERT_EQ(sl_shim_requirements(avail, 1, &dev, &nd, &inst, &ni, &g, &c), 1);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(log, "dlss: GPU/driver lacks device extension VK_B for DLSS frame generation: DLSS frame "
                          "generation unavailable"),
            1)
      << log;
  EXPECT_EQ(nd, 2u);
  // Without VK_A nothing.
  EXPECT_EQ(sl_shim_requirements(avail + 1, 1, &dev, &nd, &inst, &ni, &g, &c), 0);
}

// The expected count n is 4 basic tags, plus 4 hints with a bias image, plus 1 back buffer with
// frame generation: both together give 4 + 4 + 1 = 9.
struct TagCase {
  bool bias, fg;
  u32 n;
};
class BridgeTags : public Bridge, public ::testing::WithParamInterface<TagCase> {};
TEST_P(BridgeTags, CountTypesAndLifecycles) {
  ASSERT_GT(fake_bridge_up(true), 0);
  const TagCase k = GetParam();
  const SlShimFrame f = frame_of(k.bias, k.fg);
  ASSERT_EQ(sl_shim_evaluate(VK_NULL_HANDLE, &f), 1);
  ASSERT_EQ(fake->tag_calls.size(), 1u);
  const auto &t = fake->tag_calls[0];
  // Stops the test on a wrong count, since the checks below index up to t[3].
  ASSERT_EQ(t.size(), k.n);
  std::vector<u32> types;
  for (const auto &tag : t) types.push_back(tag.type);
  std::vector<u32> want = {SL_BUF_DEPTH, SL_BUF_MVEC, SL_BUF_SCALING_IN, SL_BUF_SCALING_OUT};
  // The single bias image produces four hint tags, placed after the basic four and before the back
  // buffer.
  if (k.bias) want.insert(want.end(), {SL_BUF_BIAS_HINT, SL_BUF_PARTICLE_HINT, SL_BUF_ANIMATED_HINT,
                                       SL_BUF_INVALID_DEPTH_MV_HINT});
  if (k.fg) want.push_back(SL_BUF_BACKBUFFER);
  EXPECT_EQ(types, want);
  // Frame generation changes the lifecycle of depth and motion vectors only. The scaling input
  // stays valid until the evaluation in either case.
  const int depth_life = k.fg ? SL_ONLY_VALID_NOW : SL_VALID_UNTIL_EVALUATE;
  EXPECT_EQ(t[0].lifecycle, depth_life);
  EXPECT_EQ(t[1].lifecycle, depth_life);
  EXPECT_EQ(t[2].lifecycle, SL_VALID_UNTIL_EVALUATE);
  EXPECT_EQ(t[3].extent.w, 1920u);
  EXPECT_EQ(t[0].extent.w, 1280u);
  if (k.fg) {
    // The back buffer tag carries no resource, just an extent, which comes from the output size
    // because frame_of sets no rectangle.
    EXPECT_EQ(t.back().res, nullptr);
    EXPECT_EQ(t.back().extent.w, 1920u);  // no rectangle: the output
  }
}
INSTANTIATE_TEST_SUITE_P(All, BridgeTags,
                         ::testing::Values(TagCase{false, false, 4}, TagCase{false, true, 5}, TagCase{true, false, 8},
                                           TagCase{true, true, 9}));

// The rectangle is x, y, width, height, while SlExtent starts with top and left. The first two
// numbers therefore swap: {10, 20, 300, 200} becomes top 20, left 10, 300 by 200.
struct ExtentCase {
  i32 rect[4];
  bool has_rect;
  u32 out_w, out_h;
  SlExtent want;
};
TEST(BridgeExtent, BackBufferRectangle) {
  const ExtentCase k[] = {
      {{10, 20, 300, 200}, true, 640, 360, {20, 10, 300, 200}},
      {{10, 20, 0, 200}, true, 640, 360, {0, 0, 640, 360}},  // zero width: the output
      {{0, 0, 0, 0}, false, 640, 360, {0, 0, 640, 360}},
      {{0, 0, 0, 0}, false, 0, 360, {0, 0, 0, 0}},  // no output size: all zero
  };
  for (const ExtentCase &c : k) {
    // A null rectangle means none was given, which takes the same path to the output size as one
    // of zero width.
    const SlExtent e = sl_shim_bb_extent(c.has_rect ? c.rect : nullptr, c.out_w, c.out_h);
    EXPECT_EQ(e.top, c.want.top);
    EXPECT_EQ(e.left, c.want.left);
    EXPECT_EQ(e.w, c.want.w);
    EXPECT_EQ(e.h, c.want.h);
  }
}

// Input model and mode with the expected bridge values. The field four is the preset expected for
// both DLAA and performance; ultra is the one for ultra performance, which differs from it for
// models 1 to 3. The last case gives mode 7 and expects the same result as mode 1.
struct OptionCase {
  int model, mode;
  int sl_mode, four, ultra;
};
class BridgeOptions : public Bridge, public ::testing::WithParamInterface<OptionCase> {};
TEST_P(BridgeOptions, ModeAndPresets) {
  ASSERT_GT(fake_bridge_up(false), 0);
  const OptionCase k = GetParam();
  SlShimFrame f = frame_of(false, false);
  f.model = k.model;
  f.mode = k.mode;
  ASSERT_EQ(sl_shim_evaluate(VK_NULL_HANDLE, &f), 1);
  ASSERT_EQ(fake->dlss_options.size(), 1u);
  const SlDlssOptions &o = fake->dlss_options[0];
  EXPECT_EQ(o.mode, k.sl_mode);
  EXPECT_EQ(o.dlaa_preset, k.four);
  EXPECT_EQ(o.performance_preset, k.four);
  EXPECT_EQ(o.ultra_performance_preset, k.ultra);
  EXPECT_EQ(o.ultra_quality_preset, SL_PRESET_DEFAULT);
  EXPECT_EQ(o.out_w, 1920u);
  ASSERT_EQ(fake->constants.size(), 1u);
  // Motion vectors are scaled by one over the input width, not the output width, so a motion of
  // 1280 pixels becomes 1.0.
  EXPECT_FLOAT_EQ(fake->constants[0].mvec_scale[0], 1.0f / 1280);
  EXPECT_TRUE(fake->constants[0].mv_dilated);
  // The frame token is requested with the frame_index set in frame_of.
  EXPECT_EQ(fake->tokens, (std::vector<u32>{7}));
}
INSTANTIATE_TEST_SUITE_P(
    All, BridgeOptions,
    ::testing::Values(OptionCase{0, 0, SL_DLSS_DLAA, SL_PRESET_F, SL_PRESET_F},
                      OptionCase{1, 1, SL_DLSS_MAX_QUALITY, SL_PRESET_K, SL_PRESET_L},
                      OptionCase{2, 2, SL_DLSS_BALANCED, SL_PRESET_M, SL_PRESET_L},
                      OptionCase{3, 3, SL_DLSS_MAX_PERFORMANCE, SL_PRESET_K, SL_PRESET_L},
                      OptionCase{1, 4, SL_DLSS_ULTRA_PERFORMANCE, SL_PRESET_K, SL_PRESET_L},
                      OptionCase{1, 7, SL_DLSS_MAX_QUALITY, SL_PRESET_K, SL_PRESET_L}));

struct CapCase {
  const char *op;  // the failing operation
  const char *line;
  int calls, cap;
};
class BridgeCaps : public Bridge, public ::testing::WithParamInterface<CapCase> {};
TEST_P(BridgeCaps, FailureLinesStopAtTheirCap) {
  const CapCase k = GetParam();
  ASSERT_GT(fake_bridge_up(true), 0);
  // Scripts one failure with result 9 for each call the loop makes, so six failures meet a cap of
  // four and the last two must be silent.
  fake->script[k.op] = std::vector<int>(k.calls, 9);
  SlShimFrame f = frame_of(false, true);
  f.hudless.image = reinterpret_cast<VkImage>(0x20);
  f.ui.image = reinterpret_cast<VkImage>(0x21);
  testing::internal::CaptureStderr();
  for (int i = 0; i < k.calls; i++) {
    // Picks the entry point that reaches the failing operation. Both sl_shim_evaluate and
    // sl_shim_tag_fg go through set_tag, so the "(fg)" in the expected line decides between them.
    if (std::string(k.op) == "fg_options") EXPECT_EQ(sl_shim_fg_set(1, 8, 8, 8, 8, 0), 0);
    else if (std::string(k.op) == "set_tag" && std::string(k.line).find("(fg)") != std::string::npos)
      EXPECT_EQ(sl_shim_tag_fg(VK_NULL_HANDLE, &f), 0);
    else
      EXPECT_EQ(sl_shim_evaluate(VK_NULL_HANDLE, &f), 0);
  }
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(log, k.line), k.cap) << log;
}
INSTANTIATE_TEST_SUITE_P(
    All, BridgeCaps,
    ::testing::Values(CapCase{"dlss_options", "dlss: slDLSSSetOptions failed (9)", 6, 4},
                      CapCase{"set_constants", "dlss: slSetConstants failed (9)", 6, 4},
                      CapCase{"set_tag", "dlss: slSetTagForFrame failed (9)", 6, 4},
                      CapCase{"evaluate", "dlss: slEvaluateFeature failed (9)", 6, 4},
                      CapCase{"set_tag", "dlss: slSetTagForFrame(fg) failed (9)", 6, 4},
                      CapCase{"fg_options", "dlss: slDLSSGSetOptions failed (9)", 6, 4}));

TEST_F(Bridge, SetUpFailuresShareOneCap) {
  ASSERT_GT(fake_bridge_up(false), 0);
  // Each scripted list is used up one result per call. Evaluations 1 to 3 fail at the options and
  // never reach the constants; 4 to 6 pass the options and fail at the constants. With a shared
  // cap of four, that logs three lines of the first kind and one of the second.
  fake->script["dlss_options"] = {1, 1, 1};
  fake->script["set_constants"] = {2, 2, 2};
  const SlShimFrame f = frame_of(false, false);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 6; i++) EXPECT_EQ(sl_shim_evaluate(VK_NULL_HANDLE, &f), 0);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(log, "dlss: slDLSSSetOptions failed (1)"), 3);
  EXPECT_EQ(count_of(log, "dlss: slSetConstants failed (2)"), 1) << log;
}

TEST_F(Bridge, ErrorCallbackLogsEightTimes) {
  ASSERT_GT(fake_bridge_up(true), 0);
  ASSERT_EQ(sl_shim_fg_set(2, 8, 8, 8, 8, 3), 1);
  ASSERT_EQ(fake->fg_options.size(), 1u);
  // The callback is reachable only through the options handed to the fake, so it is called from
  // there, as the vendor library would. Eleven calls must give eight lines.
  void (*cb)(int) = fake->fg_options[0].on_error;
  ASSERT_NE(cb, nullptr);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 11; i++) cb(-4);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(log, "dlss: frame generation's Vulkan call failed (-4)"), 8);
}

TEST_F(Bridge, FrameGenerationOptionsAndInputFence) {
  ASSERT_GT(fake_bridge_up(true), 0);
  ASSERT_EQ(sl_shim_fg_set(3, 1280, 720, 1920, 1080, 4), 1);
  // A first argument of 0 turns frame generation off, yet the frame count passed on is still 1, as
  // checked below. Above 0 it is the count itself.
  ASSERT_EQ(sl_shim_fg_set(0, 1280, 720, 1920, 1080, 0), 1);
  ASSERT_EQ(fake->fg_options.size(), 2u);
  const SlDlssgOptions &on = fake->fg_options[0], &off = fake->fg_options[1];
  EXPECT_EQ(on.mode, SL_FG_ON);
  EXPECT_EQ(on.frames, 3u);
  EXPECT_EQ(on.back_buffers, 4u);
  EXPECT_EQ(on.mvec_w, 1280u);
  EXPECT_EQ(on.color_h, 1080u);
  EXPECT_EQ(on.hudless_fmt, (u32)VK_FORMAT_R8G8B8A8_UNORM);
  EXPECT_TRUE(on.ui_recompose);
  EXPECT_EQ(off.mode, SL_FG_OFF);
  EXPECT_EQ(off.frames, 1u);
  // The state hands the fence over once.
  fake->fg_state.inputs_fence = reinterpret_cast<VkSemaphore>(0x99);
  fake->fg_state.inputs_value = 12;
  fake->fg_state.max_frames = 3;
  u32 max = 0;
  // Reading the state is also what stores the fence for sl_shim_fg_inputs_take. Each output
  // pointer may be null when the caller doesn't need it.
  ASSERT_EQ(sl_shim_fg_state(&max, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(max, 3u);
  VkSemaphore sem = VK_NULL_HANDLE;
  u64 value = 0;
  ASSERT_EQ(sl_shim_fg_inputs_take(&sem, &value), 1);
  EXPECT_EQ(sem, reinterpret_cast<VkSemaphore>(0x99));
  EXPECT_EQ(value, 12u);
  // The fake still reports the same fence, so the 0 shows that taking it cleared the bridge's own
  // copy.
  EXPECT_EQ(sl_shim_fg_inputs_take(&sem, &value), 0);
  // Turning it off forgets a fence not yet taken.
  ASSERT_EQ(sl_shim_fg_state(nullptr, nullptr, nullptr, nullptr), 1);
  // The state call just before stored the fence again, so there is one pending for this call to
  // drop.
  ASSERT_EQ(sl_shim_fg_set(0, 1, 1, 1, 1, 0), 1);
  EXPECT_EQ(sl_shim_fg_inputs_take(&sem, &value), 0);
}

TEST_F(Bridge, FrameTokenFailureIsSilent) {
  ASSERT_GT(fake_bridge_up(true), 0);
  // Two failures, one for the evaluation and one for the marker, as each asks for its own token.
  fake->script["token"] = {1, 1};
  const SlShimFrame f = frame_of(false, false);
  testing::internal::CaptureStderr();
  EXPECT_EQ(sl_shim_evaluate(VK_NULL_HANDLE, &f), 0);
  EXPECT_EQ(sl_shim_pcl_marker(SL_PCL_SIM_START, 5), 0);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, "");
  // The token comes before any other step of an evaluation, so a failed one leaves the options
  // unsent.
  EXPECT_EQ(fake->count("dlss_options"), 0);
}

TEST_F(Bridge, ShutdownRunsOnceFromTwoThreads) {
  // The race depends on timing, so it is repeated. Each round also shows that the bridge can be
  // initialised again after a shutdown.
  for (int round = 0; round < 50; round++) {
    ASSERT_EQ(sl_shim_init("/game", 0), 1);
    std::thread a(sl_shim_shutdown), b(sl_shim_shutdown);
    a.join();
    b.join();
    // Read only after both joins. The count grows by exactly one per round, whichever thread got
    // there first: after the third round it is 3, not 6.
    ASSERT_EQ(fake->shutdowns, round + 1);
  }
}

}  // namespace
