// The frame-generation preset in the driver profile, through fake driver settings with profiles in
// memory: the reader's and the writer's branches, their lines, the order of writes, and the reader
// against the writer on other threads.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "gfx/present/dlss/sl_preset_int.h"
#include "gfx/present/dlss/sl_shim.h"
#include "tests/present/dlss/fake_bridge.h"

namespace {

// Keeps the low byte of each unit, which is enough for ASCII names. The input must end with a
// zero.
std::string str16(const u16 *s) {
  std::string out;
  for (; *s; s++) out.push_back((char)*s);
  return out;
}

struct Profile {
  std::string name;
  std::map<u32, u32> settings;
};

// The driver's settings: named profiles, the applications in them and the global profile.
struct FakeDriver {
  // Guards the members below, since the preset code writes from another thread. Tests touch them
  // without it only when no write is under way.
  std::mutex m;
  std::map<std::string, Profile> profiles;  // by name
  std::map<std::string, std::string> apps;  // application name -> profile name
  std::string global = "Base";
  // Each result is what the matching call returns; 0 is success.
  int init_result = 0;
  int set_result = 0, create_app_result = 0, save_result = 0;
  int saves = 0, sessions_open = 0;
  // A gate that holds the first set() until opened (order test).
  bool gate_first = false, gate_open = false, in_set = false;
  std::condition_variable cv;
  std::string exe;
};
FakeDriver *g_drv;

// A profile handle is the address of an entry in the profiles map. Adding other profiles doesn't
// move map entries, so a handle stays good.
Profile *profile_of(NvdrsProfileHandle h) { return static_cast<Profile *>(h); }

int d_init(void) { return g_drv->init_result; }
int d_create(NvdrsSession *s) {
  std::lock_guard<std::mutex> l(g_drv->m);
  // d_destroy takes this back down; TearDown expects 0, which catches a path that leaves its
  // session open.
  g_drv->sessions_open++;
  *s = g_drv;
  return 0;
}
int d_destroy(NvdrsSession) {
  std::lock_guard<std::mutex> l(g_drv->m);
  g_drv->sessions_open--;
  return 0;
}
int d_load(NvdrsSession) { return 0; }
int d_save(NvdrsSession) {
  std::lock_guard<std::mutex> l(g_drv->m);
  g_drv->saves++;
  return g_drv->save_result;
}
int d_find_app(NvdrsSession, const u16 *name, NvdrsProfileHandle *p, NvdrsApplication *app) {
  std::lock_guard<std::mutex> l(g_drv->m);
  g_drv->exe = str16(name);
  auto it = g_drv->apps.find(str16(name));
  if (it == g_drv->apps.end()) return -163;
  *p = &g_drv->profiles[it->second];
  // Copies the terminating zero as well: a name of 2 characters takes (2 + 1) * 2 = 6 bytes.
  memcpy(app->app_name, name, (str16(name).size() + 1) * 2);
  return 0;
}
int d_find_profile(NvdrsSession, const u16 *name, NvdrsProfileHandle *p) {
  std::lock_guard<std::mutex> l(g_drv->m);
  auto it = g_drv->profiles.find(str16(name));
  if (it == g_drv->profiles.end()) return -163;
  *p = &it->second;
  return 0;
}
int d_create_profile(NvdrsSession, NvdrsProfile *rec, NvdrsProfileHandle *p) {
  std::lock_guard<std::mutex> l(g_drv->m);
  // A record with the wrong version is refused with -9, here and in the two functions below that
  // take one, so the tests notice a struct that wasn't filled in.
  if (rec->version != NVDRS_PROFILE_VER) return -9;
  Profile &pr = g_drv->profiles[str16(rec->profile_name)];
  pr.name = str16(rec->profile_name);
  *p = &pr;
  return 0;
}
int d_create_app(NvdrsSession, NvdrsProfileHandle p, NvdrsApplication *app) {
  std::lock_guard<std::mutex> l(g_drv->m);
  // The scripted failure comes before the name is entered, so the application stays without a
  // profile, as AppNotAddedGoesOn needs.
  if (g_drv->create_app_result) return g_drv->create_app_result;
  if (app->version != NVDRS_APP_VER || str16(app->friendly_name) != "KZV-QUARVO") return -9;
  g_drv->apps[str16(app->app_name)] = profile_of(p)->name;
  return 0;
}
int d_set(NvdrsSession, NvdrsProfileHandle p, NvdrsSetting *s) {
  std::unique_lock<std::mutex> l(g_drv->m);
  // The flag is dropped before waiting, so only the first call is held. wait() releases m
  // meanwhile, which lets the test see in_set and open the gate.
  if (g_drv->gate_first) {
    g_drv->gate_first = false;
    g_drv->in_set = true;
    g_drv->cv.notify_all();
    g_drv->cv.wait(l, [] { return g_drv->gate_open; });
  }
  // Returns before the profile is touched, so a failed set leaves the old value.
  if (g_drv->set_result) return g_drv->set_result;
  if (s->version != NVDRS_SETTING_VER) return -9;
  profile_of(p)->settings[s->setting_id] = s->current.dword;
  return 0;
}
// Looks in the given profile only and doesn't fall back to the global one, so the reader has to
// ask for that itself. The location is 1 for the global profile and 0 for any other.
int d_get(NvdrsSession, NvdrsProfileHandle p, u32 id, NvdrsSetting *s) {
  std::lock_guard<std::mutex> l(g_drv->m);
  auto &set = profile_of(p)->settings;
  auto it = set.find(id);
  if (it == set.end()) return -160;
  s->current.dword = it->second;
  s->setting_location = profile_of(p)->name == g_drv->global ? 1 : 0;
  return 0;
}
int d_del(NvdrsSession, NvdrsProfileHandle p, u32 id) {
  std::lock_guard<std::mutex> l(g_drv->m);
  // erase gives the number of entries removed, so deleting a setting that isn't there returns
  // -160.
  return profile_of(p)->settings.erase(id) ? 0 : -160;
}
int d_global(NvdrsSession, NvdrsProfileHandle *p) {
  std::lock_guard<std::mutex> l(g_drv->m);
  *p = &g_drv->profiles[g_drv->global];
  return 0;
}

const DrsOps kOps = {d_init, d_create, d_destroy, d_load, d_save, d_find_app, d_find_profile, d_create_profile,
                     d_create_app, d_set, d_get, d_del, d_global};
const DrsOps *load_ops(void) { return &kOps; }
constexpr DrsLoader kLoader = {load_ops};

// Uses the name that the preset code itself works out, so that profiles made here are found
// whatever the test binary is called.
std::string exe_name(void) {
  u16 n[2048];
  sl_preset_exe_name(n);
  return str16(n);
}

class Preset : public ::testing::Test {
 protected:
  void SetUp() override {
    drv = new FakeDriver;
    g_drv = drv;
    drv->profiles["Base"].name = "Base";
    sl_preset_set_loader(&kLoader);
  }
  // The wait comes first: a writer thread may still be using g_drv, which is deleted at the end.
  // Only then is the count of open sessions final.
  void TearDown() override {
    sl_preset_wait_idle();
    sl_preset_set_loader(nullptr);
    EXPECT_EQ(drv->sessions_open, 0);
    g_drv = nullptr;
    delete drv;
  }
  // The executable listed in a profile of its own with these settings.
  void own_profile(std::map<u32, u32> settings) {
    // The key and the name must be the same, because d_create_app stores the name and d_find_app
    // looks it up as a key.
    drv->profiles["Mine"] = Profile{"Mine", settings};
    drv->apps[exe_name()] = "Mine";
  }
  // The 1 means only that the request was accepted. The writing and its log line come from another
  // thread, so the capture has to stay open until that is idle.
  std::string write(u32 preset) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(sl_shim_fg_preset_write(preset), 1);
    sl_preset_wait_idle();
    return testing::internal::GetCapturedStderr();
  }
  FakeDriver *drv = nullptr;
};

