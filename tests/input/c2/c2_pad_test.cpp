// Virtual pads: grouping of sessions, the SDL gamepad they drive, vibration and lights.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "tests/input/c2/c2_fake_link.h"

namespace {

class C2PadTest : public C2World {
 protected:
  C2Session *connect(C2Link &l, uint16_t pid) {
    l.answer_all(pid);
    C2Session *s;
    testing::internal::CaptureStderr();
    int ok = c2_fake_connect(l, pid, C2_ADV_WAKE, &s);
    last_log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ok, 1) << last_log;
    sessions.push_back(s);
    return s;
  }
  void close(C2Session *s) {
    std::erase(sessions, s);
    testing::internal::CaptureStderr();
    corvel2_close(s);
    last_log = testing::internal::GetCapturedStderr();
  }
  void report(C2Session *s, uint32_t buttons, int lx, int ly, int rx, int ry, const int16_t raw[6] = nullptr) {
    Bytes b = c2_report_bytes(clock_ms += 15, buttons, lx, ly, rx, ry, raw);
    c2_fake_now += 15000000;
    corvel2_report(s, b.data(), b.size(), c2_fake_now);
    SDL_UpdateJoysticks();
  }
  static int axis(C2Pad *p, SDL_GamepadAxis a) { return SDL_GetJoystickAxis((SDL_Joystick *)p->js, a); }
  static bool button(C2Pad *p, SDL_GamepadButton b) { return SDL_GetJoystickButton((SDL_Joystick *)p->js, b); }
  static uint8_t led_of(const C2Link &l) { return l.payloads(C2_CMD_LEDS, C2_SUB_LEDS_SET).back()[0]; }

  std::string last_log;
  uint32_t clock_ms = 0;
};

}  // namespace

TEST_F(C2PadTest, RightThenLeftTandrelJoinOnePad) {
  C2Link lr, ll;
  C2Session *r = connect(lr, C2_PID_TANDREL_R);
  C2Session *l = connect(ll, C2_PID_TANDREL_L);
  EXPECT_NE(last_log.find("Tandrel 2 (L) XKW10012345678 connected over Bluetooth, with the Tandrel already there"),
            std::string::npos) << last_log;
  ASSERT_EQ(r->pad, l->pad);
  C2Pad *p = r->pad;
  EXPECT_EQ(p->next, nullptr) << "one pad";
  int n = 0;
  SDL_free(SDL_GetJoysticks(&n));
  EXPECT_EQ(n, 1);
  EXPECT_STREQ(SDL_GetJoystickName((SDL_Joystick *)p->js), "Tandrel 2 (Bluetooth)");
  EXPECT_EQ(SDL_GetJoystickVendor((SDL_Joystick *)p->js), C2_VID);

  // Stick calibration of both halves: centre 2000/2100, ranges 1000.
  report(l, C2_LEFT | C2_ZL, 3000, 2100, 2048, 2048);
  report(r, C2_A, 2048, 2048, 2000, 1100);
  EXPECT_EQ(axis(p, SDL_GAMEPAD_AXIS_LEFTX), 32767) << "the left stick from the left half";
  EXPECT_EQ(axis(p, SDL_GAMEPAD_AXIS_LEFTY), 0);
  EXPECT_EQ(axis(p, SDL_GAMEPAD_AXIS_RIGHTX), 0);
  EXPECT_EQ(axis(p, SDL_GAMEPAD_AXIS_RIGHTY), 32767) << "y is turned to SDL's downward axis";
  EXPECT_EQ(axis(p, SDL_GAMEPAD_AXIS_LEFT_TRIGGER), 32767);
  EXPECT_EQ(axis(p, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER), 0);
  EXPECT_TRUE(button(p, SDL_GAMEPAD_BUTTON_EAST));
  EXPECT_TRUE(button(p, SDL_GAMEPAD_BUTTON_DPAD_LEFT));
  EXPECT_FALSE(button(p, SDL_GAMEPAD_BUTTON_SOUTH));

  // The left half leaving keeps the pad, its index and its lights for the right half.
  close(l);
  EXPECT_EQ(r->pad, p);
  EXPECT_EQ(p->left, nullptr);
  EXPECT_NE(last_log.find("input: Tandrel 2 (L) disconnected"), std::string::npos) << last_log;
  C2Link ll2;
  C2Session *l2 = connect(ll2, C2_PID_TANDREL_L);
  EXPECT_EQ(l2->pad, p);
  EXPECT_EQ(led_of(ll2), 0x1);
}

