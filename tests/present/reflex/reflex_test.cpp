// Reflex both ways: VK_NV_low_latency2 on a real device (the extension's three functions faked:
// the sleep signals its semaphore at once, late or never) and through the fake vendor bridge; the
// markers of a frame, the mode rule, the wait's bound, release against a waiting game thread, and
// calls from three threads across attach, detach and release.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/cfg.h"
#include "gfx/present/dlss/sl_shim.h"
#include "gfx/present/dlss/sl_shim_int.h"
#include "gfx/present/reflex/vk_reflex_int.h"
#include "gfx/vk/device/vk_device.h"
#include "tests/present/dlss/fake_bridge.h"

namespace {

enum Signal { AT_ONCE, LATE, NEVER };

struct FakeNv {
  std::mutex m;
  Signal signal = AT_ONCE;
  VkResult sleep_result = VK_SUCCESS;
  std::vector<std::pair<bool, bool>> modes;        // low latency, boost
  std::vector<std::pair<u64, u32>> markers;        // present id, marker
  std::vector<u64> sleeps;                         // semaphore values asked for
  std::vector<std::thread> late;
  std::atomic<bool> in_sleep{false};
  std::atomic<bool> in_wait{false};
  std::vector<u64> timeouts;  // of the waits
  VkDevice device = VK_NULL_HANDLE;
};
FakeNv *g_nv;

VkResult VKAPI_CALL nv_mode(VkDevice, VkSwapchainKHR, const VkLatencySleepModeInfoNV *i) {
  std::lock_guard<std::mutex> l(g_nv->m);
  g_nv->modes.emplace_back(i->lowLatencyMode, i->lowLatencyBoost);
  return VK_SUCCESS;
}
VkResult VKAPI_CALL nv_sleep(VkDevice dev, VkSwapchainKHR, const VkLatencySleepInfoNV *i) {
  std::lock_guard<std::mutex> l(g_nv->m);
  g_nv->sleeps.push_back(i->value);
  g_nv->in_sleep.store(true);
  if (g_nv->sleep_result != VK_SUCCESS) return g_nv->sleep_result;
  VkSemaphoreSignalInfo si{VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO};
  si.semaphore = i->signalSemaphore;
  si.value = i->value;
  if (g_nv->signal == AT_ONCE) {
    vkSignalSemaphore(dev, &si);
  } else if (g_nv->signal == LATE) {
    // Signalled from another thread once the game thread waits (or after its bound).
    g_nv->late.emplace_back([dev, si] {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      vkSignalSemaphore(dev, &si);
    });
  }
  return VK_SUCCESS;
}
void VKAPI_CALL nv_marker(VkDevice, VkSwapchainKHR, const VkSetLatencyMarkerInfoNV *i) {
  std::lock_guard<std::mutex> l(g_nv->m);
  g_nv->markers.emplace_back(i->presentID, (u32)i->marker);
}
VkResult VKAPI_CALL nv_wait(VkDevice dev, const VkSemaphoreWaitInfo *wi, u64 timeout) {
  {
    std::lock_guard<std::mutex> l(g_nv->m);
    g_nv->timeouts.push_back(timeout);
  }
  g_nv->in_wait.store(true);
  const VkResult r = vkWaitSemaphores(dev, wi, timeout);
  g_nv->in_wait.store(false);
  return r;
}
const ReflexDeviceFns kFns = {nv_mode, nv_sleep, nv_marker, nv_wait};
const ReflexDeviceFns kNoFns = {nv_mode, nullptr, nv_marker, nv_wait};

int g_bridge;
u32 g_fg;
int bridge(void) { return g_bridge; }
u32 fg_frames(void) { return g_fg; }
const ReflexDeps kDeps = {bridge, fg_frames};

const VkSwapchainKHR kSc = reinterpret_cast<VkSwapchainKHR>(0x5C);

class Reflex : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KZV_VK_VALIDATION", "1", 1);
    setenv("KZV_REFLEX", "on", 1);
    errors_before = vk_validation_errors_total();
    ASSERT_EQ(vk_init(), 1);
    c = vk_ctx();
    had_ll = c->has_low_latency;
    c->has_low_latency = 1;
    nv = new FakeNv;
    g_nv = nv;
    g_bridge = 0;
    g_fg = 0;
    vk_reflex_reset();
    vk_reflex_set_deps(&kDeps);
    vk_reflex_set_device_fns(&kFns);
  }
  void TearDown() override {
    for (auto &t : nv->late) t.join();
    vk_reflex_release();
    vk_reflex_set_device_fns(nullptr);
    vk_reflex_set_deps(nullptr);
    vk_reflex_reset();
    c->has_low_latency = had_ll;
    vk_shutdown();
    unsetenv("KZV_VK_VALIDATION");
    unsetenv("KZV_REFLEX");
    EXPECT_EQ(vk_validation_errors_total() - errors_before, 0);
    g_nv = nullptr;
    delete nv;
  }
  std::vector<u32> markers_of(u64 id) {
    std::lock_guard<std::mutex> l(nv->m);
    std::vector<u32> out;
    for (auto &m : nv->markers)
      if (m.first == id) out.push_back(m.second);
    return out;
  }
  VkCtx *c = nullptr;
  int had_ll = 0;
  FakeNv *nv = nullptr;
  i64 errors_before = 0;
};

