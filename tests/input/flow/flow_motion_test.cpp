// Motion from a gamepad's sensors to motion_read: the players' scan gives the pads their slots,
// the motion round reads them through input_slot_pad.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "input/input_motion_int.h"
#include "tests/input/motion/motion_pad.h"
#include "tests/input/players/players_world.h"

namespace {

// SDL gives acceleration in m/s² and rotation in rad/s, while motion_read gives g and turns a
// second, so 0.5f * kG reads as 0.5 and kTurn as 1.
constexpr float kG = 9.80665f, kTurn = 2 * 3.14159265f;
const char kSensorsOn[] = "input: player %d motion sensors on (gyro 200 Hz, accelerometer 100 Hz)";

class MotionFlow : public PlayersWorld {
 protected:
  void SetUp() override {
    PlayersWorld::SetUp();
    ASSERT_TRUE(SDL_Init(SDL_INIT_JOYSTICK | SDL_INIT_SENSOR)) << SDL_GetError();
    motion_test_hooks(nullptr);
    motion_test_reset();
    for (int p = 0; p < INPUT_MAX_PLAYERS; p++) motion_test_clear(motion_player(p));
    motion_test_log(&MotionFlow::add, this);
  }
  void TearDown() override {
    // The log callback holds a pointer to this fixture, so it is removed before anything else is
    // torn down.
    motion_test_log(nullptr, nullptr);
    input_players_test_reset();
    for (VirtualPad &p : owned) p.detach();
    motion_test_reset();
    for (int p = 0; p < INPUT_MAX_PLAYERS; p++) motion_test_clear(motion_player(p));
    PlayersWorld::TearDown();
  }
  static void add(const char *line, void *ctx) {
    static_cast<MotionFlow *>(ctx)->lines.push_back(line);
  }

  VirtualPad &attach(const char *name) {
    VirtualPad &p = owned.emplace_back();
    EXPECT_TRUE(p.attach(name, 2)) << SDL_GetError();
    return p;
  }
  void rounds(int n) {
    for (int i = 0; i < n; i++) motion_round(now += 4 * kMs);
  }
  MotionState newest(int player) {
    MotionState s{};
    EXPECT_EQ(motion_read(motion_player(player), &s, 1, now), 1) << "player " << player;
    return s;
  }
  // The count stops at MOTION_RING, so comparing two counts shows new samples only while the ring
  // is not full.
  int samples(int player) {
    MotionState s[MOTION_RING];
    return motion_read(motion_player(player), s, MOTION_RING, now);
  }
  // The pad's pointer is used only under input_lock, which is held until the id is read; an empty
  // slot gives 0.
  static SDL_JoystickID slot_id(int slot) {
    plat_mutex_lock(&input_lock);
    SDL_Gamepad *p = input_slot_pad(slot);
    SDL_JoystickID id = p ? SDL_GetGamepadID(p) : 0;
    plat_mutex_unlock(&input_lock);
    return id;
  }
  // The log numbers players from 1 and the other helpers from 0, so count(1) belongs with
  // samples(0).
  int count(int player) {
    char want[128];
    snprintf(want, sizeof want, kSensorsOn, player);
    int n = 0;
    for (const std::string &l : lines) n += l == want;
    return n;
  }

  // A deque keeps references to earlier pads valid as more are added; the tests hold them across
  // further attach calls.
  std::deque<VirtualPad> owned;
  std::vector<std::string> lines;
  uint64_t now = 1000 * kMs;
};

TEST_F(MotionFlow, ThePlayersPadsFeedTheirOwnFusionInTheConsoleFrame) {
  VirtualPad &a = attach("first");
  a.acc[0] = 0.5f * kG;  // SDL's x is the console's -x
  a.gyro[2] = kTurn;     // SDL's z is the console's -y
  VirtualPad &b = attach("second");
  // Clears the pad's starting value on y, so that gravity lies on z alone.
  b.acc[1] = 0;
  b.acc[2] = kG;       // SDL's z is the console's y
  b.gyro[1] = -kTurn;  // SDL's y is the console's z
  poll(0);
  ASSERT_EQ(input_player_mask(), 0x3u) << "both pads adopted by the scan";
  ASSERT_EQ(slot_id(0), a.id);
  ASSERT_EQ(slot_id(1), b.id);

  rounds(6);
  EXPECT_EQ(count(1), 1) << testing::PrintToString(lines);
  EXPECT_EQ(count(2), 1) << testing::PrintToString(lines);
  EXPECT_EQ(samples(0), 6);
  EXPECT_EQ(samples(1), 6);
  EXPECT_EQ(samples(2), 0) << "no pad, no samples";

  MotionState s = newest(0);
  EXPECT_NEAR(s.acc[0], -0.5f, 1e-5);
  EXPECT_NEAR(s.acc[1], 0, 1e-5);
  // The test never sets a.acc[1]; this is the pad's starting value on SDL's y, turned round.
  EXPECT_NEAR(s.acc[2], -1, 1e-5);
  EXPECT_NEAR(s.gyro[0], 0, 1e-5);
  EXPECT_NEAR(s.gyro[1], -1, 1e-5) << "one turn a second";
  EXPECT_NEAR(s.gyro[2], 0, 1e-5);
  EXPECT_EQ(s.delta_ns, (int64_t)MOTION_PERIOD_NS);

  // Signs differ between the sensors: kG on SDL's z reads here as +1 on y, while player 0's turn
  // about z read as -1 on y.
  MotionState t = newest(1);
  EXPECT_NEAR(t.acc[0], 0, 1e-5);
  EXPECT_NEAR(t.acc[1], 1, 1e-5);
  EXPECT_NEAR(t.acc[2], 0, 1e-5);
  EXPECT_NEAR(t.gyro[2], -1, 1e-5);
}

TEST_F(MotionFlow, UnpluggingClearsTheSlotAndTheNextPadThereIsSetUpAgain) {
  VirtualPad &a = attach("first");
  attach("second");
  poll(0);
  ASSERT_EQ(input_player_mask(), 0x3u);
  rounds(2);
  ASSERT_EQ(count(1), 1) << testing::PrintToString(lines);

  a.detach();
  rescan();
  poll(0);
  EXPECT_EQ(slot_id(0), 0u) << "player 1's pad is gone";
  // Counted after the pad has gone, so the check holds whatever unplugging leaves in the ring:
  // three more rounds must add nothing.
  int before = samples(0);
  rounds(3);
  EXPECT_EQ(samples(0), before) << "an empty slot is not fed";
  EXPECT_EQ(count(2), 1) << "the other slot keeps its set-up";

  VirtualPad &c = attach("third");
  // The first pad's x was left alone, so the reading of 1 below cannot be one of its old samples.
  c.acc[0] = -kG;
  rescan();
  poll(0);
  EXPECT_EQ(slot_id(0), c.id) << "the new pad is player 1";
  rounds(3);
  // The lines are kept for the whole test: one from the first pad and one from the third.
  EXPECT_EQ(count(1), 2) << testing::PrintToString(lines);
  EXPECT_NEAR(newest(0).acc[0], 1, 1e-5) << "the new pad's samples";
}

}  // namespace
