/*
 * Checks the reading side of the bindings: held keys, pad buttons and mouse motion become action
 * bits and stick values, and gates then filter those bits. The conversion tests use the default
 * map or plain numbers, and their rows are independent. The chord, overlay and capture tests carry
 * one state from step to step, so their rows only make sense in the order given.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/input/bind/bind_test_util.h"

namespace {

// Bound during static initialisation, before main runs, so input_map_defaults must work without
// any earlier setup.
const InputMap &D = *input_map_defaults();

TEST(BindRead, HeldKeysAndPadButtonsGiveActionBits) {
  // grave has no default binding, so holding it adds no bit.
  auto k = held_keys({"space", "mouse_r", "w", "grave"});
  EXPECT_EQ(input_map_buttons_of(&D, k.data()),
            (1ull << ACT_A) | (1ull << ACT_ZL) | (1ull << ACT_LSTICK_UP));
  uint8_t pd[PAD_COUNT] = {};
  pd[PAD_SOUTH] = pd[PAD_ZR] = 1;
  EXPECT_EQ(input_map_pad_buttons_of(&D, pd, PAD_LAYOUT_VELTRIX), (1ull << ACT_B) | (1ull << ACT_ZR));
  EXPECT_EQ(input_map_pad_buttons_of(&D, pd, PAD_LAYOUT_XBOX), (1ull << ACT_A) | (1ull << ACT_ZR));
  // A layout index past the two that exist gives no bits.
  EXPECT_EQ(input_map_pad_buttons_of(&D, pd, 2), 0u);
}

TEST(BindRead, KeysToSticks) {
  // Opposite keys cancel on their axis before the length is scaled, so w, s and d together give a
  // full push right. Two axes at once are divided by the square root of 2: 32767 / 1.4142 = 23170.
  // Up is positive y, and the arrows move only stick 1.
  struct Case {
    std::initializer_list<const char *> keys;
    int stick;
    int32_t x, y;
  } cases[] = {
      {{}, 0, 0, 0},
      {{"w"}, 0, 0, 32767},
      {{"a"}, 0, -32767, 0},
      {{"w", "d"}, 0, 23170, 23170},
      {{"s", "a"}, 0, -23170, -23170},
      {{"w", "s"}, 0, 0, 0},
      {{"w", "s", "d"}, 0, 32767, 0},
      {{"w", "a", "s", "d"}, 0, 0, 0},
      {{"up", "right"}, 0, 0, 0},
      {{"up", "right"}, 1, 23170, 23170},
      {{"down"}, 1, 0, -32767},
  };
  for (const Case &c : cases) {
    auto k = held_keys(c.keys);
    // No case expects 7, so an axis that is left unwritten shows up even where the result should
    // be 0.
    int32_t out[2] = {7, 7};
    input_map_stick_of(&D, k.data(), c.stick, out);
    EXPECT_EQ(out[0], c.x) << c.keys.size() << " keys, stick " << c.stick;
    EXPECT_EQ(out[1], c.y) << c.keys.size() << " keys, stick " << c.stick;
  }
  // The diagonal is a full push within rounding.
  EXPECT_NEAR(std::hypot(23170.0, 23170.0), 32767.0, 1.0);
}

TEST(BindRead, MouseMotionToAStick) {
  // At sensitivity 1, 30 counts in 0.01 s are a full push, so 3 counts give 32767 / 10 = 3277. The
  // y axis is flipped. The cap applies to the length and keeps the direction: (300, 400) has
  // length 500 and gives 0.6 and 0.8 of 32767. A dt that is zero, negative or NaN gives a centred
  // stick.
  struct Case {
    int32_t dx, dy;
    double dt;
    float sens;
    int32_t x, y;
  } cases[] = {
      {30, 0, 0.01, 1.0f, 32767, 0},
      {60, 0, 0.01, 1.0f, 32767, 0},
      {0, -30, 0.01, 1.0f, 0, 32767},
      {3, 4, 0.01, 1.0f, 3277, 4369 * -1},
      {300, 400, 0.01, 1.0f, 19660, -26214},
      {30, 0, 0.0, 1.0f, 0, 0},
      {30, 0, -0.01, 1.0f, 0, 0},
      {30, 0, 0.01, 0.0f, 0, 0},
      {30, 0, NAN, 1.0f, 0, 0},
      {30, 0, 1e-300, 1.0f, 32767, 0},   // huge factors still give a capped stick
      {0, 30, 1e-320, 1.0f, 0, -32767},
      {0, 0, 1e-320, 1.0f, 0, 0},
  };
  for (const Case &c : cases) {
    int32_t out[2] = {7, 7};
    // For dt 1e-320 the value 1 / dt is infinite in a double, and 0 times infinity is NaN; a mouse
    // at rest must still give 0.
    input_mouse_stick(c.dx, c.dy, c.dt, c.sens, out);
    EXPECT_EQ(out[0], c.x) << c.dx << "," << c.dy << " dt " << c.dt;
    EXPECT_EQ(out[1], c.y) << c.dx << "," << c.dy << " dt " << c.dt;
  }
}

TEST(BindRead, PadLayoutPick) {
  // The names match without case. Any other text, null and "xbox " with its trailing space
  // included, falls back to east_a: 1 picks layout 0 and 0 picks layout 1.
  struct Case {
    const char *setting;
    int east_a, layout;
  } cases[] = {
      {"veltrix", 0, 0}, {"VELTRIX", 0, 0}, {"xbox", 1, 1}, {"XBox", 1, 1},
      {"auto", 1, 0},    {"auto", 0, 1},    {nullptr, 1, 0}, {"", 0, 1}, {"xbox ", 1, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(input_pad_layout_pick(c.setting, c.east_a), c.layout) << (c.setting ? c.setting : "null");
}

const uint64_t PLUS = 1ull << ACT_PLUS, MINUS = 1ull << ACT_MINUS, A = 1ull << ACT_A;

// One chord over a sequence of reads: what reaches the game and where the edges are.
TEST(BindChord, MenuChordTogglesOncePerHold) {
  struct Step {
    uint64_t in;
    int edge;
    uint64_t out;
  } steps[] = {
      {PLUS, 0, PLUS},            // PLUS alone reaches the game
      {PLUS | MINUS | A, 1, A},   // MINUS while PLUS is held: one toggle
      {PLUS | MINUS, 0, 0},
      {MINUS | A, 0, A},          // neither button until both are released
      {PLUS, 0, 0},
      {A, 0, A},
      {MINUS, 0, MINUS},
      {MINUS | PLUS, 1, 0},
  };
  // Carries the chord across the steps. After the toggle PLUS and MINUS stay masked, even singly,
  // until the step with A alone releases both; then MINUS passes again.
  int held = 0;
  for (size_t i = 0; i < sizeof steps / sizeof *steps; i++) {
    uint64_t b = steps[i].in;
    int32_t sticks[4] = {1, 2, 3, 4};
    EXPECT_EQ(input_menu_gate(&held, 0, &b, sticks), steps[i].edge) << "step " << i;
    EXPECT_EQ(b, steps[i].out) << "step " << i;
    EXPECT_EQ(sticks[3], 4);
  }
}

TEST(BindChord, OpenMenuZeroesEverythingAndOverlayUsesTheStickClicks) {
  int held = 0;
  uint64_t b = A | PLUS;
  int32_t sticks[4] = {1, -2, 3, -4};
  // PLUS alone is no chord, so there is no edge, yet the open menu swallows it along with A and
  // the sticks.
  EXPECT_EQ(input_menu_gate(&held, 1, &b, sticks), 0);
  EXPECT_EQ(b, 0u);
  for (int32_t s : sticks) EXPECT_EQ(s, 0);
  b = PLUS | MINUS;
  EXPECT_EQ(input_menu_gate(&held, 1, &b, sticks), 1);  // the chord still closes it

  const uint64_t LC = 1ull << ACT_LCLICK, RC = 1ull << ACT_RCLICK;
  int oh = 0;
  uint64_t o = LC | A;
  EXPECT_EQ(input_overlay_gate(&oh, &o), 0);
  EXPECT_EQ(o, LC | A);
  o = LC | RC | PLUS | MINUS;
  EXPECT_EQ(input_overlay_gate(&oh, &o), 1);
  EXPECT_EQ(o, PLUS | MINUS);
  // Letting go of one click does not end the hold, so the other one stays hidden from the game.
  o = RC;
  EXPECT_EQ(input_overlay_gate(&oh, &o), 0);
  EXPECT_EQ(o, 0u);
}

TEST(BindCapture, ReportsOnlyNewPressesAndEscapeFirst) {
  struct Step {
    int reset;
    std::initializer_list<const char *> keys;
    int esc;
    int pad;  // held pad code, 0 none
    int result, id;
  } steps[] = {
      {1, {"j"}, 0, PAD_SOUTH, INPUT_CAPTURE_NONE, -1},  // reset: only remembers
      {0, {"j"}, 0, PAD_SOUTH, INPUT_CAPTURE_NONE, -1},  // held since the last call
      {0, {"j", "k", "b"}, 0, PAD_SOUTH, INPUT_CAPTURE_KEY, 2},  // the lowest new key (b)
      {0, {"j", "k", "b"}, 0, PAD_NORTH, INPUT_CAPTURE_PAD, PAD_NORTH},
      {0, {"q"}, 1, PAD_EAST, INPUT_CAPTURE_CANCEL, -1},  // Escape beats a new key
      {0, {"q"}, 1, 0, INPUT_CAPTURE_NONE, -1},
      {0, {}, 0, PAD_EAST, INPUT_CAPTURE_PAD, PAD_EAST},
  };
  // Remembers what was held at the last call. The step with Escape also takes note of q, so q is
  // not reported afterwards, while east counts as new again because it was released in between.
  InputCaptureState s{};
  for (size_t i = 0; i < sizeof steps / sizeof *steps; i++) {
    const Step &st = steps[i];
    auto k = held_keys(st.keys);
    uint8_t pd[PAD_COUNT] = {};
    if (st.pad) pd[st.pad] = 1;
    int id = -1;
    EXPECT_EQ(input_capture_step(&s, st.reset, k.data(), st.esc, pd, &id), st.result) << "step " << i;
    EXPECT_EQ(id, st.id) << "step " << i;
  }
}

}  // namespace