// override_mult is a multiplier, with 0 for no override, while the setting holds generated frames.
struct ReadCase {
  const char *name;
  bool app;                   // the executable has a profile of its own
  std::map<u32, u32> mine, base;
  int preset, own, override_mult;
};
// A stored count of 3 reads as 4x and 1 as 2x, while 16 is out of range and counts as none. own is
// 1 only when the preset stands in the executable's profile: the global value is returned with own
// 0, and so is a profile that lacks the preset.
const ReadCase kRead[] = {
    {"OwnProfile", true, {{NVDRS_FG_PRESET, 2}, {NVDRS_FG_FRAMES, 3}}, {}, 2, 1, 4},
    {"InheritedFromGlobal", false, {}, {{NVDRS_FG_PRESET, 1}}, 1, 0, 0},
    {"NotSetAnywhere", false, {}, {}, 0, 0, 0},
    {"OverrideOf16IsIgnored", true, {{NVDRS_FG_PRESET, 3}, {NVDRS_FG_FRAMES, 16}}, {}, 3, 1, 0},
    {"AppWithoutThePreset", true, {{NVDRS_FG_FRAMES, 1}}, {}, 0, 0, 2},
};
class PresetRead : public Preset, public ::testing::WithParamInterface<ReadCase> {};
TEST_P(PresetRead, PresetOwnAndOverride) {
  const ReadCase &k = GetParam();
  if (k.app) own_profile(k.mine);
  drv->profiles["Base"].settings = k.base;
  // A value the reader doesn't give, so the check below shows that own was written in each case,
  // including the ones that end in 0.
  int own = -5;
  EXPECT_EQ(sl_shim_fg_preset_read(&own), k.preset);
  EXPECT_EQ(own, k.own);
  const int n = sl_shim_fg_frames_override();
  EXPECT_EQ(n > 0 ? n + 1 : 0, k.override_mult);
}
INSTANTIATE_TEST_SUITE_P(All, PresetRead, ::testing::ValuesIn(kRead),
                         [](const auto &i) { return std::string(i.param.name); });

