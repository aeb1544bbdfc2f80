// The motion thread's round on SDL virtual gamepads: sensor set-up per slot, its log lines,
// samples reaching motion_read, KZV_MOTION, and the thread's start.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "core/base/cfg.h"
#include "input/input_motion_int.h"
#include "input/input_players.h"
#include "tests/input/motion/motion_pad.h"
#include "tests/support/child.h"

namespace {

// The pads that the slot_pad hook hands to the code under test. They sit at file scope because the
// hook is a plain function without a context argument. Tests write entries directly to swap the
// pad in a slot.
SDL_Gamepad *slots[INPUT_MAX_PLAYERS];
SDL_Gamepad *slot_pad(int slot) { return slots[slot]; }

class MotionRound : public testing::Test {
 protected:
  void SetUp() override {
    // Set before SDL_Init, because the joystick drivers start there and the hint decides whether
    // the HIDAPI one takes part.
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
    ASSERT_TRUE(SDL_Init(SDL_INIT_JOYSTICK | SDL_INIT_GAMEPAD | SDL_INIT_SENSOR)) << SDL_GetError();
    for (SDL_Gamepad *&s : slots) s = nullptr;
    MotionTestHooks h{};
    h.slot_pad = slot_pad;
    motion_test_hooks(&h);
    motion_test_reset();
    for (int p = 0; p < INPUT_MAX_PLAYERS; p++) motion_test_clear(motion_player(p));
    motion_test_log(&MotionRound::add, this);
  }
  // The log sink points at this fixture and slot_pad returns pads that are about to be closed, so
  // both are taken away before the pads are detached. SDL_Quit comes last because detach still
  // calls SDL.
  void TearDown() override {
    motion_test_log(nullptr, nullptr);
    motion_test_hooks(nullptr);
    motion_test_reset();
    for (VirtualPad &p : owned) p.detach();
    const char *key = "MOTION";
    cfg_reset(&key, 1);
    SDL_Quit();
  }
  static void add(const char *line, void *ctx) {
    static_cast<MotionRound *>(ctx)->lines.push_back(line);
  }

  // A new pad in a slot; the fixture keeps it until SDL has let go of it.
  VirtualPad &plug(int slot, const char *name = "Test Pad", int sensors = 2,
                   bool enable_ok = true) {
    VirtualPad &p = owned.emplace_back();
    p.enable_ok = enable_ok;
    EXPECT_TRUE(p.attach(name, sensors)) << SDL_GetError();
    // Filled after attach, which opens the pad and sets p.pad. A pad already in the slot is only
    // replaced here, and stays open in owned until TearDown.
    slots[slot] = p.pad;
    return p;
  }
  // Each round gets a time 4 ms after the last, the same step VirtualPad::update uses for its
  // samples, so ages and intervals follow the number of rounds and not the speed of the test.
  void rounds(int n) {
    for (int i = 0; i < n; i++) motion_round(now += 4 * kMs);
  }
  // Reads at the fixture's time without moving it, so samples grow older only when now is
  // advanced.
  int samples(int slot) {
    MotionState s[MOTION_RING];
    return motion_read(motion_player(slot), s, MOTION_RING, now);
  }
  MotionState newest(int slot) {
    MotionState s{};
    EXPECT_EQ(motion_read(motion_player(slot), &s, 1, now), 1);
    return s;
  }
  int count(const std::string &line) {
    int n = 0;
    for (const std::string &l : lines) n += l == line;
    return n;
  }

