// The keyboard-and-mouse step of player 0's merge, over given keys, capture, mouse motion,
// frames and times.
#include <gtest/gtest.h>

#include <vector>

#include "core/base/cfg.h"
#include "input/input_bind_int.h"
#include "input/input_players_int.h"
#include "tests/support/child.h"

namespace {

constexpr uint64_t kMs = 1000000;

class KbdStep : public testing::Test {
 protected:
  void SetUp() override { clean(); }
  void TearDown() override { clean(); }
  void clean() {
    cfg_load((test_dir("players-kbd") + "/none.ini").c_str());
    binds_test_forget();
    input_map_reset();
    players_settings_forget();
    players_kbd_reset(&s);
  }

  struct Out {
    uint64_t b;
    int32_t st[4];
    int used;
  };
  // One step with the named keys held, over a pad read of pad_b and pad sticks.
  Out step(std::initializer_list<const char *> keys, int captured = 0, int32_t dx = 0,
           int32_t dy = 0, uint64_t frame = 0, uint64_t now = 0, uint64_t pad_b = 0,
           std::vector<int32_t> pad = {0, 0, 0, 0}) {
    std::vector<uint8_t> down(INPUT_KEY_COUNT, 0);
    for (const char *k : keys) down[input_key_find(k)] = 1;
    PlayersKbdInput in{down.data(), captured, dx, dy, frame, now};
    Out o{pad_b, {pad[0], pad[1], pad[2], pad[3]}, 0};
    plat_mutex_lock(&input_lock);
    o.used = players_kbd_step(&s, &in, &o.b, o.st);
    plat_mutex_unlock(&input_lock);
    return o;
  }
  PlayersKbdState s;
};

TEST_F(KbdStep, KeysAddTheirBitsToThePads) {
  Out o = step({"space", "q"}, 0, 0, 0, 0, 0, 1ull << ACT_R);
  EXPECT_EQ(o.b, 1ull << ACT_A | 1ull << ACT_L | 1ull << ACT_R);
  EXPECT_EQ(o.used, 1);
  EXPECT_EQ(step({}).used, 0);
}

struct PickCase {
  const char *what;
  const char *key;
  std::vector<int32_t> pad, want;
};

// A key stick replaces the pad's only when strictly longer: the pad wins ties.
TEST_F(KbdStep, KeySticksAgainstPadSticks) {
  const PickCase cases[] = {
      {"left key stick over a shorter pad stick", "w", {20000, 0, 0, 0}, {0, 32767, 0, 0}},
      {"tie on the left: the pad stays", "w", {32767, 0, 0, 0}, {32767, 0, 0, 0}},
      {"longer pad stick stays", "w", {-23170, -23171, 0, 0}, {-23170, -23171, 0, 0}},
      {"right key stick over a shorter pad stick", "up", {0, 0, 100, 0}, {0, 0, 0, 32767}},
      {"tie on the right: the pad stays", "up", {0, 0, 0, -32767}, {0, 0, 0, -32767}},
  };
  for (const PickCase &c : cases) {
    Out o = step({c.key}, 0, 0, 0, 0, 0, 0, c.pad);
    EXPECT_EQ(std::vector<int32_t>(o.st, o.st + 4), c.want) << c.what;
  }
}

// The click that captures the mouse never reaches the game.
TEST_F(KbdStep, TheCapturingClickIsIgnoredUntilReleased) {
  const uint64_t y = 1ull << ACT_Y;  // mouse_l
  EXPECT_EQ(step({"mouse_l"}, 0).b, 0u) << "mouse buttons count only while captured";
  EXPECT_EQ(step({"mouse_l"}, 1).b, 0u) << "held as the capture began";
  EXPECT_EQ(step({"mouse_l"}, 1).b, 0u);
  EXPECT_EQ(step({}, 1).b, 0u);
  EXPECT_EQ(step({"mouse_l"}, 1).b, y) << "pressed again";
  // A button pressed after the capture began counts at once.
  EXPECT_EQ(step({"mouse_l", "mouse_r"}, 1).b, y | 1ull << ACT_ZL);
}

// The mouse becomes the right stick once per graphics frame, from the motion since the last
// frame over the time since then.
TEST_F(KbdStep, TheMouseStickFollowsFramesAndTime) {
  cfg_set("KZV_MOUSE_SENS", "1");
  // Uncaptured motion is dropped.
  EXPECT_EQ(step({}, 0, 500, 0, 1, 10 * kMs).st[2], 0);
  // First frame of a capture: 4 ms; 3 counts in 4 ms are a quarter of full travel.
  Out o = step({}, 1, 3, 0, 2, 20 * kMs);
  EXPECT_EQ(o.st[2], 8192);
  EXPECT_EQ(o.st[3], 0);
  // Same frame: the stick is held, the motion waits for the next frame.
  o = step({}, 1, 30, 0, 2, 60 * kMs);
  EXPECT_EQ(o.st[2], 8192);
  // Next frame 50 ms later: 30 and 45 counts over 50 ms; y upward.
  o = step({}, 1, 0, 45, 3, 70 * kMs);
  EXPECT_EQ(o.st[2], 6553);
  EXPECT_EQ(o.st[3], -9830);
  // A frame after a long pause counts 0.1 s at most.
  o = step({}, 1, 300, 0, 4, 1000 * kMs);
  EXPECT_EQ(o.st[2], 32767);
  // No new frame for more than 0.1 s: the stick rests.
  o = step({}, 1, 0, 0, 4, 1101 * kMs);
  EXPECT_EQ(o.st[2], 0);
  EXPECT_EQ(o.used, 0) << "the mouse alone is not keyboard use";
}

// The mouse stick replaces the keys' right stick only when strictly longer.
TEST_F(KbdStep, TheMouseStickAgainstTheKeys) {
  cfg_set("KZV_MOUSE_SENS", "10");
  Out o = step({"up"}, 1, 1000, 0, 1, 0);  // both a full stick: the keys stay
  EXPECT_EQ(o.st[2], 0);
  EXPECT_EQ(o.st[3], 32767);
  o = step({"right"}, 1, 6, 0, 2, 50 * kMs);  // a shorter mouse stick
  EXPECT_EQ(o.st[2], 32767);
  EXPECT_EQ(o.st[3], 0);
  // A full mouse diagonal rounds to a little more than a full stick.
  o = step({"up"}, 1, 8000, -8000, 3, 100 * kMs);
  EXPECT_EQ(o.st[2], 23170);
  EXPECT_EQ(o.st[3], 23170);
}

TEST_F(KbdStep, ASensitivityOfZeroGivesNoMouseStick) {
  cfg_set("KZV_MOUSE_SENS", "0");
  EXPECT_EQ(step({}, 1, 1000, 0, 1, 0).st[2], 0);
  cfg_set("KZV_MOUSE_SENS", "-3");
  EXPECT_EQ(step({}, 1, 1000, 0, 2, 10 * kMs).st[2], 0);
}

}  // namespace