TEST_F(Reflex, AFrameSleepsAndSendsItsMarkersInOrder) {
  testing::internal::CaptureStderr();
  vk_reflex_swapchain(kSc);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(log, "reflex: on (0)"), 1) << log;
  ASSERT_EQ(nv->modes.size(), 1u);
  EXPECT_EQ(nv->modes[0], std::make_pair(true, false));
  EXPECT_EQ(vk_reflex_supported(), 1);
  EXPECT_EQ(vk_reflex_on(), 1);
  vk_reflex_frame_start(5);
  vk_reflex_input();
  vk_reflex_input();  // a second poll of the same frame: no second marker
  vk_reflex_game_present(5);
  vk_reflex_submitted(5);
  vk_reflex_present(5, 0);
  vk_reflex_present(5, 1);
  EXPECT_EQ(markers_of(5), (std::vector<u32>{RFX_SIM_START, RFX_INPUT_SAMPLE, RFX_SIM_END, RFX_SUBMIT_START,
                                             RFX_SUBMIT_END, RFX_PRESENT_START, RFX_PRESENT_END}));
  EXPECT_EQ(nv->sleeps, (std::vector<u64>{1}));
  // Frame id 0 marks nothing.
  vk_reflex_game_present(0);
  EXPECT_TRUE(markers_of(0).empty());
}

struct ModeCase {
  const char *setting;
  u32 fg;
  bool low, boost;
  int on;
};
class ReflexMode : public Reflex, public ::testing::WithParamInterface<ModeCase> {};
TEST_P(ReflexMode, ModeRuleOnTheSwapchain) {
  const ModeCase &k = GetParam();
  setenv("KZV_REFLEX", k.setting, 1);
  g_fg = k.fg;
  vk_reflex_swapchain(kSc);
  ASSERT_EQ(nv->modes.size(), 1u);
  EXPECT_EQ(nv->modes[0], std::make_pair(k.low, k.boost));
  EXPECT_EQ(vk_reflex_on(), k.on);
  vk_reflex_frame_start(9);
  // Off: no sleep and no marker, but the start is still stamped.
  EXPECT_EQ(nv->sleeps.size(), k.on ? 1u : 0u);
  EXPECT_EQ(markers_of(9).size(), k.on ? 1u : 0u);
}
INSTANTIATE_TEST_SUITE_P(All, ReflexMode,
                         ::testing::Values(ModeCase{"off", 0, false, false, 0}, ModeCase{"on", 0, true, false, 1},
                                           ModeCase{"boost", 0, true, true, 1}, ModeCase{"off", 2, true, false, 1}));

struct SignalCase {
  Signal signal;
  int reached;  // the semaphore had reached the value asked for when the frame started; -1: either
};
class ReflexSignal : public Reflex, public ::testing::WithParamInterface<SignalCase> {};
TEST_P(ReflexSignal, TheWaitEndsAndTheFrameStarts) {
  nv->signal = GetParam().signal;
  vk_reflex_swapchain(kSc);
  vk_reflex_frame_start(3);
  u64 asked = 0;
  const VkSemaphore sem = vk_reflex_semaphore(&asked);
  u64 value = 0;
  ASSERT_EQ(vkGetSemaphoreCounterValue(c->device, sem, &value), VK_SUCCESS);
  EXPECT_EQ(markers_of(3), (std::vector<u32>{RFX_SIM_START}));
  EXPECT_EQ(asked, 1u);
  // The game thread never waits longer than 50 ms; NEVER: the wait gave up at that bound.
  EXPECT_EQ(nv->timeouts, (std::vector<u64>{50000000ull}));
  if (GetParam().reached >= 0) EXPECT_EQ(value >= asked, GetParam().reached == 1) << value;
}
INSTANTIATE_TEST_SUITE_P(All, ReflexSignal,
                         ::testing::Values(SignalCase{AT_ONCE, 1}, SignalCase{LATE, -1}, SignalCase{NEVER, 0}));