  // attach gives SDL the pad's address as userdata, and tests keep references from plug. Adding at
  // a deque's end leaves both valid, where a growing vector would move the pads.
  std::deque<VirtualPad> owned;
  std::vector<std::string> lines;
  uint64_t now = 1000 * kMs;
};

TEST_F(MotionRound, SensorsSetUpOnceAndSamplesReachTheSlotsFusion) {
  VirtualPad &vp = plug(2);
  vp.acc[0] = 0.5f * 9.80665f;   // SDL x is the console's -x
  vp.gyro[2] = 2 * 3.14159265f;  // SDL z is the console's -y
  // VirtualPad sends one sensor per update: its first sample is the accelerometer's, its second
  // the gyro's. Both have a value only after two updates.
  rounds(3);
  EXPECT_EQ(count("input: player 3 motion sensors on (gyro 200 Hz, accelerometer 100 Hz)"), 1)
      << testing::PrintToString(lines);
  EXPECT_EQ(lines.size(), 1u);
  ASSERT_EQ(samples(2), 3);
  MotionState s = newest(2);
  // Half of 9.80665 m/s² is 0.5 g, and 2 pi rad/s on the gyro is one turn per second. With the
  // signs turned they arrive as -0.5 and -1.
  EXPECT_NEAR(s.acc[0], -0.5f, 1e-6);
  EXPECT_NEAR(s.acc[1], 0, 1e-6);
  // The pad's default 9.80665 on SDL's y axis, 1 g at rest, arrives as -1 on z.
  EXPECT_NEAR(s.acc[2], -1, 1e-6);
  EXPECT_NEAR(s.gyro[1], -1, 1e-6);
  EXPECT_EQ(s.delta_ns, 4000000);
  for (int other : {0, 1, 3, 7}) EXPECT_EQ(samples(other), 0) << "slot " << other;
}

TEST_F(MotionRound, PadsWithoutBothSensorsAreNamedAndNeverFed) {
  const struct {
    const char *name;
    int sensors;
    bool enable_ok;
  } cases[] = {{"No Sensors", 0, true}, {"Gyro Only", 1, true}, {"Refuses\nSensors", 2, false}};
  int slot = 0;
  // Slots fill from 0, so the log names players 1 to 3. The third pad lists both sensors but its
  // enable callback answers false, which earns the same line as lacking them.
  for (const auto &c : cases) plug(slot++, c.name, c.sensors, c.enable_ok);
  rounds(3);
  EXPECT_EQ(
      count("input: \"No Sensors\" (player 1) has no gyro and accelerometer: its six-axis sensor "
            "reads a controller at rest"),
      1)
      << testing::PrintToString(lines);
  EXPECT_EQ(
      count("input: \"Gyro Only\" (player 2) has no gyro and accelerometer: its six-axis sensor "
            "reads a controller at rest"),
      1);
  EXPECT_EQ(count("input: \"Refuses\\x0aSensors\" (player 3) has no gyro and accelerometer: its "
                  "six-axis sensor reads a controller at rest"),
            1)
      << "a name's control bytes are shown escaped";
  // Three rounds over three pads give three lines, so a pad that failed its set-up is not reported
  // again each round.
  EXPECT_EQ(lines.size(), 3u);
  for (int s = 0; s < 3; s++) EXPECT_EQ(samples(s), 0) << "slot " << s;
}

TEST_F(MotionRound, ANewPadOrAClearedSlotIsSetUpAgain) {
  VirtualPad &a = plug(0, "First");
  rounds(2);
  EXPECT_EQ(lines.size(), 1u);
  plug(0, "Second", 0);
  rounds(2);
  ASSERT_EQ(lines.size(), 2u) << "a new pad in the slot";
  EXPECT_NE(lines[1].find("\"Second\" (player 1)"), std::string::npos) << lines[1];
  // The first pad is still open in owned, so its pointer can go back into the slot. Having been
  // set up there before does not count once another pad has been in between.
  slots[0] = a.pad;
  rounds(1);
  EXPECT_EQ(lines.size(), 3u) << "a pad is set up whenever the slot's pad changes";
  plat_mutex_lock(&input_lock);
  motion_slot_clear(0);
  plat_mutex_unlock(&input_lock);
  rounds(2);
  EXPECT_EQ(lines.size(), 4u) << "the pad scan cleared the slot";
  // The three are the first pad's start, its return and its set-up after the clear. The second pad
  // got the other line.
  EXPECT_EQ(count("input: player 1 motion sensors on (gyro 200 Hz, accelerometer 100 Hz)"), 3);
}

TEST_F(MotionRound, SlotSetUpTakesTheGamepad) {
  // No round runs in this test, so the sensors found enabled below were enabled by the direct
  // calls.
  VirtualPad &vp = plug(5);
  plat_mutex_lock(&input_lock);
  int on = motion_slot_setup(5, vp.pad);
  int again = motion_slot_setup(5, vp.pad);
  plat_mutex_unlock(&input_lock);
  EXPECT_EQ(on, 1);
  EXPECT_EQ(again, 1);
  EXPECT_EQ(lines.size(), 1u) << "the same pad is set up once";
  EXPECT_TRUE(SDL_GamepadSensorEnabled(vp.pad, SDL_SENSOR_GYRO));
  EXPECT_TRUE(SDL_GamepadSensorEnabled(vp.pad, SDL_SENSOR_ACCEL));
  EXPECT_FALSE(SDL_EventEnabled(SDL_EVENT_GAMEPAD_SENSOR_UPDATE))
      << "the thread reads the sensors itself";
}

TEST_F(MotionRound, MotionOffStopsTheFeeding) {
  plug(1);
  rounds(2);
  ASSERT_EQ(samples(1), 2);
  cfg_set("KZV_MOTION", "0");
  EXPECT_EQ(input_motion_enabled(), 0);
  // Five rounds are 20 ms, short enough for the two samples already taken to stay readable.
  rounds(5);
  EXPECT_EQ(samples(1), 2) << "nothing fed while off";
  now += 200 * kMs;
  EXPECT_EQ(samples(1), 0) << "and after 200 ms reads give nothing";
  cfg_set("KZV_MOTION", "1");
  EXPECT_EQ(input_motion_enabled(), 1);
  rounds(1);
  // The two old samples count again beside the new one: they were kept while reads gave nothing,
  // and one fresh sample makes them readable.
  EXPECT_EQ(samples(1), 3) << "fed again once on";
}

// The thread's start, with the input state and the spawn stood in for.
int start_state;
int spawned;
int spawn_ok;
std::string spawned_name;
// 1 stands for running gamepads; 2 and -1 are the states without them.
int fake_start(void) { return start_state; }
// Records the request and never runs the thread function, so no second thread touches the fixture.
// A result of 0 plays a failed spawn.
int fake_spawn(PlatThreadFn, void *, const char *name, uint64_t) {
  spawned++;
  spawned_name = name;
  return spawn_ok;
}

class MotionStart : public MotionRound {
 protected:
  void SetUp() override {
    // The base installs hooks with slot_pad alone, so the full set must follow it. start_state is
    // not reset here; each test sets its own.
    MotionRound::SetUp();
    MotionTestHooks h{fake_start, slot_pad, fake_spawn};
    motion_test_hooks(&h);
    spawned = 0;
    spawn_ok = 1;
    spawned_name.clear();
  }
};

TEST_F(MotionStart, StartsOnceWithGamepads) {
  start_state = 1;
  input_motion_start();
  input_motion_start();
  EXPECT_EQ(spawned, 1);
  EXPECT_EQ(spawned_name, "motion");
  EXPECT_TRUE(lines.empty()) << testing::PrintToString(lines);
}

TEST_F(MotionStart, NeverStartsWithoutGamepads) {
  for (int state : {2, -1}) {
    // The first answer is final: a later start with state 1 still spawns nothing. Without this
    // reset the second row would only repeat the first row's decision.
    motion_test_reset();
    start_state = state;
    input_motion_start();
    start_state = 1;
    input_motion_start();
    EXPECT_EQ(spawned, 0) << "state " << state;
  }
}

TEST_F(MotionStart, MotionOffIsLoggedAndTheThreadStillStarts) {
  cfg_set("KZV_MOTION", "0");
  start_state = 1;
  input_motion_start();
  EXPECT_EQ(spawned, 1) << "it can be turned on later";
  EXPECT_EQ(count("input: motion off (KZV_MOTION=0); it can be turned on while the game runs"), 1);
}

TEST_F(MotionStart, AFailedSpawnIsFatal) {
  start_state = 1;
  spawn_ok = 0;
  // Run in a child because the failure ends the process with code 70, which would take the test
  // program with it.
  ChildResult r = run_in_child([] { input_motion_start(); });
  EXPECT_EQ(r.exit_code, 70);
  EXPECT_NE(r.output.find("input: cannot start the motion thread"), std::string::npos) << r.output;
}

}  // namespace
