// Players keep their pads while connected; pads that arrive take the lowest free player.
#include "core/base/cfg.h"
#include "tests/input/players/players_world.h"
#include "tests/support/child.h"

namespace {

using Slots = PlayersWorld;

// Presses the west button of pad i only, and answers which players read it.
uint32_t readers_of(VPad *p) {
  // Polls every player while the button is down and sets bit q for each that reads X, so player 2
  // alone gives 4. It relies on west raising X, as on these default pads, and on no other pad
  // holding it. The release is not polled; the next poll sees it.
  p->button(SDL_GAMEPAD_BUTTON_WEST, true);
  uint32_t who = 0;
  for (int q = 0; q < INPUT_MAX_PLAYERS; q++)
    if (poll(q).b & 1ull << ACT_X) who |= 1u << q;
  p->button(SDL_GAMEPAD_BUTTON_WEST, false);
  return who;
}

TEST_F(Slots, PlayersKeepTheirPadsAcrossUnplugging) {
  InputLog log;
  VPad *p[4];
  for (VPad *&x : p) x = plug();
  // Asking for the mask is the first input call here, and it starts input and gives out the slots.
  EXPECT_EQ(input_player_mask(), 0xFu);
  for (int i = 0; i < 4; i++) EXPECT_EQ(readers_of(p[i]), 1u << i) << "pad " << i;

  // The game's player 3 leaves: players 2 and 4 stay where they are.
  unplug(p[2]);
  rescan();
  EXPECT_EQ(readers_of(p[1]), 1u << 1);
  EXPECT_EQ(readers_of(p[3]), 1u << 3);
  // 0xB is binary 1011: bit 2, the game's player 3, is free and the others have not moved down.
  EXPECT_EQ(input_player_mask(), 0xBu);
  EXPECT_TRUE(log.has("input: gamepad of player 3 disconnected"));

  // A new pad takes the free slot.
  VPad *back = plug({.name = "again"});
  rescan();
  EXPECT_EQ(readers_of(back), 1u << 2);
  EXPECT_TRUE(log.has("input: gamepad \"again\" for player 3 (rumble)"));

  // Player 0's pad leaves; the next new pad becomes player 0, the others stay.
  unplug(p[0]);
  rescan();
  poll(0);
  // The layout is that of player 0's pad, so it is -1 while that slot is empty, although other
  // players still have pads.
  EXPECT_EQ(input_pad_layout(), -1);
  EXPECT_TRUE(log.has("input: gamepad disconnected"));
  VPad *fresh = plug({.rumble = false, .name = "new main"});
  rescan();
  EXPECT_EQ(readers_of(fresh), 1u);
  EXPECT_EQ(readers_of(p[3]), 1u << 3);
  // Player 0's line also tells of motion sensors and button labels and leaves out the player
  // number, unlike the line for player 3 above.
  EXPECT_TRUE(log.has("input: gamepad \"new main\" (no rumble, no motion sensors, east button not "
                      "labelled A)"));
}

TEST_F(Slots, ANinthPadWaitsUntilASlotFrees) {
  VPad *p[9];
  for (VPad *&x : p) x = plug();
  EXPECT_EQ(input_player_mask(), 0xFFu);
  // All eight slots are taken, so the ninth pad is connected but no player reads it.
  EXPECT_EQ(readers_of(p[8]), 0u);
  unplug(p[5]);
  rescan();
  // The waiting pad takes slot 5 at the scan without being plugged in again.
  EXPECT_EQ(readers_of(p[8]), 1u << 5);
  EXPECT_EQ(input_player_mask(), 0xFFu);
}

// Pads plugged after start are found by the scan that is due, not before.
TEST_F(Slots, APadArrivingLaterIsFoundByTheNextScan) {
  // Opened before the first poll, since that poll starts input and writes the line checked below.
  InputLog log;
  EXPECT_EQ(poll(0).b, 0u);
  EXPECT_TRUE(log.has("input: no gamepad (keyboard only until one is connected)"));
  EXPECT_EQ(input_last_device(), INPUT_DEVICE_KEYBOARD);
  VPad *p = plug();
  p->button(SDL_GAMEPAD_BUTTON_SOUTH, true);
  rescan();
  // The button went down before the pad was found, and still counts: the read takes what is held,
  // not the moment of pressing.
  EXPECT_EQ(poll(0).b, 1ull << ACT_A);
  EXPECT_EQ(input_last_device(), INPUT_DEVICE_PAD);
}

// One row of the layout test. The layout decides which button raises A, while the labels stay
// those of the pad itself: with an east A pad set to xbox, south raises A but the labels remain 2,
// 1, 4, 3.
struct LayoutCase {
  const char *what;
  uint16_t vendor, product;
  const char *setting;  // KZV_PAD_LAYOUT, or null
  int layout;
  SDL_GamepadButton a_button;  // the button that raises A
  int labels[4];               // input_pad_label 1..4
  const char *line;
};

TEST_F(Slots, LayoutsFollowSDLsLabelsUnlessSet) {
  const LayoutCase cases[] = {
      {"A on the east button", kEastAVendor, kEastAProduct, nullptr, PAD_LAYOUT_VELTRIX,
       SDL_GAMEPAD_BUTTON_EAST, {2, 1, 4, 3}, "input: gamepad layout veltrix (pad_layout = auto)"},
      {"A on the south button", kSouthAVendor, kSouthAProduct, nullptr, PAD_LAYOUT_XBOX,
       SDL_GAMEPAD_BUTTON_SOUTH, {1, 2, 3, 4}, "input: gamepad layout xbox (pad_layout = auto)"},
      {"east A, set to xbox", kEastAVendor, kEastAProduct, "xbox", PAD_LAYOUT_XBOX,
       SDL_GAMEPAD_BUTTON_SOUTH, {2, 1, 4, 3}, "input: gamepad layout xbox (pad_layout = xbox)"},
      {"south A, set to veltrix", kSouthAVendor, kSouthAProduct, "VELTRIX", PAD_LAYOUT_VELTRIX,
       SDL_GAMEPAD_BUTTON_EAST, {1, 2, 3, 4}, "input: gamepad layout veltrix (pad_layout = VELTRIX)"},
  };
  for (const LayoutCase &c : cases) {
    SCOPED_TRACE(c.what);
    // Input has to start afresh for each row, with its setting in place before the first poll
    // opens the pads.
    TearDown();
    SetUp();
    if (c.setting) cfg_set("KZV_PAD_LAYOUT", c.setting);
    InputLog log;
    VPad *first = plug({.vendor = c.vendor, .product = c.product});
    VPad *second = plug({.vendor = c.vendor, .product = c.product});
    first->button(c.a_button, true);
    second->button(c.a_button, true);
    EXPECT_EQ(poll(0).b, 1ull << ACT_A);
    EXPECT_EQ(poll(1).b, 1ull << ACT_A);
    EXPECT_EQ(input_pad_layout(), c.layout);
    for (int i = 0; i < 4; i++) EXPECT_EQ(input_pad_label(i + 1), c.labels[i]) << i;
    // Only 1 to 4 are buttons with labels; the numbers on either side answer 0.
    EXPECT_EQ(input_pad_label(0), 0);
    EXPECT_EQ(input_pad_label(5), 0);
    EXPECT_TRUE(log.has(c.line));
  }
}

// A settings change while the game runs chooses the layout again and says so once.
TEST_F(Slots, ALayoutChangeIsAppliedAndLoggedOnce) {
  InputLog log;
  VPad *p = plug({.vendor = kEastAVendor, .product = kEastAProduct});
  p->button(SDL_GAMEPAD_BUTTON_EAST, true);
  EXPECT_EQ(poll(0).b, 1ull << ACT_A);
  cfg_set("KZV_PAD_LAYOUT", "xbox");
  // The same east button is still held, and changes from A to B with no new press or scan.
  EXPECT_EQ(poll(0).b, 1ull << ACT_B);
  poll(0);
  EXPECT_EQ(input_pad_layout(), PAD_LAYOUT_XBOX);
  int shown = 0;
  for (const std::string &l : log.lines()) shown += l.rfind("input: gamepad layout", 0) == 0;
  // One line from the start and one from the change; the last poll, with the setting unchanged,
  // adds none.
  EXPECT_EQ(shown, 2);
}

TEST_F(Slots, VirtualPadsAskedForAreAttachedUpToEight) {
  cfg_set("KZV_VIRTUAL_PADS", "12");
  InputLog log;
  // Starts input, which attaches the pads. The 12 asked for are cut to 8, one per player, so all
  // eight bits are set.
  EXPECT_EQ(input_player_mask(), 0xFFu);
  int n = 0;
  // SDL hands over an allocated list; only the count is wanted, so the list is freed at once.
  SDL_free(SDL_GetGamepads(&n));
  EXPECT_EQ(n, 8);
  EXPECT_TRUE(log.has("input: 8 virtual gamepads (KZV_VIRTUAL_PADS)"));
  EXPECT_TRUE(log.has("input: gamepad \"KZV virtual gamepad\" for player 8 (no rumble)"));
}

TEST_F(Slots, InputNoneOpensNoPad) {
  cfg_set("KZV_INPUT", "none");
  InputLog log;
  VPad *p = plug();
  p->button(SDL_GAMEPAD_BUTTON_SOUTH, true);
  EXPECT_EQ(poll(0).b, 0u);
  // Player 0 is always in the mask, even with input off and no pad opened.
  EXPECT_EQ(input_player_mask(), 1u);
  EXPECT_EQ(input_players_test_state(), -1);
  // Starts at 1 so that the check below shows the failed read clearing the buttons rather than
  // leaving them alone.
  uint64_t b = 1;
  int32_t lx = 1, ly = 1;
  EXPECT_EQ(input_pad_read(&b, &lx, &ly), 0);
  EXPECT_EQ(b, 0u);
  EXPECT_EQ(input_rumble(0, 100, 100, 10), 0);
  EXPECT_EQ(input_cursor_allowed(), 0);
  EXPECT_TRUE(log.has("input: disabled (KZV_INPUT=none)"));
}

// Without SDL's gamepads input goes on with the keyboard alone.
TEST_F(Slots, AFailedGamepadStartLeavesTheKeyboard) {
  // Must come before the first poll, which is where SDL's gamepads are started.
  input_players_test_refuse(PLAYERS_REFUSE_INIT);
  InputLog log;
  VPad *p = plug();
  p->button(SDL_GAMEPAD_BUTTON_SOUTH, true);
  EXPECT_EQ(poll(0).b, 0u);
  EXPECT_EQ(input_players_test_state(), 2);
  EXPECT_EQ(input_player_mask(), 1u);
  EXPECT_EQ(input_pad_layout(), -1);
  EXPECT_EQ(input_last_device(), INPUT_DEVICE_KEYBOARD);
  // Unlike KZV_INPUT=none, this state leaves input on, so the mouse may still be captured.
  EXPECT_EQ(input_cursor_allowed(), 1);
  // The whole log is compared: the failure line stands alone, without the usual line about no
  // gamepad being connected.
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "input: SDL gamepad init failed (refused by the test), keyboard only"});
}

