// Vibration devices: handles, the split of the game's two bands into the pad's heavy and light
// motors, the rate at which levels reach the pad, and what the game reads back.
#include <cmath>
#include <cstring>
#include <limits>

#include "core/base/cfg.h"
#include "tests/sdk/ov/hid/hid_world.h"

namespace {

constexpr u32 kLeft = 0x3, kRight = 0x10003;  // player 1's motors while docked
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct HandleCase {
  u32 styles;
  u32 id;
  int count;
  std::vector<u32> handles;
};

// The type is the number of the style bit plus 3: bit 0 gives 3 and bit 30 gives 33, which is
// 0x21. Bit 8 differs and shares type 4 with bit 1, and bit 6 has no motors. Bits 3, 5 and 10 have
// one motor at position 0, bit 4 one at position 1.
const HandleCase kHandles[] = {
    {1u << 0, 0, 2, {0x3, 0x10003}},   {1u << 1, 32, 2, {0x2004, 0x12004}}, {1u << 2, 0, 2, {0x5, 0x10005}},
    {1u << 2, 0, 1, {0x5}},            {1u << 3, 1, 2, {0x106}},            {1u << 4, 1, 2, {0x10107}},
    {1u << 5, 0, 2, {0x8}},            {1u << 10, 0, 2, {0xd}},             {1u << 8, 2, 2, {0x204, 0x10204}},
    {1u << 30, 0, 2, {0x21, 0x10021}}, {1u << 29, 16, 2, {0x1020, 0x11020}}, {1u << 6, 0, 2, {}},
};

class HidVib : public HidWorld {
 protected:
  void SetUp() override {
    HidWorld::SetUp();
    cfg_set("KZV_RUMBLE_STRENGTH", "100");  // levels straight from the amplitudes
    cfg_set("KZV_RUMBLE_CURVE", "1");
    plug();
    rescan();
    game_setup();
  }
  static void send(u32 h, HidVibration v) {
    EXPECT_EQ(hid_call(ov_sym::hid_SendVibrationValue, {ptr(&h), ptr(&v)}), 0u);
  }
  static HidVibration actual(u32 h) {
    HidVibration v;
    memset(&v, 0x55, sizeof v);
    EXPECT_EQ(hid_call(ov_sym::hid_GetActualVibrationValue, {ptr(&v), ptr(&h)}), 0u);
    return v;
  }
  // Now, in ms since the test began.
  static uint64_t at(uint64_t ms) { return 1000000000 + ms * 1000000; }
};

// Compares the bits, so a value must come back exactly as sent, without rounding.
bool same(const HidVibration &a, const HidVibration &b) { return memcmp(&a, &b, sizeof a) == 0; }

TEST_F(HidVib, HandlesFollowTheStyle) {
  for (const HandleCase &c : kHandles) {
    u32 out[3] = {0xdead, 0xdead, 0xdead};
    u32 id = c.id;
    u64 n = hid_call(ov_sym::hid_GetVibrationDeviceHandles, {ptr(out), (u64)c.count, ptr(&id), c.styles});
    SCOPED_TRACE(testing::Message() << "styles " << std::hex << c.styles << " id " << c.id);
    ASSERT_EQ(n, c.handles.size());
    for (size_t i = 0; i < 3; i++) EXPECT_EQ(out[i], i < n ? c.handles[i] : 0xdeadu) << i;
  }
  EXPECT_TRUE(logged("hid: the game asked for its vibration devices (first handle 0x3)"));
  EXPECT_TRUE(logged("hid: rumble strength 100%, curve 1.00, triggers off"));
}

TEST_F(HidVib, RumbleOffHandsOutNoDevices) {
  struct Case {
    const char *value;
    u64 n;
  };
  // Just the exact text 0 turns rumble off; 00 still hands out two devices. The row with 0 has to
  // come first, since the log is expected to keep only the line for the first request.
  for (const Case &c : {Case{"0", 0}, Case{"00", 2}, Case{"1", 2}, Case{"", 2}, Case{nullptr, 2}}) {
    const char *key = "KZV_RUMBLE";
    if (c.value) cfg_set(key, c.value);
    else cfg_reset(&key, 1);
    u32 out[2] = {0xdead, 0xdead};
    u32 id = 0;
    EXPECT_EQ(hid_call(ov_sym::hid_GetVibrationDeviceHandles, {ptr(out), 2, ptr(&id), 1}), c.n)
        << (c.value ? c.value : "(unset)");
    if (!c.n) EXPECT_EQ(out[0] & out[1], 0xdeadu);
  }
  EXPECT_TRUE(logged("hid: no vibration devices (KZV_RUMBLE=0)"));
  for (const std::string &l : log_lines())
    EXPECT_EQ(l.find("hid: the game asked for its vibration devices"), std::string::npos)
        << "the first of the two lines stands for both";
}

// low and high are the levels for the heavy and the light motor, on a scale up to 65535.
struct BandCase {
  const char *what;
  HidVibration left, right;  // amplitude 0 everywhere: not sent
  uint16_t low, high;
};

// 160 Hz is fully heavy and 320 Hz fully light, with the split following the octave between them.
// At 160 * sqrt(2) Hz an amplitude of 0.5 puts 0.25 on each motor, 16384. Two bands on one motor
// add as sqrt(0.6² + 0.8²) = 1. With both sides sent, the larger level wins: 0.25 and 0.5 give
// 32768.
const BandCase kBands[] = {
    {"low band only drives the heavy motor", {1, 160, 0, 320}, {}, 65535, 0},
    {"high band only drives the light motor", {0, 160, 1, 320}, {}, 0, 65535},
    {"half way between the bands drives both", {0.5f, 160 * std::sqrt(2.0f), 0, 320}, {}, 16384, 16384},
    {"below 160 Hz is heavy", {0.5f, 100, 0, 320}, {}, 32768, 0},
    {"above 320 Hz is light", {0, 160, 0.25f, 640}, {}, 0, 16384},
    {"amplitudes beyond 0..1 are clamped", {2, 160, -1, 320}, {}, 65535, 0},
    {"both bands of one motor add as vectors", {0.6f, 160, 0.8f, 160}, {}, 65535, 0},
    {"the stronger motor of the two counts", {0.25f, 160, 0, 320}, {0.5f, 160, 0.5f, 320}, 32768, 32768},
};

TEST_F(HidVib, BandsSplitIntoHeavyAndLightMotors) {
  for (const BandCase &c : kBands) {
    SCOPED_TRACE(c.what);
    reset();
    game_setup();
    send(kLeft, c.left);
    if (c.right.amp_low != 0 || c.right.amp_high != 0) {
      // A changed level goes out 10 ms after the last send at the earliest; without this step the
      // right motor's value would not reach sends().
      advance_ms(10);
      send(kRight, c.right);
    }
    std::vector<Send> s = sends();
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s.back().low, c.low);
    EXPECT_EQ(s.back().high, c.high);
    EXPECT_EQ(s.back().ms, 250u);
  }
}