TEST_F(C2PadTest, MotionComesFromTheRightHalfWithThePairMap) {
  C2Link lr, ll;
  C2Session *r = connect(lr, C2_PID_TANDREL_R);
  C2Session *l = connect(ll, C2_PID_TANDREL_L);
  SDL_Gamepad *gp = SDL_OpenGamepad(r->pad->id);
  ASSERT_NE(gp, nullptr) << SDL_GetError();
  ASSERT_TRUE(SDL_SetGamepadSensorEnabled(gp, SDL_SENSOR_ACCEL, true));
  ASSERT_TRUE(SDL_SetGamepadSensorEnabled(gp, SDL_SENSOR_GYRO, true));
  const int16_t rraw[6] = {4096, 0, 0, 100, 200, 300}, lraw[6] = {0, 4096, 0, 7, 7, 7};
  report(r, 0, 0, 0, 2048, 2048, rraw);
  report(l, 0, 2048, 2048, 0, 0, lraw);  // the left half's motion is not used
  float acc[3], gyro[3];
  ASSERT_TRUE(SDL_GetGamepadSensorData(gp, SDL_SENSOR_ACCEL, acc, 3));
  ASSERT_TRUE(SDL_GetGamepadSensorData(gp, SDL_SENSOR_GYRO, gyro, 3));
  // Pair map: C = (-4096, 0, 0, 100, 200, 300); SDL gets (-C0, -C2, C1) g and (C3, C5, -C4).
  EXPECT_NEAR(acc[0], 9.80665f, 1e-4);
  EXPECT_NEAR(acc[1], 0, 1e-6);
  EXPECT_NEAR(acc[2], 0, 1e-6);
  EXPECT_NEAR(gyro[0], 100 * 0.0010594148f, 1e-6);
  EXPECT_NEAR(gyro[1], 300 * 0.0010594148f, 1e-6);
  EXPECT_NEAR(gyro[2], -200 * 0.0010594148f, 1e-6);

  // Many samples between two SDL updates: the latest wins, nothing overruns.
  for (int16_t i = 1; i <= 20; i++) {
    const int16_t raw[6] = {0, 0, (int16_t)(-100 * i), 0, 0, 0};
    Bytes b = c2_report_bytes(clock_ms += 15, 0, 0, 0, 2048, 2048, raw);
    corvel2_report(r, b.data(), b.size(), c2_fake_now += 15000000);
  }
  SDL_UpdateJoysticks();
  SDL_UpdateJoysticks();
  ASSERT_TRUE(SDL_GetGamepadSensorData(gp, SDL_SENSOR_ACCEL, acc, 3));
  EXPECT_NEAR(acc[1], -2000 * 9.80665f / 4096, 1e-3) << "-C2, with C2 = -raw2 of the last sample";
  SDL_CloseGamepad(gp);
}

TEST_F(C2PadTest, LeftTandrelAlone) {
  C2Link ll;
  C2Session *l = connect(ll, C2_PID_TANDREL_L);
  C2Pad *p = l->pad;
  report(l, C2_SL_L | C2_SR_L | C2_HOME, 2000, 3100, 0, 0);
  EXPECT_TRUE(button(p, SDL_GAMEPAD_BUTTON_LEFT_SHOULDER));
  EXPECT_TRUE(button(p, SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER));
  EXPECT_TRUE(button(p, SDL_GAMEPAD_BUTTON_GUIDE));
  EXPECT_EQ(axis(p, SDL_GAMEPAD_AXIS_LEFTY), -32767);
  EXPECT_EQ(axis(p, SDL_GAMEPAD_AXIS_RIGHTY), 0);
  report(l, 0, 2000, 2100, 0, 0);
  EXPECT_FALSE(button(p, SDL_GAMEPAD_BUTTON_LEFT_SHOULDER));
  EXPECT_EQ(axis(p, SDL_GAMEPAD_AXIS_LEFTY), 0);
}

TEST_F(C2PadTest, PadsTakeTheLowestFreeIndexAndItsLights) {
  std::vector<C2Link> links(9);
  std::vector<C2Session *> s;
  for (C2Link &l : links) s.push_back(connect(l, C2_PID_SOLIDOR));
  EXPECT_EQ(led_of(links[3]), 0xF);
  EXPECT_EQ(led_of(links[8]), 0x1);
  EXPECT_EQ(s[8]->pad->index, 8);
  close(s[2]);
  C2Link again;
  C2Session *n = connect(again, C2_PID_TANDREL_R);
  EXPECT_EQ(n->pad->index, 2);
  EXPECT_EQ(led_of(again), 0x7);
  EXPECT_NE(n->pad, s[1]->pad) << "a right half never joins a Solidor's pad";
}