TEST_F(Slots, AVirtualPadThatCannotBeAttachedIsFatal) {
  // The failure ends the process, so it runs in a child, and the setting and the refusal are made
  // there too.
  ChildResult r = run_in_child([] {
    cfg_set("KZV_VIRTUAL_PADS", "2");
    input_players_test_refuse(PLAYERS_REFUSE_ATTACH);
    input_player_mask();
  });
  EXPECT_EQ(r.exit_code, 70);
  EXPECT_NE(r.output.find("input: KZV_VIRTUAL_PADS: cannot attach gamepad 1 (refused by the test)"),
            std::string::npos)
      << r.output;
}

// A pad's name is outside text: it cannot break or forge a log line.
TEST_F(Slots, APadsNameIsShownSafely) {
  InputLog log;
  plug({.name = "pad\nforged [host] line\x01"});
  poll(0);
  // The newline and the byte 1 come out as the visible text \x0a and \x01, while the brackets pass
  // unchanged.
  EXPECT_TRUE(log.has("input: gamepad \"pad\\x0aforged [host] line\\x01\" (rumble, no motion sensors, "
                      "east button not labelled A)"))
      << testing::PrintToString(log.lines());
}

TEST_F(Slots, TheMenusPadReadIsTheMainPadAlone) {
  VPad *p0 = plug();
  VPad *p1 = plug();
  p0->button(SDL_GAMEPAD_BUTTON_DPAD_UP, true);
  p0->axis(SDL_GAMEPAD_AXIS_LEFTX, 32767);
  p0->axis(SDL_GAMEPAD_AXIS_RIGHTX, 32767);
  p1->button(SDL_GAMEPAD_BUTTON_SOUTH, true);
  uint64_t b = 0;
  int32_t lx = 0, ly = 0;
  EXPECT_EQ(input_pad_read(&b, &lx, &ly), 1);
  // The stick directions add no bits here, unlike in a player's poll: the left stick shows only in
  // lx, and the full right stick leaves no trace. Player 1's A is absent too.
  EXPECT_EQ(b, 1ull << ACT_UP);
  EXPECT_EQ(lx, STICK_MAX);
  EXPECT_EQ(ly, 0);
  unplug(p0);
  rescan();
  // With the main pad gone the read fails and clears the buttons; it does not fall back to player
  // 1's pad.
  EXPECT_EQ(input_pad_read(&b, &lx, &ly), 0);
  EXPECT_EQ(b, 0u);
}

// Pads that are used move the device last used; a stick near the centre does not.
TEST_F(Slots, TheDeviceLastUsed) {
  VPad *p = plug();
  poll(0);
  EXPECT_EQ(input_last_device(), INPUT_DEVICE_PAD);  // a pad is there
  // A connected pad is reported even when unused, so each half moves the stick, polls, and then
  // unplugs the pad to see which device was remembered. Here 9100 is below the 11000 that counts
  // as use.
  p->axis(SDL_GAMEPAD_AXIS_RIGHTY, 11000);  // about 9100 after the dead zone
  poll(0);
  p->rest();
  unplug(p);
  rescan();
  poll(0);
  EXPECT_EQ(input_last_device(), INPUT_DEVICE_KEYBOARD) << "a stick short of 11000 is not use";
  p = plug();
  rescan();
  // About 12400 is above 11000, so this counts as use and the pad stays the last device even after
  // it is unplugged.
  p->axis(SDL_GAMEPAD_AXIS_RIGHTY, 14000);  // about 12400
  poll(0);
  unplug(p);
  rescan();
  poll(0);
  EXPECT_EQ(input_last_device(), INPUT_DEVICE_PAD);
}

}  // namespace