TEST_F(HidVib, TheSameLevelIsResentEvery50MsAndAStopArrivesAtOnce) {
  const HidVibration v = {1, 160, 0, 320};
  // Frames fall at 0, 16, 32 and so on. At 48 ms it is too early to resend, so the next send is at
  // 64, then at 128 and 192.
  for (int ms = 0; ms <= 200; ms += 16) {
    send(kLeft, v);
    advance_ms(16);
  }
  // Sent at 0, then at the first frame 50 ms or more after the last send.
  EXPECT_EQ(sends(), (std::vector<Send>{{0, 65535, 0, 250, at(0)},
                                        {0, 65535, 0, 250, at(64)},
                                        {0, 65535, 0, 250, at(128)},
                                        {0, 65535, 0, 250, at(192)}}));
  // The clock stands at 208, 16 ms after the last send. The stop doesn't wait for the 50 ms, and
  // the second zero sends nothing more. sends() hands over what has gathered since its last call,
  // so the earlier four are gone.
  send(kLeft, {0, 160, 0, 320});
  send(kLeft, {0, 160, 0, 320});
  EXPECT_EQ(sends(), (std::vector<Send>{{0, 0, 0, 0, at(208)}}));
}

TEST_F(HidVib, AChangeWaits10MsAfterTheLastSend) {
  send(kLeft, {1, 160, 0, 320});
  // At 5 ms the new level is held back. The same value sent again at 10 ms gets through, so the
  // list has no entry for 5 ms.
  advance_ms(5);
  send(kLeft, {0.5f, 160, 0, 320});
  advance_ms(5);
  send(kLeft, {0.5f, 160, 0, 320});
  EXPECT_EQ(sends(), (std::vector<Send>{{0, 65535, 0, 250, at(0)}, {0, 32768, 0, 250, at(10)}}));
}

