// The vendor rows' decisions on fake devices: the vendor features do not exist on this system.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/base/cfg_test_util.h"
#include "ui/menu/tabs/settings_tabs_int.h"

namespace {

// One fake world, set by each case.
struct Fake {
  int bridge = 0;
  const char *device = nullptr;
  int dlss_active = 0, dlssg_loaded = 0;
  uint32_t frames = 0, max = 0, driver_mult = 0, running = 0;
  // With 9 the preset setting decides; the status line cases use 1 to show a driver preset that
  // overrides the setting.
  int preset_driver = 9, reflex = 0;
  int written = -1;
};
// Global because the functions in kFake capture nothing. They read it when called, so a case can
// change it after the world is installed.
Fake g_f;

// Entries are matched to TabsWorld by position. Several have the same signature, so two in the
// wrong order would still compile and quietly answer each other's question.
const TabsWorld kFake = {
    [] { return g_f.bridge; },
    [] { return g_f.device; },
    [] { return g_f.dlss_active; },
    [] { return g_f.dlssg_loaded; },
    [] { return g_f.frames; },
    [] { return g_f.max; },
    [] { return g_f.driver_mult; },
    [] { return g_f.preset_driver; },
    [](int p) {
      g_f.written = p;
      return 1;
    },
    [] { return g_f.running; },
    [] { return g_f.reflex; },
    [] { return 1080; },
    [] { return 2160; },
    [](const char *) { return 720; },
    [](int *w, int *h) {
      *w = 1920;
      *h = 1080;
      return 1;
    },
    [] { return 1; },
};

// Installs the fake world for each test and takes it out again afterwards. The GPU list is global
// as well, so it is cleared on both sides to keep one test's entries out of the next.
class TabsWorldTest : public CfgTest {
 protected:
  void SetUp() override {
    CfgTest::SetUp();
    g_f = Fake{};
    // -1 stands for a list not made yet, as opposed to 0 for an empty one; list_gpu moves from the
    // first to the second before it adds an entry.
    g_gpu_n = -1;
    tabs_test_world(&kFake);
  }
  void TearDown() override {
    // Null takes the fake out, so later tests don't get its answers.
    tabs_test_world(nullptr);
    g_gpu_n = -1;
    CfgTest::TearDown();
  }
  // A listed GPU, as the enumeration would have left it.
  void list_gpu(const char *name, bool nvidia) {
    if (g_gpu_n < 0) g_gpu_n = 0;
    snprintf(g_gpu_names[g_gpu_n], sizeof g_gpu_names[0], "%s", name);
    // The flag goes into the same slot as the name just written; only then does the count move on.
    g_gpu_nvidia[g_gpu_n++] = nvidia;
  }
};

// A four-digit number gives its first two digits: 4070 is series 40. The number wins over the
// generation's name, so "RTX 2000 Ada" is 20, while "RTX Ada" without a number is 40. A letter
// before the digits or too few of them gives 0, as does a null name.
TEST(GpuRtxSeries, FromTheName) {
  struct Case {
    const char *name;
    int want;
  } cases[] = {
      {"NVIDIA GeForce RTX 4070", 40}, {"NVIDIA GeForce RTX 5080", 50}, {"NVIDIA GeForce RTX 3060 Ti", 30},
      {"NVIDIA RTX 2000 Ada Generation", 20}, {"NVIDIA RTX A4000", 0}, {"NVIDIA RTX Ada", 40},
      {"NVIDIA RTX PRO Blackwell", 50}, {"llvmpipe (LLVM 19)", 0}, {nullptr, 0}, {"RTX 999", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(gpu_rtx_series_of(c.name), c.want) << (c.name ? c.name : "null");
}

// Runs with the real functions in place of the fake. The listed card and the chosen type would be
// enough in the fake world with a bridge, so the refusal must come from the system itself.
TEST_F(TabsWorldTest, OnThisSystemNothingOfTheVendorIsOffered) {
  tabs_test_world(nullptr);
  list_gpu("NVIDIA GeForce RTX 4090", true);
  cfg_set("KZV_FRAMEGEN_TYPE", "dlss");
  EXPECT_FALSE(dlss_offered());
  EXPECT_FALSE(dlssg_offered());
}

// Upscaling needs the bridge and an NVIDIA RTX device, running or listed. Frame generation needs
// the type "dlss" on top of that, and either series 40 or later or a library that is already
// loaded: the 3080 is refused with loaded 0 and accepted with loaded 1.
TEST_F(TabsWorldTest, OfferedWithTheBridgeAndAnRtxDevice) {
  struct Case {
    int bridge;
    const char *device;  // running device, or null
    const char *listed;  // listed GPU when no device runs
    bool nvidia;
    const char *fg_type;
    int loaded;
    bool dlss, dlssg;
  } cases[] = {
      {0, "NVIDIA GeForce RTX 4070", nullptr, true, "dlss", 1, false, false},
      {1, "NVIDIA GeForce RTX 4070", nullptr, true, "dlss", 0, true, true},     // series 40
      {1, "NVIDIA GeForce RTX 3080", nullptr, true, "dlss", 0, true, false},    // series 30, not loaded
      {1, "NVIDIA GeForce RTX 3080", nullptr, true, "dlss", 1, true, true},     // loaded anyway
      {1, "NVIDIA GeForce RTX 5080", nullptr, true, "quarvo", 1, true, false},  // type not chosen
      {1, "AMD Radeon RX 7900", nullptr, false, "dlss", 0, false, false},
      {1, nullptr, "NVIDIA GeForce RTX 4080", true, "dlss", 0, true, true},     // from the list
      {1, nullptr, "RTX lookalike", false, "dlss", 0, false, false},            // listed, not NVIDIA
  };
  for (const Case &c : cases) {
    // Starts every case from the defaults, so that no value from the row before leaks in.
    g_f = Fake{};
    g_f.bridge = c.bridge;
    g_f.device = c.device;
    g_f.dlssg_loaded = c.loaded;
    g_gpu_n = -1;
    if (c.listed) list_gpu(c.listed, c.nvidia);
    tabs_test_world(&kFake);
    cfg_set("KZV_FRAMEGEN_TYPE", c.fg_type);
    const char *what = c.device ? c.device : c.listed;
    EXPECT_EQ(dlss_offered(), c.dlss) << what;
    EXPECT_EQ(dlssg_offered(), c.dlssg) << what;
  }
}

// A running device decides alone: in the second case it says no although the chosen list entry is
// NVIDIA. Without one, KZV_GPU_INDEX picks the entry.
TEST_F(TabsWorldTest, ReflexFromTheDeviceElseFromTheChosenListEntry) {
  struct Case {
    const char *device;
    int supported;
    bool second_nvidia;
    const char *index;
    bool want;
  } cases[] = {
      {"Some GPU", 1, false, "", true},
      {"Some GPU", 0, true, "1", false},
      {nullptr, 0, true, "1", true},
      {nullptr, 0, true, "0", false},
      {nullptr, 0, true, "7", false},  // out of range: entry 0
  };
  for (const Case &c : cases) {
    g_f = Fake{};
    g_f.device = c.device;
    g_f.reflex = c.supported;
    g_gpu_n = -1;
    // Entry 0 is never NVIDIA, so with no device running a true result can only come from index 1,
    // and index 7 falling back to entry 0 gives false.
    list_gpu("Intel", false);
    list_gpu("NVIDIA", c.second_nvidia);
    cfg_set("KZV_GPU_INDEX", c.index);
    EXPECT_EQ(reflex_available(), c.want) << (c.device ? c.device : "list") << " " << c.index;
  }
}

// A known maximum from the loaded library is held between 2 and 6: 8 gives 6 and 1 gives 2. If it
// isn't loaded or reports 0, the series decides: 2 for series 40, 4 for series 50. The driver's
// own multiplier of 3 in the last case doesn't lower the choice.
TEST_F(TabsWorldTest, FrameGenerationMultipliers) {
  struct Case {
    int loaded;
    uint32_t max, driver;
    const char *device;
    int want;
  } cases[] = {
      {1, 4, 0, "NVIDIA GeForce RTX 5090", 4},
      {1, 8, 0, "NVIDIA GeForce RTX 5090", 6},  // at most 6x
      {1, 1, 0, "NVIDIA GeForce RTX 4090", 2},  // at least 2x
      {0, 0, 0, "NVIDIA GeForce RTX 4090", 2},  // not loaded: by series
      {0, 0, 0, "NVIDIA GeForce RTX 5070", 4},
      {1, 0, 3, "NVIDIA GeForce RTX 5070", 4},  // loaded, maximum unknown
  };
  for (const Case &c : cases) {
    g_f = Fake{};
    g_f.bridge = 1;
    g_f.device = c.device;
    g_f.dlssg_loaded = c.loaded;
    g_f.max = c.max;
    g_f.driver_mult = c.driver;
    char note[96];
    EXPECT_EQ(dlssg_choice_top(note, sizeof note), c.want) << c.device << " max " << c.max;
  }
}

// Each row is a mix of settings and running state, because the line shows what is in effect and
// not just what was chosen. DLSS chosen but not active, for example, is reported as needing a
// restart.
TEST_F(TabsWorldTest, StatusLineParts) {
  struct Case {
    const char *upscaler, *framegen, *reflex_setting;
    int dlss_active, loaded;
    uint32_t frames, running, driver_mult;
    int preset_driver;
    const char *preset_setting;
    int reflex;
    UiTextId up, fg;
    unsigned mult, shown_driver;
    int preset;
    UiTextId reflex_mode;
  } cases[] = {
      {"fsr", "off", "off", 0, 0, 0, 0, 0, 9, "default", 0, UI_MENU_ADVG_FSR, UI_MENU_ADVG_FG_OFF, 1, 0, 0, UI_MENU_PERF_OFF},
      {"bilinear", "3", "on", 0, 0, 0, 0, 0, 9, "default", 1, UI_MENU_ADVG_BILINEAR, UI_MENU_ADVG_FG, 1, 0, 0, UI_MENU_REFLEX_ON},
      {"dlss", "off", "boost", 0, 0, 0, 0, 0, 9, "b", 1, UI_MENU_ADVG_DLSS_RESTART, UI_MENU_ADVG_DLSSG_RESTART, 1, 0, 2, UI_MENU_REFLEX_BOOST},
      {"dlss", "off", "off", 1, 1, 1, 2, 0, 9, "c", 1, UI_MENU_ADVG_DLSS, UI_MENU_ADVG_DLSSG, 2, 0, 3, UI_MENU_PERF_OFF},
      {"dlss", "off", "off", 1, 1, 2, 0, 4, 1, "c", 1, UI_MENU_ADVG_DLSS, UI_MENU_ADVG_DLSSG_PAUSED, 3, 4, 1, UI_MENU_PERF_OFF},
      {"dlss", "off", "x", 1, 1, 0, 0, 1, 9, "zz", 0, UI_MENU_ADVG_DLSS, UI_MENU_ADVG_FG_OFF, 1, 0, 0, UI_MENU_REFLEX_ON},
  };
  for (const Case &c : cases) {
    g_f = Fake{};
    g_f.bridge = 1;
    g_f.device = "NVIDIA GeForce RTX 4080";
    g_f.dlss_active = c.dlss_active;
    g_f.dlssg_loaded = c.loaded;
    g_f.frames = c.frames;
    g_f.running = c.running;
    g_f.driver_mult = c.driver_mult;
    g_f.preset_driver = c.preset_driver;
    g_f.reflex = c.reflex;
    cfg_set("KZV_UPSCALER", c.upscaler);
    cfg_set("KZV_FRAMEGEN", c.framegen);
    cfg_set("KZV_FRAMEGEN_TYPE", "dlss");
    cfg_set("KZV_REFLEX", c.reflex_setting);
    cfg_set("KZV_DLSSG_PRESET", c.preset_setting);
    // Rows with another upscaler also leave the vendor's frame generation, so KZV_FRAMEGEN decides
    // their text. The "dlss" rows all have it "off" and still get the DLSSG texts, since there the
    // type decides.
    if (strcmp(c.upscaler, "dlss") != 0) cfg_set("KZV_FRAMEGEN_TYPE", "quarvo");
    const AdvgParts d = advg_parts();
    SCOPED_TRACE(std::string(c.upscaler) + " frames " + std::to_string(c.frames));
    EXPECT_EQ(d.up, c.up);
    // With the library loaded, frames above 0 and running 2 is shown as active, frames above 0 and
    // running 0 as paused, and frames 0 as off.
    EXPECT_EQ(d.fg, c.fg);
    // The multiplier counts the rendered frame too: 1 generated frame gives 2, 2 give 3, and none
    // gives 1.
    EXPECT_EQ(d.mult, c.mult);
    // A driver multiplier of 4 is passed on beside the setting's 3, but a value of 1 comes out as
    // 0.
    EXPECT_EQ(d.driver_mult, c.shown_driver);
    // Letters count from a = 1, so "b" is 2 and "c" is 3; "default" and the unknown "zz" give 0. A
    // driver preset of 1 replaces the "c" of its row.
    EXPECT_EQ(d.preset, c.preset);
    EXPECT_EQ(d.reflex, c.reflex != 0);
    // An unknown setting such as "x" reads as on. The mode follows the setting even where the
    // device has no support, which d.reflex reports separately.
    EXPECT_EQ(d.reflex_mode, c.reflex_mode);
  }
}

// Built-in sizes are cut at the fake monitor's 1920x1080, and a valid setting is added in order of
// size: 1700x950 lands between 1600x900 and 1920x1080. The setting stays even when larger than the
// monitor, and one already in the list isn't repeated. Trailing text, zero, negative or
// overflowing numbers and an empty string add nothing.
TEST_F(TabsWorldTest, WindowSizesFitTheMonitorOrAreTheSetting) {
  struct Case {
    const char *setting;
    std::string want;
  } cases[] = {
      {"1920x1080", "1280x720 1366x768 1600x900 1920x1080"},
      {"1700x950", "1280x720 1366x768 1600x900 1700x950 1920x1080"},
      {"2560x1440", "1280x720 1366x768 1600x900 1920x1080 2560x1440"},
      {"640x480", "640x480 1280x720 1366x768 1600x900 1920x1080"},
      {"big", "1280x720 1366x768 1600x900 1920x1080"},
      {"1700x950x2", "1280x720 1366x768 1600x900 1920x1080"},
      {"0x0", "1280x720 1366x768 1600x900 1920x1080"},
      {"-5x3", "1280x720 1366x768 1600x900 1920x1080"},
      {"99999999999x1", "1280x720 1366x768 1600x900 1920x1080"},
      {"1x1", "1x1 1280x720 1366x768 1600x900 1920x1080"},
      {"", "1280x720 1366x768 1600x900 1920x1080"},
  };
  for (const Case &c : cases) {
    cfg_set("KZV_WINDOW_SIZE", c.setting);
    char vals[WINDOW_SIZE_MAX][WINDOW_SIZE_TEXT];
    const int n = tabs_window_sizes(vals, WINDOW_SIZE_MAX);
    std::string got;
    for (int i = 0; i < n; i++) got += (i ? " " : "") + std::string(vals[i]);
    EXPECT_EQ(got, c.want) << c.setting;
  }
}

TEST_F(TabsWorldTest, AnUnknownMonitorListsEverySize) {
  TabsWorld w = kFake;
  // Returning 0 means the size is unknown, and neither output is written. Nothing can then be cut,
  // so all seven built-in sizes remain.
  w.monitor_size = [](int *, int *) { return 0; };
  tabs_test_world(&w);
  char vals[WINDOW_SIZE_MAX][WINDOW_SIZE_TEXT];
  EXPECT_EQ(tabs_window_sizes(vals, WINDOW_SIZE_MAX), 7);
  EXPECT_STREQ(vals[6], "3840x2160");
}

// The preset is worked out from the keys each time, and NPRESETS means that no preset matches. The
// 8 set here is also the value high uses, so one matching key isn't enough to be taken for high.
TEST_F(TabsWorldTest, QualityFollowsTheFourKeys) {
  quality_apply(2);  // console
  EXPECT_EQ(quality_now(), 2);
  cfg_set("KZV_ANISO", "8");
  EXPECT_EQ(quality_now(), NPRESETS);  // custom
  quality_apply(3);                    // high writes all four
  EXPECT_STREQ(cfg_value("KZV_ANISO"), "8");
  EXPECT_STREQ(cfg_value("KZV_TEX_QUALITY"), "full");
  EXPECT_STREQ(cfg_value("KZV_DETAIL_DISTANCE"), "3");
  EXPECT_STREQ(cfg_value("KZV_SHADOW_SIZE"), "4096");
  EXPECT_EQ(quality_now(), 3);
}

// "custom" has no values of its own to write, so the saturation of 135 from "vivid" must still be
// there afterwards.
TEST_F(TabsWorldTest, ColourProfilesWriteTheirValues) {
  color_apply("vivid");
  EXPECT_STREQ(cfg_value("KZV_COLOR_CONTRAST"), "115");
  EXPECT_STREQ(cfg_value("KZV_COLOR_GAMMA"), "0.95");
  color_apply("custom");  // changes nothing
  EXPECT_STREQ(cfg_value("KZV_COLOR_SATURATION"), "135");
}

TEST_F(TabsWorldTest, ResetKeepsTheGameFolderAndTheMods) {
  cfg_set("KZV_GAME_DIR", "/games/torvale");
  cfg_set("KZV_MODS", "a,b");
  cfg_set("KZV_MODS_ACK", "1");
  cfg_set("KZV_VOLUME", "30");
  cfg_set("KZV_MENU_THEME", "light");
  // The result counts the keys removed: five are set and three are kept, which leaves the volume
  // and the theme.
  EXPECT_EQ(tabs_reset_all(), 2);
  EXPECT_STREQ(cfg_get("KZV_GAME_DIR"), "/games/torvale");
  EXPECT_STREQ(cfg_get("KZV_MODS"), "a,b");
  EXPECT_STREQ(cfg_get("KZV_MODS_ACK"), "1");
  EXPECT_EQ(cfg_get("KZV_VOLUME"), nullptr);
  // cfg_get gives null for a removed key, while cfg_value falls back to the default, here
  // "forgehall".
  EXPECT_STREQ(cfg_value("KZV_MENU_THEME"), "forgehall");
}

}  // namespace