TEST_F(C2PadTest, RumbleBecomesVibrationPacketsThenThreeSilentOnes) {
  C2Link lr, ll;
  C2Session *r = connect(lr, C2_PID_TANDREL_R);
  connect(ll, C2_PID_TANDREL_L);
  corvel2_tick();
  EXPECT_TRUE(lr.vib.empty()) << "nothing to send before any rumble";
  ASSERT_TRUE(SDL_RumbleJoystick((SDL_Joystick *)r->pad->js, 65535, 65535, 1000));
  corvel2_tick();
  ASSERT_EQ(lr.vib.size(), 1u);
  ASSERT_EQ(ll.vib.size(), 1u) << "both halves rumble";
  uint8_t want[C2_VIB_LEN];
  c2_rumble_packet3(want, 0, c2_haptic{0x181, 501, 0x1E1, 501});
  EXPECT_EQ(lr.vib[0], Bytes(want, want + C2_VIB_LEN));
  ASSERT_TRUE(SDL_RumbleJoystick((SDL_Joystick *)r->pad->js, 0, 0, 0));
  for (int i = 0; i < 5; i++) corvel2_tick();
  ASSERT_EQ(lr.vib.size(), 4u) << "three silent packets, then none";
  c2_rumble_packet3(want, 3, c2_haptic{0x181, 0, 0x1E1, 0});
  EXPECT_EQ(lr.vib[3], Bytes(want, want + C2_VIB_LEN));
}

TEST_F(C2PadTest, LightsAreRepeatedEverySecond) {
  C2Link l;
  connect(l, C2_PID_SOLIDOR);
  corvel2_tick();
  EXPECT_EQ(l.payloads(C2_CMD_LEDS, C2_SUB_LEDS_SET).size(), 1u);
  c2_fake_now += 1000000000;
  corvel2_tick();
  EXPECT_EQ(l.payloads(C2_CMD_LEDS, C2_SUB_LEDS_SET).size(), 2u);
}

TEST_F(C2PadTest, ReportRateIsLoggedOnceAfterFiveSeconds) {
  C2Link l;
  C2Session *s = connect(l, C2_PID_TANDREL_R);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 500; i++) report(s, 0, 0, 0, 2048, 2048);
  std::string log = testing::internal::GetCapturedStderr();
  size_t at = log.find("input: Tandrel 2 (R): 66.");
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_NE(log.find("reports a second over its first 5 s, 15.0 ms apart on its own clock", at), std::string::npos) << log;
  EXPECT_EQ(log.find("reports a second", at + 30), std::string::npos) << "once per session";
  EXPECT_EQ(l.links_logged, 1);
}

TEST_F(C2PadTest, ReportsAndRumbleWhileAnotherThreadDrivesSdl) {
  // Reports and ticks arrive on the transport's thread while the game's thread updates SDL and
  // asks for rumble: the samples and the rumble word are the only state they share.
  C2Link l;
  C2Session *s = connect(l, C2_PID_SOLIDOR);
  SDL_Gamepad *gp = SDL_OpenGamepad(s->pad->id);
  ASSERT_NE(gp, nullptr) << SDL_GetError();
  ASSERT_TRUE(SDL_SetGamepadSensorEnabled(gp, SDL_SENSOR_GYRO, true));
  SDL_Joystick *js = (SDL_Joystick *)s->pad->js;
  std::thread game([js] {
    for (int i = 0; i < 300; i++) {
      SDL_UpdateJoysticks();
      SDL_RumbleJoystick(js, (Uint16)(i * 200), 0, 100);
    }
  });
  for (int16_t i = 1; i <= 300; i++) {
    const int16_t raw[6] = {0, 0, 4096, i, 0, 0};
    Bytes b = c2_report_bytes(clock_ms += 15, 0, 2048, 2048, 2048, 2048, raw);
    corvel2_report(s, b.data(), b.size(), c2_fake_now += 15000000);
    corvel2_tick();
  }
  game.join();
  SDL_UpdateJoysticks();
  SDL_UpdateJoysticks();
  float gyro[3];
  ASSERT_TRUE(SDL_GetGamepadSensorData(gp, SDL_SENSOR_GYRO, gyro, 3));
  // Solidor map: C4 = raw3 - bias, and SDL's gyro z is -C4. The slow early values make still
  // windows, so the bias is the session's.
  ASSERT_TRUE(s->rest.have);
  float bias = s->rest.bias[0];
  EXPECT_NEAR(gyro[2], -(300 - bias) * 0.0010594148f, 1e-4);
  corvel2_tick();  // the game thread's last request, whenever it came
  ASSERT_FALSE(l.vib.empty());
  uint8_t want[C2_VIB_LEN];
  float lf, hf;
  c2_rumble_cap(299 * 200 / 65535.0f, 0, &lf, &hf);
  c2_rumble_packet3(want, l.vib.back()[1] & 0x0F, c2_haptic{0x181, c2_amp_code(lf), 0x1E1, 0});
  EXPECT_EQ(l.vib.back(), Bytes(want, want + C2_VIB_LEN));
  SDL_CloseGamepad(gp);
}