TEST_F(HidVib, AValueCountsFor250Ms) {
  send(kLeft, {1, 160, 0, 320});
  // At exactly 250 ms the left value still counts, so both motors run. At 260 ms it has expired
  // and the heavy motor drops to 0, although the game never sent a stop for it.
  advance_ms(250);
  send(kRight, {0, 160, 1, 320});
  advance_ms(10);
  send(kRight, {0, 160, 1, 320});
  EXPECT_EQ(sends(), (std::vector<Send>{{0, 65535, 0, 250, at(0)}, {0, 65535, 65535, 250, at(250)},
                                        {0, 0, 65535, 250, at(260)}}));
}

TEST_F(HidVib, ANonFiniteValueIsSilence) {
  // Each of the four fields is bad in one row: a NaN or infinity in a frequency silences the motor
  // just as one in an amplitude does.
  for (HidVibration bad : {HidVibration{kNaN, 160, 0, 320}, HidVibration{1, INFINITY, 0, 320},
                           HidVibration{1, 160, 0, -INFINITY}, HidVibration{1, 160, kNaN, 320}}) {
    reset();
    game_setup();
    send(kLeft, {1, 160, 0, 320});
    send(kLeft, bad);
    // Silence is a stop, so it goes out in the same millisecond as the value before it, without
    // the 10 ms wait.
    EXPECT_EQ(sends(), (std::vector<Send>{{0, 65535, 0, 250, at(0)}, {0, 0, 0, 0, at(0)}}));
    // The game reads back the neutral value, not the bad one it sent.
    EXPECT_TRUE(same(actual(kLeft), HID_VIB_NEUTRAL));
  }
}

TEST_F(HidVib, ForbiddingStopsThePadsAndPermittingResumes) {
  send(kLeft, {1, 160, 0, 320});
  u8 permitted = 7;
  // The low byte of the argument is 0, which means forbidden, whatever the upper bits hold.
  EXPECT_EQ(hid_call(ov_sym::hid_PermitVibration, {0xffffff00ull}), 0u) << "only the low byte counts";
  EXPECT_EQ(hid_call(ov_sym::hid_IsVibrationPermitted, {ptr(&permitted)}), 0u);
  EXPECT_EQ(permitted, 0);
  // Nothing goes out while vibration is forbidden, but the value is remembered.
  send(kLeft, {1, 160, 0, 320});
  advance_ms(20);
  // Permitting sends the remembered level by itself: the entry at 20 ms has no new value from the
  // game behind it. The value is 20 ms old here, well within the 250 ms for which it counts.
  hid_call(ov_sym::hid_PermitVibration, {1});
  hid_call(ov_sym::hid_IsVibrationPermitted, {ptr(&permitted)});
  EXPECT_EQ(permitted, 1);
  EXPECT_EQ(sends(), (std::vector<Send>{{0, 65535, 0, 250, at(0)}, {0, 0, 0, 0, at(0)}, {0, 65535, 0, 250, at(20)}}));
}

TEST_F(HidVib, TheGameReadsBackWhatItSent) {
  EXPECT_TRUE(same(actual(kLeft), HID_VIB_NEUTRAL)) << "never sent";
  const HidVibration a = {0, 100, 0, 400}, b = {0, 150, 0, 300};
  send(kLeft, a);
  EXPECT_TRUE(same(actual(kLeft), a));
  const u32 hs[2] = {kLeft, kRight};
  const HidVibration vs[2] = {a, b};
  // Handles and values pair up by index, so the right motor must read b and the left one a.
  EXPECT_EQ(hid_call(ov_sym::hid_SendVibrationValues, {ptr(hs), ptr(vs), 2}), 0u);
  // With a count of 0 the null pointers must not be read.
  EXPECT_EQ(hid_call(ov_sym::hid_SendVibrationValues, {0, 0, 0}), 0u) << "an empty batch";
  EXPECT_TRUE(same(actual(kRight), b));
  EXPECT_TRUE(same(actual(kLeft), a));
  send(0x5, {1, 160, 1, 320});  // no device of the connected controller: ignored
  EXPECT_TRUE(same(actual(0x5), HID_VIB_NEUTRAL));
  EXPECT_TRUE(logged("hid: vibration call for handle 0x5, not a device of the connected controller: ignored"));
  EXPECT_TRUE(logged("hid: first vibration value from the game: left 0.00@100 Hz 0.00@400 Hz"));
  // The value for handle 0x5 above had full amplitudes but was ignored, so this one is the first
  // non-zero value that the log reports.
  send(kRight, {0.5f, 160, 0, 320});
  EXPECT_TRUE(logged("hid: first non-zero vibration from the game: right 0.50@160 Hz 0.00@320 Hz"));
}

