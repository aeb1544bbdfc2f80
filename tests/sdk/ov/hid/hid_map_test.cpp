// Which input player answers for a controller id: docked and handheld, supported ids and styles,
// swaps and disconnects.
#include "tests/sdk/ov/hid/hid_world.h"

namespace {

using HidMap = HidWorld;

// A styles value of 0 means that the id answers as no controller; 1 is the full-key style and 2
// the handheld style.
struct MapCase {
  const char *what;
  bool handheld;
  int pads;
  u32 id;
  u32 styles;  // the style set the game reads
};

// Mode and pad count both decide. Id 1 with two pads reads 1 while docked, but 0 in handheld mode
// until the applet has answered. Id 32 answers in handheld mode alone, and id 0 does so while
// docked even with no pad.
const MapCase kMap[] = {
    {"docked: player 1 on id 0", false, 1, 0, 1},
    {"docked: the console's own id is no controller", false, 1, 32, 0},
    {"docked: id 1 needs a second pad", false, 1, 1, 0},
    {"docked: id 1 with a second pad", false, 2, 1, 1},
    {"docked: an id the game does not support", false, 3, 2, 0},
    {"docked: the keyboard alone is player 1", false, 0, 0, 1},
    {"docked: an id beyond the console's", false, 2, 0x100, 0},
    {"handheld: player 1 on the console's own id", true, 2, 32, 2},
    {"handheld: id 0 is no controller", true, 2, 0, 0},
    {"handheld: id 1 before the applet", true, 2, 1, 0},
};

TEST_F(HidMap, IdsMapToPlayersByMode) {
  for (const MapCase &c : kMap) {
    SCOPED_TRACE(c.what);
    // Starts each row afresh, so that the pads and mode of the row before don't carry over.
    reset();
    handheld(c.handheld);
    pads_to(c.pads);
    game_setup();
    EXPECT_EQ(style_set(c.id), c.styles);
  }
}

TEST_F(HidMap, NothingMapsBeforeTheGameInitializes) {
  plug();
  EXPECT_EQ(style_set(0), 0u);
  // Initializing is enough to make id 0 answer, as game_setup() and its list of supported ids are
  // left out here.
  hid_call(ov_sym::hid_InitializeDextra, {});
  EXPECT_EQ(style_set(0), 1u) << "every id is supported until the game says otherwise";
  EXPECT_TRUE(logged("hid: controllers initialized (player 1 full-key, 1 players with a controller)"));
}

TEST_F(HidMap, TheStyleMustBeOneTheGameSupports) {
  handheld(true);
  game_setup();
  EXPECT_EQ(style_set(32), 2u);
  // The player's style stays handheld (2) while the game now supports full-key (1) alone. The two
  // sets share no bit, so the answer is 0.
  hid_call(ov_sym::hid_SetSupportedDextraStyleSet, {HID_STYLE_FULL_KEY});
  EXPECT_EQ(style_set(32), 0u);
  DextraRead s{};
  u32 id = 32;
  // The call still returns one state; a missing controller shows in the attributes, not in the
  // count.
  EXPECT_EQ(hid_call(ov_sym::hid_GetDextraStates_Handheld, {ptr(&s), 1, ptr(&id)}), 1u);
  EXPECT_EQ(s.attributes, 0u) << "a style the game does not support is not connected";
}

TEST_F(HidMap, SwapExchangesThePlayersOfTwoIds) {
  plug();
  VPad *second = plug();
  rescan();
  game_setup();
  // The button is held on the second pad alone, so the id that reads ACT_X is the one mapped to
  // player 2.
  second->button(SDL_GAMEPAD_BUTTON_WEST, true);
  auto buttons = [](u32 id) {
    DextraRead s{};
    hid_call(ov_sym::hid_GetDextraStates_FullKey, {ptr(&s), 1, ptr(&id)});
    return s.buttons;
  };
  EXPECT_EQ(buttons(0), 0u);
  EXPECT_EQ(buttons(1), 1ull << ACT_X);

  u32 a = 0, b = 1, handheld_id = 32;
  hid_call(ov_sym::hid_SwapDextraAssignment, {ptr(&a), ptr(&b)});
  EXPECT_EQ(buttons(0), 1ull << ACT_X) << "id 0 reads the second pad";
  EXPECT_EQ(buttons(1), 0u);
  EXPECT_TRUE(logged("hid: controller ids 0 and 1 swapped controllers"));

  // The console's own id takes no part in swaps, so the first swap must still stand afterwards.
  hid_call(ov_sym::hid_SwapDextraAssignment, {ptr(&a), ptr(&handheld_id)});  // ignored
  EXPECT_EQ(buttons(0), 1ull << ACT_X);
  // The ids come in the other order here, which makes no difference: a second swap of the same
  // pair undoes the first.
  hid_call(ov_sym::hid_SwapDextraAssignment, {ptr(&b), ptr(&a)});
  EXPECT_EQ(buttons(0), 0u);
  EXPECT_EQ(buttons(1), 1ull << ACT_X);
}

TEST_F(HidMap, SwappedPlayerWithoutPadIsNoController) {
  plug();
  rescan();
  game_setup();
  u32 a = 0, b = 1;
  hid_call(ov_sym::hid_SwapDextraAssignment, {ptr(&a), ptr(&b)});
  EXPECT_EQ(style_set(0), 0u) << "id 0 now reads player 2, who has no pad";
  EXPECT_EQ(style_set(1), 1u) << "id 1 reads player 1, who always has the keyboard";
}

TEST_F(HidMap, DisconnectLastsUntilTheAppletAnswers) {
  plug();
  plug();
  rescan();
  game_setup();
  u32 id = 1, unknown = 9;
  hid_call(ov_sym::hid_DisconnectDextra, {ptr(&id)});
  // Disconnecting an id that is no controller must leave the others alone, hence the check of id 0
  // below.
  hid_call(ov_sym::hid_DisconnectDextra, {ptr(&unknown)});
  EXPECT_EQ(style_set(1), 0u);
  EXPECT_EQ(style_set(0), 1u);

  u8 arg[2] = {5, 8};  // too many players: no answer, so nothing changes
  hid_call(ov_sym::hid_ShowControllerSupport, {0, ptr(arg)});
  EXPECT_EQ(style_set(1), 0u);
  // A minimum of two players fits the two pads, so the applet answers, and that brings back the
  // disconnected id 1.
  arg[0] = 2;
  hid_call(ov_sym::hid_ShowControllerSupport, {0, ptr(arg)});
  EXPECT_EQ(style_set(1), 1u);
}

}  // namespace
