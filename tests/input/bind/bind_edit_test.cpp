/*
 * Edits copies of the default input map through input_map_set_key and input_map_set_pad and
 * compares the resulting bindings as text. Both calls return the action that lost its key or
 * button to the edit, or -1 if there was none, and a refused edit returns -1 too. So the tests
 * also check the bindings of the actions involved.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/input/bind/bind_test_util.h"

namespace {

int key(const char *name) { return input_key_find(name); }

TEST(BindEditKey, SetsClearsAndTakesKeysFromOtherActions) {
  struct Case {
    int action, slot;
    const char *key;  // "" clears
    int other;
    const char *keys, *other_keys;  // of the action and of ACT_B afterwards
  } cases[] = {
      {ACT_A, 0, "j", -1, "j enter e", "lshift backspace"},
      {ACT_A, 1, "j", -1, "space j e", "lshift backspace"},
      {ACT_A, 5, "j", -1, "space enter e j", "lshift backspace"},
      {ACT_A, 1, "", -1, "space e", "lshift backspace"},
      {ACT_A, 7, "", -1, "space enter e", "lshift backspace"},
      {ACT_A, 0, "lshift", ACT_B, "lshift enter e", "backspace"},
      {ACT_A, 2, "space", -1, "enter e space", "lshift backspace"},  // moves within the action
      {ACT_LSTICK_UP, 1, "backspace", ACT_B, "w backspace", "lshift"},
  };
  for (const Case &c : cases) {
    InputMap m = *input_map_defaults();
    EXPECT_EQ(input_map_set_key(&m, c.action, c.slot, *c.key ? key(c.key) : 0), c.other) << c.key;
    EXPECT_EQ(keys_text(m, c.action), c.keys) << c.key;
    EXPECT_EQ(keys_text(m, ACT_B), c.other_keys) << c.key;
  }
}

TEST(BindEditKey, ActionWithoutKeysGetsTheKeyAsItsOnlyEntry) {
  InputMap m = *input_map_defaults();
  // Binding a pad button alone leaves X without keys, so slot 1 below lies past the end of an
  // empty list.
  ASSERT_EQ(input_map_bind_into(&m, "X", "pad:north"), 1);
  EXPECT_EQ(input_map_set_key(&m, ACT_X, 1, key("v")), -1);
  EXPECT_EQ(keys_text(m, ACT_X), "v");
  EXPECT_EQ(input_map_set_key(&m, 99, 0, key("v")), -1);
  EXPECT_EQ(input_map_set_key(&m, ACT_X, 0, 96), -1);
  // -1 is also the answer to an edit that took nothing from another action, so this text is what
  // shows the refusals.
  EXPECT_EQ(keys_text(m, ACT_X), "v");
}

TEST(BindEditPad, TakingAButtonSwapsAndPinsTheFaceButtons) {
  InputMap m = *input_map_defaults();
  // A takes south from B, and B gets the east that A gave up.
  EXPECT_EQ(input_map_set_pad(&m, ACT_A, PAD_LAYOUT_VELTRIX, PAD_SOUTH), ACT_B);
  const char *want[4] = {"south", "east", "north", "west"};  // A, B, X, Y
  for (int a = 0; a < 4; a++) {
    // Both layouts must now agree, though by default they differ in the face buttons.
    EXPECT_EQ(pads_text(m, a, 0), want[a]) << a;
    EXPECT_EQ(pads_text(m, a, 1), want[a]) << a;
  }
  EXPECT_EQ(pads_text(m, ACT_ZL, 1), "zl");
}

TEST(BindEditPad, ClearingAndTakingOutsideTheFaceButtons) {
  InputMap m = *input_map_defaults();
  EXPECT_EQ(input_map_set_pad(&m, ACT_L, PAD_LAYOUT_XBOX, 0), -1);
  EXPECT_EQ(pads_text(m, ACT_L, 1), "");
  EXPECT_EQ(pads_text(m, ACT_L, 0), "");  // the edited action agrees in the other layout
  EXPECT_EQ(pads_text(m, ACT_A, 0), "south");  // face buttons pinned from layout 1 ...
  EXPECT_EQ(pads_text(m, ACT_X, 0), "west");
  // ... and an action that had no button takes one without a swap.
  EXPECT_EQ(input_map_set_pad(&m, ACT_L, PAD_LAYOUT_XBOX, PAD_R), ACT_R);
  // L was cleared above and has nothing to give in exchange, so R ends up empty in both layouts.
  EXPECT_EQ(pads_text(m, ACT_R, 1), "");
  EXPECT_EQ(pads_text(m, ACT_R, 0), "");
  EXPECT_EQ(input_map_set_pad(&m, ACT_LSTICK_UP, 0, PAD_NORTH), -1);  // sticks take no pads
  EXPECT_EQ(pads_text(m, ACT_LSTICK_UP, 0), "");
}

TEST(BindEditPad, RestoringLayoutZeroRestoresBothLayouts) {
  InputMap m = *input_map_defaults();
  input_map_set_pad(&m, ACT_A, 0, PAD_SOUTH);
  input_map_set_pad(&m, ACT_ZL, 0, 0);
  // Makes sure the two edits changed something, or the comparison at the end would prove nothing.
  ASSERT_NE(memcmp(&m, input_map_defaults(), sizeof m), 0);
  const InputMap &d = *input_map_defaults();
  for (int a = 0; a < INPUT_BUTTON_ACTIONS; a++) {
    uint8_t p[INPUT_PAD_BINDING_MAX];
    // The loop puts back p[0] alone, which is enough because each button action has exactly one
    // default button.
    ASSERT_EQ(input_map_pads_of(&d, a, 0, p, INPUT_PAD_BINDING_MAX), 1);
    input_map_set_pad(&m, a, 0, p[0]);
  }
  // Compares both layouts although the loop set layout 0: with its defaults back, layout 1 must
  // have its own again and not a copy of the face buttons.
  EXPECT_EQ(memcmp(m.pads, d.pads, sizeof m.pads), 0);
  EXPECT_EQ(m.npads[0], 16);
  EXPECT_EQ(m.npads[1], 16);
}

}  // namespace
