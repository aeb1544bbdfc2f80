// Six-axis sensor handles, and reads that are live only for a running sensor of a connected
// controller.
#include <cstring>

#include "core/base/cfg.h"
#include "input/input_motion_int.h"
#include "tests/sdk/ov/hid/hid_world.h"

namespace {

using HidSix = HidWorld;

// count is the room the game offers, and handles lists what must come back, which may be fewer or
// none.
struct HandleCase {
  u32 styles;
  u32 id;
  int count;
  std::vector<u32> handles;
};

// Style 0x10 with id 1 gives 0x10107: type 7, id 1 in the second byte, position 1 from bit 16. A
// position of 2 marks a single sensor for the whole controller, as in 0x20003. Style 0x40 alone
// has a sensor, but adding bit 29 leaves none.
const HandleCase kHandles[] = {
    {0x1, 0, 2, {0x20003}},
    {0x2, 32, 2, {0x22004}},
    {0x4, 0, 2, {0x5, 0x10005}},
    {0x4, 0, 1, {0x5}},
    {0x8, 1, 2, {0x106}},
    {0x10, 1, 2, {0x10107}},
    {0x20, 16, 2, {0x21003}},
    {0x80, 0, 2, {}},
    {0x81, 0, 2, {0x20003}},  // the lowest style decides
    {0x100, 7, 2, {0x20704}},
    {0x40, 0, 2, {0x20003}},
    {0x40 | 1u << 29, 0, 2, {}},
    {0x800 | 0x100, 0, 2, {}},  // style 11 has no sensor, whatever follows
    {0, 0, 2, {}},
};

TEST_F(HidSix, HandlesFollowTheStyleSet) {
  for (const HandleCase &c : kHandles) {
    // One entry more than the largest count, so that a write past the returned handles shows as a
    // lost 0xdead.
    u32 out[3] = {0xdead, 0xdead, 0xdead};
    u32 id = c.id;
    u64 n = hid_call(ov_sym::hid_GetSixAxisSensorHandles, {ptr(out), (u64)c.count, ptr(&id), c.styles});
    SCOPED_TRACE(testing::Message() << "styles " << std::hex << c.styles << " id " << c.id);
    ASSERT_EQ(n, c.handles.size());
    for (size_t i = 0; i < 3; i++) EXPECT_EQ(out[i], i < n ? c.handles[i] : 0xdeadu) << i;
  }
  EXPECT_TRUE(logged("hid: the game asked for its six-axis sensor (first handle 0x20003)"));
}

// Checks field by field, unlike a comparison of whole records, so a failure names the value that
// is off.
void expect_rest(const MotionState &s) {
  const float dir[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_EQ(s.delta_ns, 0);
  EXPECT_EQ(s.sampling, 0);
  EXPECT_EQ(s.acc[0], 0.0f);
  EXPECT_EQ(s.acc[1], 0.0f);
  EXPECT_EQ(s.acc[2], -1.0f);
  for (int i = 0; i < 3; i++) EXPECT_EQ(s.gyro[i] + s.angle[i], 0.0f);
  for (int i = 0; i < 9; i++) EXPECT_EQ(s.dir[i], dir[i]) << i;
  EXPECT_EQ(s.attributes, 0u);
}

class HidSixRead : public HidWorld {
 protected:
  void SetUp() override {
    HidWorld::SetUp();
    plug();
    rescan();
    game_setup();
  }
  // Two still samples 8 and 4 ms before now.
  void feed() {
    const double acc[3] = {0, 0, -1}, gyro[3] = {0, 0, 0};
    // The times are relative to the test clock, oldest first, so a later advance_ms() makes the
    // samples age.
    motion_feed(motion_player(0), acc, gyro, hid_clock_ns - 8000000);
    motion_feed(motion_player(0), acc, gyro, hid_clock_ns - 4000000);
  }
  // Reads max states into a buffer with one guard state; the count.
  int read(u32 h, int max) {
    memset(states, 0xa5, sizeof states);
    // Starts at -1 so that a count of 0 has to be written by the call.
    i32 n = -1;
    EXPECT_EQ(hid_call(ov_sym::hid_GetSixAxisSensorStates, {ptr(&n), ptr(states), (u64)max, ptr(&h)}), 0u);
    u8 guard[sizeof(MotionState)];
    memset(guard, 0xa5, sizeof guard);
    // For a max of zero or less the guard is states[0], which proves that nothing at all was
    // written.
    EXPECT_EQ(memcmp(&states[max > 0 ? max : 0], guard, sizeof guard), 0) << "written past the states";
    return n;
  }
  void start(u32 h) { EXPECT_EQ(hid_call(ov_sym::hid_StartSixAxisSensor, {ptr(&h)}), 0u); }
  void stop(u32 h) { EXPECT_EQ(hid_call(ov_sym::hid_StopSixAxisSensor, {ptr(&h)}), 0u); }

  // Player 1's sensor while docked: type 3, id 0, position 2.
  static constexpr u32 kSensor = 0x20003;
  MotionState states[17];
};

TEST_F(HidSixRead, ARunningSensorReadsLiveMotion) {
  start(kSensor);
  feed();
  // Two samples were fed but four states asked for, so the call fills the rest by repeating the
  // oldest one.
  ASSERT_EQ(read(kSensor, 4), 4);
  EXPECT_EQ(states[0].sampling, states[1].sampling + 1) << "newest first";
  EXPECT_EQ(states[0].attributes, 1u);
  for (int i = 2; i < 4; i++)
    EXPECT_EQ(memcmp(&states[i], &states[1], sizeof(MotionState)), 0) << "the oldest sample fills state " << i;
  EXPECT_TRUE(logged("hid: the game started a six-axis sensor (handle 0x20003)"));
  EXPECT_TRUE(logged("hid: first six-axis read with live motion (2 samples)"));

  MotionState one;
  // The single-state call must give the newest sample, the same bytes as states[0].
  EXPECT_EQ(hid_call(ov_sym::hid_GetSixAxisSensorState, {ptr(&one), ptr(&kSensor)}), 0u);
  EXPECT_EQ(memcmp(&one, &states[0], sizeof one), 0);
}

TEST_F(HidSixRead, EveryOtherCaseReadsAtRest) {
  struct RestCase {
    const char *what;
    u32 handle;
    bool started, motion;
    int ms_later;
  };
  // Each row breaks one condition for live motion and keeps the others. Handle 0x3 lacks the
  // sensor position, 0x20004 has the handheld type, and 0x20103 names id 1, which has no pad here.
  const RestCase cases[] = {
      {"never started", kSensor, false, true, 0},
      {"started, motion off", kSensor, true, false, 0},
      {"samples too old", kSensor, true, true, 300},
      {"a vibration handle", 0x3, true, true, 0},
      {"the handheld type while docked", 0x20004, true, true, 0},
      {"a player without a pad", 0x20103, true, true, 0},
  };
  for (const RestCase &c : cases) {
    SCOPED_TRACE(c.what);
    // Drops the samples of the row before, which could otherwise still be fresh enough to read as
    // live.
    motion_test_clear(motion_player(0));
    if (c.started) start(c.handle);
    cfg_set("KZV_MOTION", c.motion ? "1" : "0");
    feed();
    // In the row with 300 ms the samples are 304 and 308 ms old by the time of the read.
    advance_ms(c.ms_later);
    // The count stays at the full 16 even without live motion, so the game can't tell rest from
    // its return value.
    ASSERT_EQ(read(c.handle, 16), 16);
    for (int i = 0; i < 16; i++) expect_rest(states[i]);
    stop(c.handle);
  }
  EXPECT_TRUE(logged("hid: six-axis call for handle 0x3, not a connected controller's sensor: reads at rest"));
  EXPECT_TRUE(logged("hid: six-axis read with no motion samples: at rest (16 states)"));
}

TEST_F(HidSixRead, AStoppedSensorReadsAtRest) {
  start(kSensor);
  stop(kSensor);
  // The samples are fresh, so the stop is the one thing left that can make the read come back at
  // rest.
  feed();
  ASSERT_EQ(read(kSensor, 16), 16);
  for (int i = 0; i < 16; i++) expect_rest(states[i]);
}

TEST_F(HidSixRead, NoStatesBelowOne) {
  start(kSensor);
  feed();
  EXPECT_EQ(read(kSensor, 0), 0);
  // A negative max must be taken as a signed int; read as unsigned it would be a huge count.
  EXPECT_EQ(read(kSensor, -5), 0);
}

}  // namespace
