// Rumble levels reach the pad's motors; the trigger motors follow the high-frequency motor only
// when asked to.
#include "core/base/cfg.h"
#include "tests/input/players/players_world.h"

namespace {

using Rumble = PlayersWorld;

using Levels = std::vector<std::pair<uint16_t, uint16_t>>;

// Empties the list as it copies it, under the pad's own mutex, so each check sees only the levels
// sent since the previous call.
Levels taken(VPad *p, Levels VPad::*which) {
  std::lock_guard<std::mutex> g(p->m);
  Levels l = p->*which;
  (p->*which).clear();
  return l;
}

TEST_F(Rumble, LevelsArriveAtThePadsMotors) {
  VPad *p0 = plug();
  VPad *p1 = plug();
  EXPECT_EQ(input_rumble(0, 1000, 2000, 100), 0) << "rumble never starts input";
  EXPECT_EQ(input_players_test_state(), 0);
  // This first read starts input and opens both pads; the same rumble call now answers 1.
  poll(0);

  EXPECT_EQ(input_rumble(0, 1000, 2000, 100), 1);
  EXPECT_EQ(input_rumble(1, 300, 40000, 100), 1);
  EXPECT_EQ(taken(p0, &VPad::rumbles), (Levels{{1000, 2000}}));
  EXPECT_EQ(taken(p1, &VPad::rumbles), (Levels{{300, 40000}}));
  EXPECT_TRUE(taken(p0, &VPad::trigger_rumbles).empty());

  cfg_set("KZV_RUMBLE_TRIGGERS", "1");
  EXPECT_EQ(input_rumble_triggers_enabled(), 1);
  EXPECT_EQ(input_rumble(-1, 500, 60000, 100), 1) << "players below 1 are player 0";
  EXPECT_EQ(taken(p0, &VPad::rumbles), (Levels{{500, 60000}}));
  // Both triggers get the second, high-frequency level, 60000; the low one, 500, goes to the main
  // motor alone.
  EXPECT_EQ(taken(p0, &VPad::trigger_rumbles), (Levels{{60000, 60000}}));

  // Only players 0 and 1 have pads here. Numbers above the range answer 0 and are not clamped as
  // negative ones are.
  EXPECT_EQ(input_rumble(2, 1, 1, 100), 0) << "no pad";
  EXPECT_EQ(input_rumble(8, 1, 1, 100), 0) << "no such player";
  EXPECT_EQ(input_rumble(1000, 1, 1, 100), 0);
}

TEST_F(Rumble, APadWithoutMotorsAnswersZero) {
  VPad *p = plug({.rumble = false});
  poll(0);
  // The answer comes from the pad, not from the slot: the player has a pad, yet no level reaches
  // it.
  EXPECT_EQ(input_rumble(0, 1000, 1000, 100), 0);
  EXPECT_TRUE(taken(p, &VPad::rumbles).empty());
}

}  // namespace