TEST_F(Reflex, FailedSleepSkipsTheStartMarker) {
  nv->sleep_result = VK_ERROR_OUT_OF_HOST_MEMORY;
  vk_reflex_swapchain(kSc);
  vk_reflex_frame_start(4);
  EXPECT_TRUE(markers_of(4).empty());
  vk_reflex_game_present(4);
  EXPECT_EQ(markers_of(4), (std::vector<u32>{RFX_SIM_END, RFX_SUBMIT_START}));
}

TEST_F(Reflex, DetachStopsMarkersUntilTheNextAttach) {
  vk_reflex_swapchain(kSc);
  vk_reflex_swapchain(VK_NULL_HANDLE);
  vk_reflex_frame_start(6);
  vk_reflex_game_present(6);
  EXPECT_TRUE(markers_of(6).empty());
  EXPECT_TRUE(nv->sleeps.empty());
  vk_reflex_swapchain(kSc);
  vk_reflex_game_present(6);
  EXPECT_EQ(markers_of(6).size(), 2u);
  EXPECT_EQ(nv->modes.size(), 2u);  // each attach applies the mode again
}

TEST_F(Reflex, MissingFunctionsSaidOnceAndOff) {
  vk_reflex_set_device_fns(&kNoFns);
  testing::internal::CaptureStderr();
  vk_reflex_swapchain(kSc);
  vk_reflex_swapchain(kSc);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(log, "reflex: VK_NV_low_latency2 functions missing: Reflex off"), 1) << log;
  EXPECT_EQ(vk_reflex_on(), 0);
  vk_reflex_frame_start(2);
  EXPECT_TRUE(markers_of(2).empty());
}

// The game thread waits on the sleep's semaphore outside the lock; release must not destroy the
// semaphore under that wait.
TEST_F(Reflex, ReleaseWaitsForTheGameThreadsWait) {
  nv->signal = NEVER;
  vk_reflex_swapchain(kSc);
  std::thread game([&] { vk_reflex_frame_start(8); });
  while (!nv->in_sleep.load()) std::this_thread::yield();
  vk_reflex_release();
  // The semaphore is gone only after the game thread's wait on it ended.
  EXPECT_FALSE(nv->in_wait.load());
  game.join();
  EXPECT_EQ(nv->timeouts.size(), 1u);
  EXPECT_EQ(vk_reflex_on(), 0);
}

TEST_F(Reflex, SettingChangeAppliesAtTheNextFrameStart) {
  unsetenv("KZV_REFLEX");
  cfg_set("KZV_REFLEX", "on");
  vk_reflex_swapchain(kSc);
  vk_reflex_frame_start(1);
  cfg_set("KZV_REFLEX", "boost");
  vk_reflex_frame_start(2);
  cfg_set("KZV_REFLEX", "off");
  vk_reflex_frame_start(3);
  ASSERT_EQ(nv->modes.size(), 3u);
  EXPECT_EQ(nv->modes[1], std::make_pair(true, true));
  EXPECT_EQ(nv->modes[2], std::make_pair(false, false));
  EXPECT_EQ(nv->sleeps.size(), 2u);
}

TEST_F(Reflex, LatencyCountsKnownFramesOnly) {
  vk_reflex_frame_start(11);  // not attached: only stamped
  vk_reflex_shown(11);
  vk_reflex_shown(0);
  vk_reflex_shown(12);  // never started
  const ReflexStats s = vk_reflex_stats();
  EXPECT_EQ(s.count, 1u);
  EXPECT_EQ(s.sum, s.worst);
}

// Three threads use Reflex while the present thread attaches, detaches and releases.
TEST_F(Reflex, CallsFromThreeThreadsAcrossAttachDetachRelease) {
  nv->signal = NEVER;  // every wait runs to its bound, so release meets waiting game threads
  std::atomic<bool> stop{false};
  std::vector<std::thread> t;
  t.emplace_back([&] {
    for (u64 id = 1; !stop.load(); id++) {
      vk_reflex_frame_start(id);
      vk_reflex_game_present(id);
    }
  });
  t.emplace_back([&] {
    while (!stop.load()) vk_reflex_input();
  });
  t.emplace_back([&] {
    for (u64 id = 1; !stop.load(); id++) vk_reflex_submitted(id);
  });
  for (int i = 0; i < 30; i++) {
    vk_reflex_swapchain(kSc);
    vk_reflex_present(i + 1, 0);
    vk_reflex_swapchain(VK_NULL_HANDLE);
    if (i % 3 == 2) vk_reflex_release();
  }
  stop.store(true);
  for (auto &th : t) th.join();
  std::lock_guard<std::mutex> l(nv->m);
  for (auto &m : nv->markers) EXPECT_LE(m.second, (u32)RFX_INPUT_SAMPLE);
  EXPECT_FALSE(nv->modes.empty());
}

