#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/input/bind/bind_test_util.h"

namespace {

std::string line(const InputMap &m, int action) {
  char out[8192];
  size_t n = input_map_line(&m, action, out, sizeof out);
  EXPECT_EQ(n, strlen(out));
  return out;
}

std::string sorted(std::string s) {
  std::sort(s.begin(), s.end());
  return s;
}

// Writes the action's value, parses it into fresh defaults and compares what the action has:
// the same keys (as a multiset when written as "key:default") and layout 0's pads in both.
void expect_round_trip(const InputMap &m, int action) {
  std::string v = line(m, action);
  InputMap back = *input_map_defaults();
  if (!v.empty()) ASSERT_EQ(input_map_bind_into(&back, input_action_name(action), v.c_str()), 1) << v;
  EXPECT_EQ(sorted(keys_text(back, action)), sorted(keys_text(m, action))) << v;
  bool pads_default = sorted(pads_text(m, action, 0)) ==
                          sorted(pads_text(*input_map_defaults(), action, 0)) &&
                      sorted(pads_text(m, action, 1)) ==
                          sorted(pads_text(*input_map_defaults(), action, 1));
  for (int l = 0; l < 2; l++) {
    std::string want = pads_default ? pads_text(*input_map_defaults(), action, l) : pads_text(m, action, 0);
    EXPECT_EQ(sorted(pads_text(back, action, l)), sorted(want)) << v << " layout " << l;
  }
}

TEST(BindLine, DefaultsWriteEmptyAndRoundTrip) {
  const InputMap &d = *input_map_defaults();
  for (int a = 0; a < INPUT_ACTION_COUNT; a++) {
    EXPECT_EQ(line(d, a), "") << a;
    expect_round_trip(d, a);
  }
}

// Every default written out item by item (as a user would type it) parses back to the
// defaults, and the writer then gives the empty text again.
TEST(BindLine, EveryDefaultSpelledOutParsesBackToTheDefaults) {
  const InputMap &d = *input_map_defaults();
  for (int a = 0; a < INPUT_ACTION_COUNT; a++) {
    std::string v;
    uint8_t k[INPUT_BINDING_MAX];
    int n = input_map_keys_of(&d, a, k, INPUT_BINDING_MAX);
    for (int i = 0; i < n; i++) v += (v.empty() ? "" : ", ") + std::string("key:") + input_key_name(k[i]);
    if (a < INPUT_BUTTON_ACTIONS) v += ", pad:default";
    InputMap m = d;
    ASSERT_EQ(input_map_bind_into(&m, input_action_name(a), v.c_str()), 1) << v;
    EXPECT_EQ(line(m, a), "") << v;
  }
}

TEST(BindLine, EditedActionsWriteTheirItems) {
  struct Case {
    const char *action, *value, *written;
  } cases[] = {
      {"A", "key:default, key:j, pad:south", "key:space, key:enter, key:e, key:j, pad:south"},
      {"A", "key:default", "key:default"},  // keys only: no pad buttons left
      {"A", "pad:default", "pad:default"},
      {"A", "key:e, key:space, key:enter, pad:default", ""},  // same keys in another order
      {"B", "none", "none"},
      {"LSTICK_UP", "none", "none"},
      {"LSTICK_UP", "key:i", "key:i"},
      {"ZR", "key:f, pad:zr, pad:zl", "key:f, pad:zr, pad:zl"},
  };
  for (const Case &c : cases) {
    InputMap m = *input_map_defaults();
    ASSERT_EQ(input_map_bind_into(&m, c.action, c.value), 1) << c.value;
    int a = input_action_find(c.action);
    EXPECT_EQ(line(m, a), c.written) << c.value;
    expect_round_trip(m, a);
  }
}

// Values the program writes that pass 255 characters once the ", " between items count: each
// reads back whole, up to an action that holds every key and pad entry under the longest names.
TEST(BindLine, LongWrittenValuesReadBackWhole) {
  struct Case {
    const char *what;
    int nkeys;
    const char *key;  // null: a through z in turn
    int npads;
    int pad;          // 0: every pad button in turn
  } cases[] = {
      {"26 keys and 16 pad buttons", 26, nullptr, 16, 0},
      {"every entry under the longest names", INPUT_BINDING_MAX, "num_decimal", INPUT_PAD_BINDING_MAX, PAD_DPAD_RIGHT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    InputMap m = {};
    for (int i = 0; i < c.nkeys; i++) {
      const char name[2] = {(char)('a' + i % 26), 0};
      m.keys[m.nkeys++] = Binding{(uint8_t)input_key_find(c.key ? c.key : name), ACT_A};
    }
    for (int l = 0; l < PAD_LAYOUT_COUNT; l++)
      for (int i = 0; i < c.npads; i++)
        m.pads[l][m.npads[l]++] = PadBinding{(uint8_t)(c.pad ? c.pad : 1 + i % (PAD_COUNT - 1)), ACT_A};
    const std::string v = line(m, ACT_A);
    EXPECT_GT(v.size(), 255u);
    EXPECT_LE(v.size(), (size_t)INPUT_BIND_VALUE_MAX);
    InputMap back = {};
    BindLog log;
    ASSERT_EQ(input_map_bind_into(&back, "A", v.c_str()), 1);
    EXPECT_EQ(log.lines, std::vector<std::string>{});
    EXPECT_EQ(keys_text(back, ACT_A), keys_text(m, ACT_A));
    for (int l = 0; l < PAD_LAYOUT_COUNT; l++) EXPECT_EQ(pads_text(back, ACT_A, l), pads_text(m, ACT_A, 0));
  }
}

TEST(BindLine, OnlyLayoutZeroIsWrittenAndTheTextIsAlwaysTerminated) {
  InputMap m = *input_map_defaults();
  input_map_set_pad(&m, ACT_ZL, PAD_LAYOUT_XBOX, PAD_L);  // L loses l and takes zl: a swap
  EXPECT_EQ(pads_text(m, ACT_ZL, 1), "l");
  EXPECT_EQ(line(m, ACT_ZL), "key:default, pad:l");
  char small[8];
  size_t n = input_map_line(&m, ACT_ZL, small, sizeof small);
  EXPECT_EQ(std::string(small), "key:def");
  EXPECT_EQ(n, 7u);
}

}  // namespace