TEST_F(HidVib, DevicesOfTheConnectedControllerAreDescribed) {
  struct Case {
    u32 handle;
    u32 type, position;
  };
  // After the two real motors come a type the controller doesn't have, its sensor, the handheld
  // type while docked, and both motors of id 1, which has no pad.
  const Case cases[] = {{kLeft, 1, 1},  {kRight, 1, 2},  {0x5, 0, 0},     {0x20003, 0, 0},
                        {0x2004, 0, 0}, {0x103, 0, 0}, {0x10103, 0, 0}};
  for (const Case &c : cases) {
    u32 info[2] = {9, 9};
    u8 mounted = 9;
    EXPECT_EQ(hid_call(ov_sym::hid_GetVibrationDeviceInfo, {ptr(info), ptr(&c.handle)}), 0u);
    EXPECT_EQ(hid_call(ov_sym::hid_IsVibrationDeviceMounted, {ptr(&mounted), ptr(&c.handle)}), 0u);
    EXPECT_EQ(info[0], c.type) << std::hex << c.handle;
    EXPECT_EQ(info[1], c.position) << std::hex << c.handle;
    // Mounted is 1 for a real device and 0 otherwise, the same numbers as the type, so one column
    // serves both checks.
    EXPECT_EQ(mounted, c.type) << std::hex << c.handle;
    // Succeeds for handles without a device too.
    EXPECT_EQ(hid_call(ov_sym::hid_InitializeVibrationDevice, {ptr(&c.handle)}), 0u);
  }
  EXPECT_TRUE(logged("hid: the game initialized its vibration devices (handle 0x3)"));
}

// The settings take effect at the next send. 0.25 gives 16384, strength 50 halves it to 8192,
// curve 0.5 turns 0.25 into 0.5 and gives 16384 again, and 300 % of 0.5 goes past the top and is
// cut to 65535. The 20 ms steps keep clear of the 10 ms wait for a change.
TEST_F(HidVib, StrengthAndCurveFollowTheSettings) {
  send(kLeft, {0.25f, 160, 0, 320});
  cfg_set("KZV_RUMBLE_STRENGTH", "50");
  advance_ms(20);
  send(kLeft, {0.25f, 160, 0, 320});
  cfg_set("KZV_RUMBLE_CURVE", "0.5");
  advance_ms(20);
  send(kLeft, {0.25f, 160, 0, 320});
  cfg_set("KZV_RUMBLE_STRENGTH", "900");  // beyond the range: 300 %
  advance_ms(20);
  send(kLeft, {0.25f, 160, 0, 320});
  EXPECT_EQ(sends(), (std::vector<Send>{{0, 16384, 0, 250, at(0)},
                                        {0, 8192, 0, 250, at(20)},
                                        {0, 16384, 0, 250, at(40)},
                                        {0, 65535, 0, 250, at(60)}}));
}

TEST_F(HidVib, LevelsReachThePadsMotors) {
  real_rumble();
  const char *keys[] = {"KZV_RUMBLE_STRENGTH", "KZV_RUMBLE_CURVE"};
  // Drops the plain strength and curve from SetUp(), so the defaults are what is tested here.
  cfg_reset(keys, 2);
  poll(0);
  send(kLeft, {0, 160, 0.5f, 320});
  // The rumbles are read under the pad's own mutex.
  std::lock_guard<std::mutex> g(pads[0]->m);
  // The default strength 130 % and curve 0.6: 65535 * 1.3 * 0.5^0.6.
  EXPECT_EQ(pads[0]->rumbles, (std::vector<std::pair<uint16_t, uint16_t>>{{0, 56208}}));
}

}  // namespace
