// The in-game menu without a GPU: open state, event queue, window events, controller stick,
// the test hook's settings, the frame sequence with a stand-in back end, and the hook records.
#include <SDL3/SDL_events.h>
#include <imgui.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/cfg.h"
#include "core/base/cfg_internal.h"
#include "gfx/present/gfx_present_hooks.h"
#include "input/input_hooks.h"
#include "tests/support/child.h"
#include "tests/support/logged.h"
#include "ui/menu/look/menu_look.h"
#include "ui/menu/menu.h"
#include "ui/menu/menu_int.h"
#include "ui/menu/menu_pad_int.h"
#include "ui/menu/overlay/perf_overlay.h"
#include "ui/menu/overlay/perf_overlay_int.h"

namespace {

// The tests drive the menu as the game does: they toggle it or feed it events, then either take
// the queue to see what was kept or run a frame, which uses up the queued input and says whether
// there is anything to draw. The menu's state is global, so this fixture puts it into a known
// start before a test and clears it afterwards. The stick, settings-text and PerfLine tests need
// no fixture, as they work on values of their own and a made-up clock.
struct MenuFixture : ::testing::Test {
  void SetUp() override {
    // The store's one-time start happens now, not when a page first asks for the game folder in
    // the middle of a test (it would drop the settings the test made).
    cfg_init();
    cfg_set("KZV_MENU_LANG", "en");
    cfg_set("KZV_PERF_OVERLAY", "off");
    menu_test_vk(&fake);
    menu_test_game_version([] { return 180; });
    menu_test_reset();
    perf_test_reset();
  }
  void TearDown() override {
    menu_test_reset();
    // The menu reads the fake through the pointer it was given: a test that swaps fake.up after
    // SetUp relies on that. The fake is a member, so the pointer has to be taken back before the
    // fixture goes.
    menu_test_vk(nullptr);
    menu_test_game_version(nullptr);
  }
  static int up_ok(const MenuTarget *) { return 1; }
  MenuVkFake fake{up_ok, nullptr, nullptr, nullptr};
  MenuTarget target{};
  MenuTarget *t(u32 w = 1280, u32 h = 720) {
    target.sc_w = w;
    target.sc_h = h;
    target.format = VK_FORMAT_B8G8R8A8_UNORM;
    return &target;
  }
  // Gives back the menu's answer, nonzero when the frame has something to draw. The screenshot
  // path, null when none is due, goes out through shot if the caller wants it.
  int frame(u64 n, const char **shot = nullptr) {
    const char *s = nullptr;
    const int r = menu_overlay_frame(n, t(), &s);
    if (shot) *shot = s;
    return r;
  }
};

using MenuState = MenuFixture;

TEST_F(MenuState, EventsQueueOnlyWhileOpenAndDropBeyond256) {
  // Sent while the menu is closed, so it must be dropped rather than wait for the menu to open.
  menu_event_key(ImGuiKey_A, 1);
  Ev out[EV_MAX];
  EXPECT_EQ(menu_events_take(out), 0);
  menu_toggle();
  // Ten more than the queue holds. One take returns a full queue and leaves it empty.
  for (int i = 0; i < EV_MAX + 10; i++) menu_event_key(ImGuiKey_A, i & 1);
  ASSERT_EQ(menu_events_take(out), EV_MAX);
  EXPECT_EQ(out[EV_MAX - 1].b, 1);  // the 256th, not a later one
  EXPECT_EQ(menu_events_take(out), 0);
}

// Only neighbouring positions merge, into the latest one. The click stands between the two runs,
// so it still happens at (3,4) and not at (7,8): five events become three.
TEST_F(MenuState, MousePositionsCoalesce) {
  menu_toggle();
  menu_event_mouse_pos(1, 2);
  menu_event_mouse_pos(3, 4);
  menu_event_mouse_button(0, 1);
  menu_event_mouse_pos(5, 6);
  menu_event_mouse_pos(7, 8);
  Ev out[EV_MAX];
  ASSERT_EQ(menu_events_take(out), 3);
  EXPECT_EQ(out[0].type, EV_POS);
  EXPECT_FLOAT_EQ(out[0].x, 3);
  EXPECT_EQ(out[1].type, EV_BUTTON);
  EXPECT_FLOAT_EQ(out[2].y, 8);
}

SDL_Event key(SDL_Scancode sc, bool down, bool repeat = false) {
  SDL_Event e{};
  e.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
  e.key.scancode = sc;
  e.key.down = down;
  e.key.repeat = repeat;
  return e;
}

TEST_F(MenuState, WindowKeysOpenCloseAndReachTheMenu) {
  // Escape on an open menu leaves it open here and is only queued; the next frame acts on it. F1
  // acts at once and is never queued, and its repeats are ignored so that a held key does not
  // flicker the menu. The letter A has no use in the menu and is not passed on.
  const struct {
    SDL_Scancode sc;
    bool down, repeat, open_before;
    int open_after, queued;
  } cases[] = {
      {SDL_SCANCODE_F1, true, false, false, 1, 0},      {SDL_SCANCODE_F1, true, true, false, 0, 0},
      {SDL_SCANCODE_F1, true, false, true, 0, 0},       {SDL_SCANCODE_ESCAPE, true, false, false, 1, 0},
      {SDL_SCANCODE_ESCAPE, true, false, true, 1, 1},   {SDL_SCANCODE_RETURN, true, false, true, 1, 1},
      {SDL_SCANCODE_KP_ENTER, false, false, true, 1, 1}, {SDL_SCANCODE_A, true, false, true, 1, 0},
      {SDL_SCANCODE_RETURN, true, false, false, 0, 0},
  };
  for (const auto &c : cases) {
    // Open state and queue would otherwise carry over from the case before.
    menu_test_reset();
    if (c.open_before) menu_toggle();
    const SDL_Event e = key(c.sc, c.down, c.repeat);
    menu_sdl_event(&e);
    Ev out[EV_MAX];
    EXPECT_EQ(menu_is_open(), c.open_after) << c.sc;
    EXPECT_EQ(menu_events_take(out), c.queued) << c.sc;
  }
}

TEST_F(MenuState, MouseButtonsMapAndCarryTheirPosition) {
  menu_toggle();
  SDL_Event e{};
  e.type = SDL_EVENT_MOUSE_BUTTON_DOWN;
  e.button.button = SDL_BUTTON_RIGHT;
  e.button.x = 10;
  e.button.y = 20;
  menu_sdl_event(&e);
  Ev out[EV_MAX];
  ASSERT_EQ(menu_events_take(out), 2);
  EXPECT_EQ(out[0].type, EV_POS);
  EXPECT_EQ(out[1].type, EV_BUTTON);
  // SDL numbers the right button 3, Dear ImGui numbers it 1. The position goes first so that the
  // click lands where the pointer was.
  EXPECT_EQ(out[1].a, 1);
}

TEST_F(MenuState, FailedSetUpLeavesF1DeadAndDrawsNothing) {
  // The notice gives even a closed menu something to draw, so the 0 from the frame comes from the
  // failed set-up and not from an idle menu.
  fake.up = [](const MenuTarget *) { return 0; };
  menu_notice("shown", 60);
  menu_toggle();
  const std::string log = test_logged([&] { EXPECT_EQ(frame(1), 0); });
  EXPECT_NE(log.find("menu: Dear ImGui Vulkan back end set-up failed; the menu stays closed"), std::string::npos);
  EXPECT_EQ(menu_is_open(), 0);
  // The failure is remembered: a later toggle does not open the menu, and turning the overlay on
  // does not make a frame draw.
  menu_toggle();
  EXPECT_EQ(menu_is_open(), 0);
  cfg_set("KZV_PERF_OVERLAY", "fps");
  EXPECT_EQ(frame(2), 0);
  menu_notice("", 0);
}

TEST_F(MenuState, OpenFrameDrawsAndClosedFrameWithoutOverlayDoesNot) {
  EXPECT_EQ(frame(1), 0);
  menu_toggle();
  EXPECT_NE(frame(2), 0);
  menu_toggle();
  EXPECT_EQ(frame(3), 0);
  // With the menu closed and the overlay off, a notice alone is enough to make a frame draw.
  menu_notice("hi", 60);
  EXPECT_NE(frame(4), 0);
  menu_notice("", 0);
}

TEST_F(MenuState, EscapeOnAnOpenMenuClosesItFromTheFrame) {
  menu_toggle();
  frame(1);
  menu_event_key(ImGuiKey_Escape, 1);
  frame(2);
  EXPECT_EQ(menu_is_open(), 0);
}

TEST_F(MenuState, F1TogglesAgainstDrawingFromOtherThreads) {
  // Frames run on this thread while one thread sends window events and another toggles. The order
  // is left to chance, so no final open state is checked, only that the queue kept its bound.
  std::atomic<bool> stop{false};
  std::thread window([&] {
    for (int i = 0; i < 2000 && !stop; i++) {
      // Every seventh event is F1, and i & 1 makes it a press at 7, 21, 35 and a release at 0, 14,
      // 28.
      const SDL_Event e = key(i % 7 ? SDL_SCANCODE_RETURN : SDL_SCANCODE_F1, i & 1);
      menu_sdl_event(&e);
      menu_event_mouse_pos((float)i, (float)i);
    }
  });
  std::thread pad([&] {
    for (int i = 0; i < 300 && !stop; i++) menu_toggle();
  });
  for (u64 f = 1; f <= 200; f++) frame(f);
  stop = true;
  window.join();
  pad.join();
  Ev out[EV_MAX];
  EXPECT_LE(menu_events_take(out), EV_MAX);
}

std::atomic<u64> g_buttons{0};
int fake_pad(uint64_t *b, int32_t *lx, int32_t *ly) {
  *b = g_buttons.load();
  *lx = *ly = 0;
  return 1;
}

TEST_F(MenuState, AHeldWhileOpeningDoesNotActUntilPressedAgain) {
  menu_test_pad(fake_pad);
  // The button is down before the menu opens, as when the press belonged to the game. Frames 1 and
  // 2 must hide it, frame 3 sees the release, and only the new press in frame 4 counts.
  g_buttons = 1;  // A
  menu_toggle();
  frame(1);
  EXPECT_FALSE(ImGui::IsKeyDown(ImGuiKey_GamepadFaceDown));
  frame(2);
  EXPECT_FALSE(ImGui::IsKeyDown(ImGuiKey_GamepadFaceDown));
  g_buttons = 0;
  frame(3);
  g_buttons = 1;
  frame(4);
  EXPECT_TRUE(ImGui::IsKeyDown(ImGuiKey_GamepadFaceDown));
  g_buttons = 0;
  menu_test_pad(nullptr);
}

TEST(MenuStick, StickPicksOneDirectionWithHysteresis) {
  const int k = 32767;
  // From rest a direction needs more than 0.49 of full travel, but a held one stays down to about
  // 0.35, so a stick near the limit does not chatter. A held direction also beats a stronger other
  // axis: 13 stays at y 0.36 although x is 0.9. An even diagonal goes to the vertical axis, and a
  // push to the opposite side switches at once.
  const struct {
    int held;
    double x, y;
    int want;
  } cases[] = {
      {-1, 0.6, 0.6, 13},   {-1, 0.6, -0.6, 15}, {-1, 0.7, 0.2, 14}, {-1, -0.7, 0.2, 12}, {-1, 0.49, 0.0, -1},
      {14, 0.4, 0.0, 14},   {14, 0.34, 0.0, -1}, {13, 0.1, 0.36, 13}, {13, 0.9, 0.36, 13}, {15, 0.0, 0.6, 13},
  };
  for (const auto &c : cases)
    EXPECT_EQ(stick_to_dpad(c.held, (int)(c.x * k), (int)(c.y * k)), c.want) << c.held << " " << c.x << "," << c.y;
}

TEST(MenuTestHook, SettingsTextsParse) {
  // A missing or zero page length becomes 30, and a negative or unreadable start becomes 0. Keys
  // get the KZV_ prefix unless they have it. A group without a frame number ends the list: after
  // "7:A=1;junk" the group for frame 9 is not read, which leaves one setting.
  const struct {
    const char *test, *set;
    u64 at, per_page;
    int n_sets;
    const char *first_key, *first_value;
  } cases[] = {
      {"100:20", nullptr, 100, 20, 0, "", ""},
      {"100", nullptr, 100, 30, 0, "", ""},
      {"-5:10", nullptr, 0, 10, 0, "", ""},
      {"100:0", nullptr, 100, 30, 0, "", ""},
      {"abc", nullptr, 0, 30, 0, "", ""},
      {nullptr, "50:PERF_OVERLAY=full,MENU_THEME=light;60:SAVE=1", 0, 30, 3, "KZV_PERF_OVERLAY", "full"},
      {nullptr, "5:KZV_A=1,noeq,B=", 0, 30, 2, "KZV_A", "1"},
      {nullptr, "x:A=1", 0, 30, 0, "", ""},
      {nullptr, "7:A=1;junk;9:B=2", 0, 30, 1, "KZV_A", "1"},
  };
  for (const auto &c : cases) {
    MenuTest t{};
    menu_test_parse(&t, c.test, c.set);
    EXPECT_EQ(t.at, c.at) << (c.test ? c.test : c.set);
    EXPECT_EQ(t.per_page, c.per_page) << (c.test ? c.test : c.set);
    ASSERT_EQ(t.n_sets, c.n_sets) << (c.test ? c.test : c.set);
    if (c.n_sets) {
      EXPECT_STREQ(t.sets[0].key, c.first_key);
      EXPECT_STREQ(t.sets[0].value, c.first_value);
    }
  }
}

TEST(MenuTestHook, SeventeenthSettingAndLongTextsAreCut) {
  std::string set = "1:";
  // K0 to K16 are 17 settings for 16 places, so K15 is the last one kept and the group for frame 2
  // finds no room.
  for (int i = 0; i < 17; i++) set += "K" + std::to_string(i) + "=v,";
  set += ";2:" + std::string(100, 'L') + "=" + std::string(100, 'v');
  MenuTest t{};
  menu_test_parse(&t, nullptr, set.c_str());
  ASSERT_EQ(t.n_sets, 16);
  EXPECT_STREQ(t.sets[15].key, "KZV_K15");
  MenuTest u{};
  // Parsed into a fresh record because the first is full. The prefix and 100 letters make 104
  // characters, cut to 63 plus the terminator.
  const std::string longer = "2:" + std::string(100, 'L') + "=" + std::string(100, 'v');
  menu_test_parse(&u, nullptr, longer.c_str());
  ASSERT_EQ(u.n_sets, 1);
  EXPECT_EQ(strlen(u.sets[0].key), 63u);
  EXPECT_EQ(strncmp(u.sets[0].key, "KZV_LLL", 7), 0);
  EXPECT_EQ(strlen(u.sets[0].value), 63u);
}

TEST_F(MenuState, TestWalkPhotographsEveryTabThenCloses) {
  const std::string dir = test_dir("menu_walk");
  cfg_set("KZV_MENU_TEST", "100:20");
  cfg_set("KZV_MENU_TEST_DIR", dir.c_str());
  std::vector<std::pair<u64, std::string>> shots;
  for (u64 f = 1; f <= 300; f++) {
    const char *shot = nullptr;
    frame(f, &shot);
    if (f == 100) EXPECT_EQ(menu_is_open(), 1);
    // The path is copied into a string at once, as the menu owns the text behind the pointer.
    if (shot) shots.emplace_back(f, shot);
  }
  cfg_set("KZV_MENU_TEST", "");
  ASSERT_EQ(shots.size(), 9u);
  for (int p = 0; p < 9; p++) {
    // The menu opens at frame 100 and each page gets 20 frames before its picture, so the nine
    // pictures fall on frames 120, 140 and so on up to 280. The file name carries the frame and
    // then the page.
    EXPECT_EQ(shots[p].first, 120u + 20u * p);
    EXPECT_EQ(shots[p].second, dir + "/menu-test-" + std::to_string(120 + 20 * p) + "-" + std::to_string(p) + ".png");
  }
  EXPECT_EQ(menu_is_open(), 0);
}

TEST_F(MenuState, F10ThreeTimesReturnsToTheFirstModeAndSavesEachTime) {
  const std::string dir = test_dir("menu_f10");
  const std::string ini = dir + "/kzv.ini";
  { std::ofstream created(ini); }
  ASSERT_TRUE(cfg_load(ini.c_str()));
  char was[sizeof cfg_store.ini_path];
  memcpy(was, cfg_store.ini_path, sizeof was);
  // Saves go to the path held in the store, so it is pointed at the test's own file and put back
  // at the end.
  snprintf(cfg_store.ini_path, sizeof cfg_store.ini_path, "%s", ini.c_str());
  cfg_set("KZV_MENU_LANG", "en");
  cfg_set("KZV_PERF_OVERLAY", "off");
  ASSERT_TRUE(cfg_save());
  const SDL_Event f10 = key(SDL_SCANCODE_F10, true);
  const SDL_Event f10_again = key(SDL_SCANCODE_F10, true, true);
  const char *want[] = {"fps", "full", "off"};
  for (int i = 0; i < 3; i++) {
    menu_sdl_event(&f10);
    menu_sdl_event(&f10_again);  // held: no further step
    // The file is read straight after this call, so the save has to be finished when the frame
    // returns.
    frame((u64)i + 1);
    std::stringstream text;
    text << std::ifstream(ini).rdbuf();
    EXPECT_NE(text.str().find(std::string("perf_overlay = ") + want[i]), std::string::npos) << text.str();
  }
  EXPECT_STREQ(cfg_value("KZV_PERF_OVERLAY"), "off");
  memcpy(cfg_store.ini_path, was, sizeof was);
}

TEST_F(MenuState, HooksReachTheMenuThroughTheirCallers) {
  gfx_present_hooks_reset();
  input_hooks_set(nullptr);
  menu_hooks_install();
  const SDL_Event f1 = key(SDL_SCANCODE_F1, true);
  gfx_present_hooks.menu_sdl_event(&f1);
  EXPECT_EQ(input_hooks()->menu_is_open(), 1);
  // Starts non-empty, so the check below shows that the hook itself wrote an empty path when no
  // picture was due.
  char shot[64] = "x";
  EXPECT_NE(gfx_present_hooks.menu_overlay_frame(1, t(), shot, sizeof shot), 0);
  EXPECT_EQ(shot[0], 0);
  input_hooks()->menu_toggle();
  EXPECT_EQ(menu_is_open(), 0);
  input_hooks()->menu_perf_cycle();
  // No frame has run since the cycle, so its request to save is still waiting to be taken.
  EXPECT_EQ(perf_take_save(), 1);
  gfx_present_hooks.menu_vk_release();
  gfx_present_hooks_reset();
  input_hooks_set(nullptr);
}

TEST(PerfLine, SteadySixtyShowsRateTimeAndLows) {
  PerfLine p{};
  const u64 step = 16666667;
  u64 now = 1000000000ull;
  // 32 calls make 31 intervals of 16.67 ms, about 517 ms: enough for the half second after which
  // the texts are made.
  for (u64 f = 0; f <= 31; f++, now += step) perf_line_step(&p, now, f, 0, 0, 0);
  EXPECT_STREQ(p.text, "60.0 FPS");
  EXPECT_STREQ(p.ms, "16.7 ms");
  EXPECT_STREQ(p.pct1, "1% 60");
  EXPECT_STREQ(p.pct01, "0.1% 60");
}

TEST(PerfLine, LongPauseRestartsTheWindowAndFewIntervalsShowNoLows) {
  PerfLine p{};
  u64 now = 1000000000ull;
  perf_line_step(&p, now, 1, 0, 0, 0);
  for (int i = 0; i < 3; i++) perf_line_step(&p, now += 10000000, 1, 0, 0, 0);
  perf_line_step(&p, now += 3000000000ull, 2, 0, 0, 0);  // a loading stall
  EXPECT_EQ(p.frames, 0u);
  EXPECT_EQ(p.win_ns, 0u);
  // Five intervals of 100 ms fill half a second, and 5 / 0.5 s gives 10.0. Had the 3 s stall
  // stayed in the window, the rate would come out far lower.
  for (int i = 0; i < 5; i++) perf_line_step(&p, now += 100000000, 2, 0, 0, 0);
  EXPECT_STREQ(p.text, "10.0 FPS");
  EXPECT_STREQ(p.pct1, "");  // 8 intervals: the ring keeps those before the stall, not the stall
}

TEST(PerfLine, FrameGenerationShowsGameAndShownRates) {
  PerfLine p{};
  u64 now = 1000000000ull;
  // A picture is shown every 8.33 ms, but i / 2 moves the game's frame number only on every second
  // call: 120 shown, 60 from the game.
  for (u64 i = 0; i <= 62; i++, now += 8333333) perf_line_step(&p, now, i / 2, 0, 0, 1);
  // One game frame more or less in half a second shifts the game rate by 2, and twice that is 4,
  // hence the tolerance of 5.
  EXPECT_NEAR(p.fg_shown, 2 * p.fg_game, 5);
  EXPECT_NEAR(p.fg_shown, 120, 1);
}

}  // namespace
