/*
 * Turns the text of a binding setting into entries of an InputMap and checks the result. Most
 * tests copy the defaults, run input_map_bind_into on the copy and read one action back with
 * keys_text and pads_text, while a BindLog collects what the parser reports. A return of 1 means
 * the action's entries were replaced, and 0 means the map was left as it was. The remaining tests
 * pin the name tables and the default table, whose order the expected texts of the parse tests
 * depend on.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/input/bind/bind_test_util.h"

namespace {

// Returns a copy, so a test can edit its map without touching the shared table behind
// input_map_defaults.
InputMap defaults() { return *input_map_defaults(); }

TEST(BindNames, TablesAndLookupWithoutCase) {
  EXPECT_STREQ(input_action_name(ACT_A), "A");
  EXPECT_STREQ(input_action_name(ACT_RSTICK_DOWN), "RSTICK_DOWN");
  // Valid actions run from 0 to INPUT_ACTION_COUNT - 1; one step past either end gives null.
  EXPECT_EQ(input_action_name(INPUT_ACTION_COUNT), nullptr);
  EXPECT_EQ(input_action_name(-1), nullptr);
  EXPECT_STREQ(input_key_name(1), "a");
  EXPECT_STREQ(input_key_name(27), "0");
  EXPECT_STREQ(input_key_name(45), "mouse_l");
  EXPECT_STREQ(input_key_name(68), "f9");
  EXPECT_STREQ(input_key_name(95), "grave");
  // Key code 0 means no key and has no name. It is also what input_key_find returns for a name it
  // does not know, as with "escape" below.
  EXPECT_EQ(input_key_name(0), nullptr);
  EXPECT_EQ(input_key_name(96), nullptr);
  EXPECT_EQ(input_action_find("lstick_up"), ACT_LSTICK_UP);
  EXPECT_EQ(input_key_find("Num_Decimal"), 84);
  EXPECT_EQ(input_pad_find("DPAD_DOWN"), PAD_DPAD_DOWN);
  EXPECT_EQ(input_key_find("escape"), 0);
  EXPECT_EQ(input_key_find("f1"), 0);
}

TEST(BindDefaults, KeysInTableOrderAndBothPadLayouts) {
  const InputMap &d = *input_map_defaults();
  ASSERT_EQ(d.nkeys, 29);
  std::string order;
  for (int i = 0; i < d.nkeys; i++) order += std::string(i ? " " : "") + input_key_name(d.keys[i].key);
  EXPECT_EQ(order,
            "w a s d up left down right mouse_l mouse_r z f x space enter e lshift backspace v q r "
            "lctrl c 1 2 3 4 tab m");
  EXPECT_EQ(keys_text(d, ACT_A), "space enter e");
  EXPECT_EQ(keys_text(d, ACT_ZL), "mouse_r z");
  EXPECT_EQ(keys_text(d, ACT_RSTICK_LEFT), "left");
  EXPECT_EQ(d.npads[0], 16);
  EXPECT_EQ(d.npads[1], 16);
  // Layouts 0 and 1 swap A with B and X with Y by position: A sits on east in layout 0 and on
  // south in layout 1. PLUS and the d-pad sit on the same button in both, and a stick direction
  // has no pad entry, so its text is empty.
  struct { int action; const char *veltrix, *xbox; } face[] = {
      {ACT_A, "east", "south"}, {ACT_B, "south", "east"}, {ACT_X, "north", "west"},
      {ACT_Y, "west", "north"}, {ACT_PLUS, "start", "start"}, {ACT_DOWN, "dpad_down", "dpad_down"},
      {ACT_LSTICK_UP, "", ""}};
  for (auto &c : face) {
    EXPECT_EQ(pads_text(d, c.action, 0), c.veltrix) << c.action;
    EXPECT_EQ(pads_text(d, c.action, 1), c.xbox) << c.action;
  }
  // Both layouts hold one entry for each of the codes 1 to 16, so only the actions differ between
  // them.
  for (int l = 0; l < 2; l++)
    for (int i = 0; i < 16; i++) EXPECT_EQ(d.pads[l][i].pad, i + 1);  // pad-code order
}

// Values whose items are all valid: the action's keys and pads afterwards.
TEST(BindParse, ValuesReplaceTheActionsBindings) {
  // An action's old keys and pads both go, even when the value names one kind: "pad:north" leaves
  // B without keys. A default item expands in place, so "key:default, key:j" gives space, enter,
  // e, j. A named pad button goes into both layouts, while "pad:default" gives each layout its
  // own. Blank items are skipped and a repeated key is kept twice.
  struct Case {
    const char *action, *value;
    int act;
    const char *keys, *veltrix, *xbox;
  } cases[] = {
      {"A", "key:default, key:j, pad:south", ACT_A, "space enter e j", "south", "south"},
      {"X", " ,Key:V, ,none", ACT_X, "v", "", ""},
      {"x", "none", ACT_X, "", "", ""},
      {"B", "pad:north", ACT_B, "", "north", "north"},
      {"B", "PAD:Default,KEY:  Q", ACT_B, "q", "south", "east"},
      {"ZL", "key:z,key:z", ACT_ZL, "z z", "", ""},
      {"LSTICK_UP", "key:up", ACT_LSTICK_UP, "up", "", ""},
      {"lstick_up", "key:default,\tkey:i\t\r", ACT_LSTICK_UP, "w i", "", ""},
  };
  for (const Case &c : cases) {
    InputMap m = defaults();
    BindLog log;
    EXPECT_EQ(input_map_bind_into(&m, c.action, c.value), 1) << c.value;
    EXPECT_EQ(keys_text(m, c.act), c.keys) << c.value;
    EXPECT_EQ(pads_text(m, c.act, 0), c.veltrix) << c.value;
    EXPECT_EQ(pads_text(m, c.act, 1), c.xbox) << c.value;
    // The streamed text is evaluated only when the assertion fails, and then the list has at least
    // one line, so lines[0] exists.
    EXPECT_TRUE(log.lines.empty()) << c.value << ": " << log.lines[0];
  }
}

TEST(BindParse, OtherActionsKeepTheirEntriesAndOrder) {
  InputMap m = defaults();
  ASSERT_EQ(input_map_bind_into(&m, "A", "key:w, pad:south"), 1);
  // w now raises both LSTICK_UP and A; east no longer raises A.
  auto w = held_keys({"w"});
  // A key may belong to several actions; each one it is bound to adds its bit.
  EXPECT_EQ(input_map_buttons_of(&m, w.data()), (1ull << ACT_LSTICK_UP) | (1ull << ACT_A));
  uint8_t pd[PAD_COUNT] = {};
  pd[PAD_EAST] = 1;
  // East raised A in layout 0 and that entry has been replaced, so nothing is left there. In
  // layout 1 east belongs to B, which the call did not touch.
  EXPECT_EQ(input_map_pad_buttons_of(&m, pd, PAD_LAYOUT_VELTRIX), 0u);
  EXPECT_EQ(input_map_pad_buttons_of(&m, pd, PAD_LAYOUT_XBOX), 1ull << ACT_B);
  EXPECT_EQ(keys_text(m, ACT_B), "lshift backspace");
  EXPECT_EQ(m.keys[m.nkeys - 1].action, ACT_A);  // the new list is appended
}

// Damaged values from a hand-edited settings file: what is applied and what is logged.
TEST(BindParse, DamagedValuesAreLoggedAndNeverHalfApplied) {
  // k lies past the characters that are read
  std::string overlong = "key:j," + std::string(INPUT_BIND_VALUE_MAX, ' ') + "key:k";
  // A single item longer than the value limit. Its log line quotes the first 316 characters,
  // "key:" and 312 times z, and then three dots.
  std::string long_item = "key:" + std::string(INPUT_BIND_VALUE_MAX, 'z');
  struct Case {
    const char *action;
    std::string value;
    // 1 as soon as one item is valid, with the bad ones logged and dropped. A value of nothing but
    // commas, or an empty one, gives 0 and logs nothing.
    int applied;
    const char *keys;  // of the named action afterwards (A when the action is unknown)
    // The exact lines in order. A trailing \r is trimmed like a blank, but \n is not: it stays
    // part of the item, makes it invalid and is written as \x0a, which keeps the log entry on one
    // line.
    std::vector<std::string> log;
  } cases[] = {
      {"A", "key:j\r", 1, "j", {}},
      {"A", "key:j\r\n", 0, "space enter e",
       {"input: bind A: ignoring 'key:j\\x0d\\x0a' (expected pad:<name> or key:<name>; stick "
        "directions take keys only)",
        "input: bind A: no valid entry, keeping the defaults"}},
      {"A", "key:j\n", 0, "space enter e",
       {"input: bind A: ignoring 'key:j\\x0a' (expected pad:<name> or key:<name>; stick directions "
        "take keys only)",
        "input: bind A: no valid entry, keeping the defaults"}},
      {"A", "key:j\nkey:k", 0, "space enter e",
       {"input: bind A: ignoring 'key:j\\x0akey:k' (expected pad:<name> or key:<name>; stick "
        "directions take keys only)",
        "input: bind A: no valid entry, keeping the defaults"}},
      {"A", overlong, 1, "j", {}},
      {"A", ",,key:j,,", 1, "j", {}},
      {"A", ",", 0, "space enter e", {}},
      {"A", "", 0, "space enter e", {}},
      {"A", "KEY:SPACE,Key:Escape", 1, "space",
       {"input: bind A: ignoring 'Key:Escape' (expected pad:<name> or key:<name>; stick "
        "directions take keys only)"}},
      {"LSTICK_UP", "pad:north", 0, "w",
       {"input: bind LSTICK_UP: ignoring 'pad:north' (expected pad:<name> or key:<name>; stick "
        "directions take keys only)",
        "input: bind LSTICK_UP: no valid entry, keeping the defaults"}},
      {"LSTICK_UP", "pad:default", 0, "w",
       {"input: bind LSTICK_UP: ignoring 'pad:default' (expected pad:<name> or key:<name>; stick "
        "directions take keys only)",
        "input: bind LSTICK_UP: no valid entry, keeping the defaults"}},
      {"A", "space", 0, "space enter e",
       {"input: bind A: ignoring 'space' (expected pad:<name> or key:<name>; stick directions "
        "take keys only)",
        "input: bind A: no valid entry, keeping the defaults"}},
      {"A", "key :j, keyj, key:", 0, "space enter e",
       {"input: bind A: ignoring 'key :j' (expected pad:<name> or key:<name>; stick directions "
        "take keys only)",
        "input: bind A: ignoring 'keyj' (expected pad:<name> or key:<name>; stick directions "
        "take keys only)",
        "input: bind A: ignoring 'key:' (expected pad:<name> or key:<name>; stick directions "
        "take keys only)",
        "input: bind A: no valid entry, keeping the defaults"}},
      {"A", long_item, 0, "space enter e",
       {"input: bind A: ignoring 'key:" + std::string(312, 'z') +
            "...' (expected pad:<name> or key:<name>; stick directions take keys only)",
        "input: bind A: no valid entry, keeping the defaults"}},
      {"Q", "key:j", 0, "space enter e", {"input: bind: unknown button 'Q'"}},
      {" A", "key:j", 0, "space enter e", {"input: bind: unknown button ' A'"}},
      {"A\r", "key:j", 0, "space enter e", {"input: bind: unknown button 'A\\x0d'"}},
  };
  for (const Case &c : cases) {
    InputMap m = defaults();
    BindLog log;
    EXPECT_EQ(input_map_bind_into(&m, c.action, c.value.c_str()), c.applied) << c.value;
    int act = input_action_find(c.action);
    EXPECT_EQ(keys_text(m, act < 0 ? ACT_A : act), c.keys) << c.value;
    EXPECT_EQ(log.lines, c.log) << c.value;
    if (!c.applied) {
      // Compares the whole struct, so a refused value may not leave a trace in the counts, the
      // other actions or the unused entries either.
      EXPECT_EQ(memcmp(&m, input_map_defaults(), sizeof m), 0) << c.value;
    }
  }
}

TEST(BindParse, ListsStopAtTheirLimits) {
  std::string v;
  for (int i = 0; i < 60; i++) v += "pad:south,";  // 60 entries: the parser takes 48
  InputMap m = defaults();
  ASSERT_EQ(input_map_bind_into(&m, "A", v.c_str()), 1);
  // Each layout starts with 16 entries and A gives up its own one, so 48 - 15 = 33 of the new
  // entries fit. The rest are dropped and the call still returns 1.
  uint8_t p[INPUT_PAD_BINDING_MAX];
  // The other 15 actions keep their pad entry in the table of 48.
  EXPECT_EQ(input_map_pads_of(&m, ACT_A, 0, p, INPUT_PAD_BINDING_MAX), INPUT_PAD_BINDING_MAX - 15);
  // Only the first INPUT_BIND_VALUE_MAX characters of a value count.
  m = defaults();
  // The text before the second comma is six characters longer than the limit, so key:k is cut off
  // without a log line or a failure.
  v = "key:j," + std::string(INPUT_BIND_VALUE_MAX, ' ') + ",key:k";
  ASSERT_EQ(input_map_bind_into(&m, "A", v.c_str()), 1);
  EXPECT_EQ(keys_text(m, ACT_A), "j");
  // Key entries of all actions together never pass 96.
  m = defaults();
  // Asks for 16 times 40 = 640 entries. The table is full by the third action at the latest, and
  // the calls after that must still return 1.
  for (int a = 0; a < 16; a++) {
    std::string keys;
    for (int i = 0; i < 40; i++) keys += "key:a,";
    ASSERT_EQ(input_map_bind_into(&m, input_action_name(a), keys.c_str()), 1);
  }
  EXPECT_EQ(m.nkeys, INPUT_BINDING_MAX);
}

}  // namespace