TEST(ReflexBridge, ThroughTheBridgeWithItsMarkers) {
  FakeBridge &fake = fake_bridge_install();
  ASSERT_EQ(fake_bridge_up(true) & SL_HAVE_REFLEX, SL_HAVE_REFLEX);
  vk_reflex_reset();
  g_bridge = 1;
  g_fg = 2;
  vk_reflex_set_deps(&kDeps);
  setenv("KZV_REFLEX", "off", 1);
  testing::internal::CaptureStderr();
  vk_reflex_frame_start(21);
  vk_reflex_input();
  vk_reflex_game_present(21);
  const std::string log = testing::internal::GetCapturedStderr();
  // Off, but frame generation runs: on.
  EXPECT_EQ(count_of(log, "reflex: on through Streamline"), 1) << log;
  ASSERT_EQ(fake.reflex_options.size(), 2u);  // off at the hand-over, then on
  EXPECT_EQ(fake.reflex_options[1].mode, SL_REFLEX_LOW_LATENCY);
  EXPECT_TRUE(fake.reflex_options[1].use_markers);
  EXPECT_EQ(fake.count("reflex_sleep"), 1);
  EXPECT_EQ(fake.pcl_markers,
            (std::vector<u32>{SL_PCL_SIM_START, SL_PCL_INPUT_SAMPLE, SL_PCL_SIM_END, SL_PCL_SUBMIT_START}));
  EXPECT_EQ(vk_reflex_on(), 1);
  setenv("KZV_REFLEX", "boost", 1);
  vk_reflex_frame_start(22);  // no settings change counted: the mode stays
  EXPECT_EQ(fake.reflex_options.size(), 2u);
  unsetenv("KZV_REFLEX");
  vk_reflex_set_deps(nullptr);
  vk_reflex_reset();
  g_bridge = 0;
  g_fg = 0;
  fake_bridge_remove();
}

}  // namespace

namespace {

// The extension's own functions, taken from the device: the test layer offers VK_NV_low_latency2
// and answers the sleep by signalling now, late or never.
struct LayerCase {
  const char *mode;
  int reached;  // the value asked for was reached when the frame started; -1: either
};
class ReflexLayer : public ::testing::TestWithParam<LayerCase> {
 protected:
  void SetUp() override {
    setenv("VK_ADD_LAYER_PATH", KZV_TESTLAYER_DIR, 1);
    setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KZV_test", 1);
    setenv("KZV_TESTLAYER_LOW_LATENCY", GetParam().mode, 1);
    setenv("KZV_VK_VALIDATION", "1", 1);
    setenv("KZV_REFLEX", "on", 1);
    errors_before = vk_validation_errors_total();
    ASSERT_EQ(vk_init(), 1);
    vk_reflex_reset();
    vk_reflex_set_deps(&kDeps);
    g_bridge = 0;
    g_fg = 0;
  }
  void TearDown() override {
    vk_reflex_release();
    vk_reflex_set_deps(nullptr);
    vk_reflex_reset();
    vk_shutdown();
    unsetenv("VK_INSTANCE_LAYERS");
    unsetenv("VK_ADD_LAYER_PATH");
    unsetenv("KZV_TESTLAYER_LOW_LATENCY");
    unsetenv("KZV_VK_VALIDATION");
    unsetenv("KZV_REFLEX");
    EXPECT_EQ(vk_validation_errors_total() - errors_before, 0);
  }
  i64 errors_before = 0;
};

TEST_P(ReflexLayer, ProbedAndSleptOnTheDevice) {
  VkCtx *c = vk_ctx();
  ASSERT_EQ(c->has_low_latency, 1);
  EXPECT_EQ(vk_reflex_supported(), 1);
  testing::internal::CaptureStderr();
  vk_reflex_swapchain(kSc);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(log, "reflex: on (0)"), 1) << log;
  EXPECT_EQ(vk_reflex_on(), 1);
  vk_reflex_frame_start(1);
  u64 asked = 0, value = 0;
  const VkSemaphore sem = vk_reflex_semaphore(&asked);
  ASSERT_EQ(vkGetSemaphoreCounterValue(c->device, sem, &value), VK_SUCCESS);
  EXPECT_EQ(asked, 1u);
  if (GetParam().reached >= 0) EXPECT_EQ(value >= asked, GetParam().reached == 1) << value;
}
INSTANTIATE_TEST_SUITE_P(All, ReflexLayer,
                         ::testing::Values(LayerCase{"now", 1}, LayerCase{"late", -1}, LayerCase{"never", 0}),
                         [](const auto &i) { return std::string(i.param.mode); });

}  // namespace