TEST_F(Preset, ReadsTheDriverOnceUntilAWrite) {
  own_profile({{NVDRS_FG_PRESET, 1}});
  EXPECT_EQ(sl_shim_fg_preset_read(nullptr), 1);
  drv->profiles["Mine"].settings[NVDRS_FG_PRESET] = 2;  // changed behind our back: cached
  EXPECT_EQ(sl_shim_fg_preset_read(nullptr), 1);
  // The write has to drop the cached 1, or the last read would still return it.
  write(3);
  EXPECT_EQ(sl_shim_fg_preset_read(nullptr), 3);
}

// No fake driver here: a null loader selects the system's. Preset 2 is accepted and then fails in
// the background with a line, while 4 is outside 0 to 3 and is refused at once.
TEST(PresetNoDriver, UnreadableAndNotWritten) {
  sl_preset_set_loader(nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(sl_shim_fg_preset_read(nullptr), -1);
  EXPECT_EQ(sl_shim_fg_preset_write(2), 1);
  sl_preset_wait_idle();
  EXPECT_EQ(sl_shim_fg_preset_write(4), 0);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(log, "dlss: frame generation preset B NOT written in the driver profile of this executable"), 1)
      << log;
  EXPECT_EQ(count_of(log, "NVAPI"), 0) << log;  // an absent driver interface is not logged
}

// The read and the write both run into the failed initialisation, but the line about the driver
// settings must appear once for the two.
TEST_F(Preset, FailedInitialisationIsSaidOnce) {
  drv->init_result = -1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(sl_shim_fg_preset_read(nullptr), -1);
  EXPECT_EQ(sl_shim_fg_preset_write(1), 1);
  sl_preset_wait_idle();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(log, "dlss: frame generation preset A NOT written"), 1) << log;
  EXPECT_EQ(count_of(log, "dlss: NVIDIA's driver settings (NVAPI) are not available: the frame generation preset is "
                          "the driver's"),
            1)
      << log;
}

// With no profile to be found, the writer has to make one, list the executable in it and save
// once. The read afterwards finds the preset as the executable's own.
TEST_F(Preset, WriteWithoutAProfileMakesOne) {
  const std::string log = write(2);
  EXPECT_EQ(count_of(log, "dlss: frame generation preset B written in the driver profile of this executable"), 1)
      << log;
  ASSERT_EQ(drv->apps.count(exe_name()), 1u);
  EXPECT_EQ(drv->apps[exe_name()], "KZV-QUARVO");
  EXPECT_EQ(drv->profiles["KZV-QUARVO"].settings[NVDRS_FG_PRESET], 2u);
  EXPECT_EQ(drv->saves, 1);
  int own = 0;
  EXPECT_EQ(sl_shim_fg_preset_read(&own), 2);
  EXPECT_EQ(own, 1);
}

// Setting 7 stands for something already in the profile: the writer must reuse the profile and
// leave its other settings alone.
TEST_F(Preset, WriteIntoTheExistingNamedProfile) {
  drv->profiles["KZV-QUARVO"].name = "KZV-QUARVO";
  drv->profiles["KZV-QUARVO"].settings[7] = 7;
  write(1);
  EXPECT_EQ(drv->profiles["KZV-QUARVO"].settings[NVDRS_FG_PRESET], 1u);
  EXPECT_EQ(drv->profiles["KZV-QUARVO"].settings[7], 7u);
}

