// The controller-support applet answers at once with the players whose pads are connected.
#include <cstdio>
#include <cstring>

#include "core/base/cfg.h"
#include "tests/sdk/ov/hid/hid_world.h"
#include "tests/support/child.h"
#include "ui/menu/look/menu_look.h"
#include "ui/menu/look/menu_look_int.h"

namespace {

using HidApplet = HidWorld;

struct AppletCase {
  // Names the row in a failure message, since all rows run inside one test.
  const char *what;
  bool handheld;
  int pads;
  int gap;  // a pad to unplug again (-1 none), leaving its player empty
  // Signed bytes, as the applet reads them: a minimum of -3 is a legal input and counts as 1.
  int8_t lo, hi;
  int players;
  u32 selected;
  // The expected log line, or null where the row does not check the log.
  const char *line;
};

// The answer is the number of connected players, cut to the maximum, or 0 if that is below the
// minimum. Three pads with a maximum of 2 give 2. With a gap at pad 1 only player 1 counts, so a
// minimum of 2 gives 0. In handheld mode a one-player request selects id 32, and the log counts
// one controller even with two pads plugged in.
const AppletCase kApplet[] = {
    {"too few pads", false, 2, -1, 3, 4, 0, 0,
     "hid: controller applet asks for 3-4 players, 2 with a controller: 0 players (connect more controllers: "
     "the game takes it as closed)"},
    {"enough pads", false, 2, -1, 2, 4, 2, 0,
     "hid: controller applet asks for 2-4 players, 2 with a controller: 2 players"},
    {"handheld, more players", true, 2, -1, 2, 4, 2, 0, nullptr},
    {"handheld, one player", true, 2, -1, 1, 1, 1, 32,
     "hid: controller applet asks for 1-1 players, 1 with a controller: 1 players"},
    {"docked, one player", false, 2, -1, 1, 1, 1, 0, nullptr},
    {"no pad: the keyboard is player 1", false, 0, -1, 1, 4, 1, 0, nullptr},
    {"at most the maximum", false, 3, -1, 1, 2, 2, 0, nullptr},
    {"a maximum of 0 means 8", false, 3, -1, 0, 0, 3, 0,
     "hid: controller applet asks for 0-0 players, 3 with a controller: 3 players"},
    {"a maximum above 8 means 8", false, 3, -1, 2, 9, 3, 0, nullptr},
    {"a negative minimum is 1", false, 1, -1, -3, 4, 1, 0,
     "hid: controller applet asks for -3-4 players, 1 with a controller: 1 players"},
    {"players count from player 1 without gaps", false, 3, 1, 2, 4, 0, 0, nullptr},
};

TEST_F(HidApplet, AnswersWithTheConnectedPlayers) {
  for (const AppletCase &c : kApplet) {
    SCOPED_TRACE(c.what);
    reset();
    handheld(c.handheld);
    // Going through 0 first keeps the pads of the previous row out of this one.
    pads_to(0);
    pads_to(c.pads);
    if (c.gap >= 0) {
      unplug(pads[c.gap]);
      scan();
    }
    game_setup();
    u8 result[8];
    // Byte 0 of the result is the player count, bytes 1 to 3 must be 0 and bytes 4 to 7 hold the
    // selected id; the filler shows any byte left unwritten.
    memset(result, 0x55, sizeof result);
    u8 arg[2] = {(u8)c.lo, (u8)c.hi};
    EXPECT_EQ(hid_call(ov_sym::hid_ShowControllerSupport, {ptr(result), ptr(arg)}), 0u);
    u32 selected;
    memcpy(&selected, result + 4, 4);
    EXPECT_EQ((int8_t)result[0], c.players);
    EXPECT_EQ(result[1] | result[2] | result[3], 0);
    EXPECT_EQ(selected, c.selected);
    if (c.line) EXPECT_TRUE(logged(c.line)) << testing::PrintToString(log_lines());
  }
}

TEST_F(HidApplet, SeveralPlayersLeaveTheHandheldMode) {
  handheld(true);
  plug();
  plug();
  rescan();
  game_setup();
  // Two pads cannot satisfy a minimum of 3, so this request is refused. Lowering it to 2 below
  // succeeds and moves the style from id 32 to ids 0 and 1.
  u8 arg[2] = {3, 4};
  hid_call(ov_sym::hid_ShowControllerSupport, {0, ptr(arg)});
  EXPECT_EQ(style_set(32), 2u) << "a refused answer keeps the mode";
  EXPECT_EQ(style_set(1), 0u);

  arg[0] = 2;
  hid_call(ov_sym::hid_ShowControllerSupport, {0, ptr(arg)});
  EXPECT_EQ(style_set(32), 0u);
  EXPECT_EQ(style_set(0), 1u);
  EXPECT_EQ(style_set(1), 1u);

  arg[0] = arg[1] = 1;
  hid_call(ov_sym::hid_ShowControllerSupport, {0, ptr(arg)});
  EXPECT_EQ(style_set(32), 2u) << "one player is the handheld console again";
  EXPECT_EQ(style_set(1), 0u);
}

// The configuration and the notice belong to the whole process, so this runs in a child, which
// prints the notice for the parent to find in its output.
TEST(HidAppletNotice, TooFewPadsShowTheNotice) {
  ChildResult r = run_in_child([] {
    cfg_set("KZV_INPUT", "none");  // the keyboard alone: one player
    cfg_set("KZV_MENU_LANG", "en");
    // The plus sign turns the lambda into a plain function pointer.
    hid_test_handheld(+[] { return 0; });
    hid_call(ov_sym::hid_InitializeDextra, {});
    u8 arg[2] = {2, 4};
    hid_call(ov_sym::hid_ShowControllerSupport, {0, ptr(arg)});
    char text[256];
    menu_notice_test_text(text, sizeof text);
    fprintf(stderr, "notice shown %d: %s\n", (int)menu_notice_shown(), text);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("notice shown 1: 2 players need a controller each: 1 connected. The keyboard only "
                          "counts for player 1.\n"),
            std::string::npos)
      << r.output;
}

}  // namespace