struct WriteCase {
  const char *name;
  bool app;
  std::map<u32, u32> mine;
  u32 preset;
  int set_result, create_app_result, save_result;
  const char *line, *line2;
  int saves;
};
// Going back to the default means removing the setting, so when there is nothing to remove it
// counts as written without a save. A failed set must not be followed by a save; a failed save
// still counts as 1, because d_save counts before it returns. Failing to list the application is
// logged, but the preset is still set and saved.
const WriteCase kWrite[] = {
    {"DefaultWithoutProfileNeedsNothing", false, {}, 0, 0, 0, 0,
     "dlss: frame generation preset default written in", nullptr, 0},
    {"DefaultRemovesTheSetting", true, {{NVDRS_FG_PRESET, 2}}, 0, 0, 0, 0,
     "dlss: frame generation preset default written in", nullptr, 1},
    {"DefaultWhenNotThere", true, {}, 0, 0, 0, 0, "dlss: frame generation preset default written in", nullptr, 0},
    {"SetFails", true, {}, 3, -7, 0, 0, "dlss: frame generation preset C NOT written in",
     "dlss: driver profile: preset not set (-7)", 0},
    {"SaveFails", true, {}, 3, 0, 0, -3, "dlss: frame generation preset C NOT written in", nullptr, 1},
    {"AppNotAddedGoesOn", false, {}, 1, 0, -5, 0, "dlss: frame generation preset A written in",
     "dlss: driver profile: application not added (-5)", 1},
};
class PresetWrite : public Preset, public ::testing::WithParamInterface<WriteCase> {};
TEST_P(PresetWrite, Branches) {
  const WriteCase &k = GetParam();
  if (k.app) own_profile(k.mine);
  drv->set_result = k.set_result;
  drv->create_app_result = k.create_app_result;
  drv->save_result = k.save_result;
  const std::string log = write(k.preset);
  EXPECT_EQ(count_of(log, k.line), 1) << log;
  if (k.line2) EXPECT_EQ(count_of(log, k.line2), 1) << log;
  EXPECT_EQ(drv->saves, k.saves);
  if (k.app && k.preset == 0) EXPECT_EQ(drv->profiles["Mine"].settings.count(NVDRS_FG_PRESET), 0u);
}
INSTANTIATE_TEST_SUITE_P(All, PresetWrite, ::testing::ValuesIn(kWrite),
                         [](const auto &i) { return std::string(i.param.name); });

TEST_F(Preset, TheLastPresetAskedForIsTheOneLeft) {
  own_profile({});
  drv->gate_first = true;
  testing::internal::CaptureStderr();
  ASSERT_EQ(sl_shim_fg_preset_write(1), 1);
  {
    // Waits until the first write is inside d_set. Without this, preset 2 could replace preset 1
    // before the writer picked it up, and the test would no longer check the order.
    std::unique_lock<std::mutex> l(drv->m);
    drv->cv.wait(l, [&] { return drv->in_set; });
  }
  // The writer is held inside the driver; two more choices arrive in this order.
  ASSERT_EQ(sl_shim_fg_preset_write(2), 1);
  ASSERT_EQ(sl_shim_fg_preset_write(3), 1);
  {
    // The flag is changed under the lock, so the held thread can't miss it between its check and
    // its wait.
    std::lock_guard<std::mutex> l(drv->m);
    drv->gate_open = true;
  }
  drv->cv.notify_all();
  sl_preset_wait_idle();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(drv->profiles["Mine"].settings[NVDRS_FG_PRESET], 3u);
  // The value overtaken in the mailbox is never written.
  EXPECT_EQ(count_of(log, "preset B"), 0) << log;
  EXPECT_EQ(sl_shim_fg_preset_read(nullptr), 3);
}

// Reads and writes overlap, so the reader may see an old or a new preset, but it must stay within
// -1 to 3. A tool that finds data races gets the most out of this test.
TEST_F(Preset, ReaderAgainstWriter) {
  own_profile({{NVDRS_FG_PRESET, 0}});
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop.load()) {
      int own = 0;
      const int v = sl_shim_fg_preset_read(&own);
      EXPECT_GE(v, -1);
      EXPECT_LE(v, 3);
      (void)sl_shim_fg_frames_override();
    }
  });
  testing::internal::CaptureStderr();
  for (u32 i = 0; i < 40; i++) ASSERT_EQ(sl_shim_fg_preset_write(1 + i % 3), 1);
  sl_preset_wait_idle();
  stop.store(true);
  // The reader has to be finished before the profile is looked at without the lock and before
  // TearDown deletes the driver.
  reader.join();
  testing::internal::GetCapturedStderr();
  // The last round has i = 39, and 39 % 3 = 0, so the preset left is 1. Values in between may be
  // overtaken and never written.
  EXPECT_EQ(drv->profiles["Mine"].settings[NVDRS_FG_PRESET], 1u + 39 % 3);
}

}  // namespace
