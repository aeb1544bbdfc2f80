// The controller protocol's byte layouts and value arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tests/input/c2/c2_fake_link.h"

TEST(C2Codec, CommandFrameHasItsHeaderThenThePayload) {
  const uint8_t p[4] = {0xA7, 0, 0, 0};
  uint8_t f[16];
  ASSERT_EQ(c2_frame(f, sizeof f, C2_CMD_FEATURE, C2_SUB_FEATURE_ENABLE, p, 4), 12u);
  const uint8_t want[12] = {0x0C, 0x91, 0x01, 0x04, 0x00, 0x04, 0x00, 0x00, 0xA7, 0, 0, 0};
  EXPECT_EQ(memcmp(f, want, 12), 0);
  EXPECT_EQ(c2_frame(f, 11, C2_CMD_FEATURE, C2_SUB_FEATURE_ENABLE, p, 4), 0u) << "too small a buffer";
}

TEST(C2Codec, StickCalibrationBlocks) {
  struct Case {
    Bytes block;
    float cx, cy, maxx, maxy, minx, miny;
    int valid;
  } cases[] = {
      {c2_stick_block(2000, 2100, 1300, 1250, 1100, 1150), 2000, 2100, 1300, 1250, 1100, 1150, 1},
      {c2_stick_block(0xABC, 0x123, 101, 4095, 4095, 4095), 0xABC, 0x123, 101, 4095, 4095, 4095, 1},
      {c2_stick_block(2048, 2048, 1200, 1200, 1200, 100), 2048, 2048, 1200, 1200, 1200, 100, 0},
  };
  for (const Case &c : cases) {
    c2_cal k = c2_cal_parse(c.block.data());
    EXPECT_EQ(k.cx, c.cx);
    EXPECT_EQ(k.cy, c.cy);
    EXPECT_EQ(k.maxx, c.maxx);
    EXPECT_EQ(k.maxy, c.maxy);
    EXPECT_EQ(k.minx, c.minx);
    EXPECT_EQ(k.miny, c.miny);
    EXPECT_EQ(k.valid, c.valid);
  }
  const uint8_t blank[11] = {0xFF, 0xFF, 0xFF, 1}, partly[11] = {0xFF, 0xFF, 0xFE};
  EXPECT_TRUE(c2_cal_blank(blank));
  EXPECT_FALSE(c2_cal_blank(partly));
  c2_cal d = c2_cal_default();
  EXPECT_EQ(d.cx, 2048);
  EXPECT_EQ(d.miny, 1200);
  EXPECT_EQ(d.valid, 0);
}

TEST(C2Codec, FactoryGyroOffsetsOnlyWhenSmallFiniteAndFromARightHalf) {
  auto block = [](float a, float b, float c, float d) {
    Bytes out(16);
    float f[4] = {a, b, c, d};
    memcpy(out.data(), f, 16);
    return out;
  };
  const float lim = 5 * 3.14159265f / 180;
  float o[3] = {};
  ASSERT_TRUE(c2_gyro_cal_usable(C2_PID_TANDREL_R, block(9, 0.01f, -0.02f, 0).data(), o));
  EXPECT_NEAR(o[0], 0.01f * 57.29578f / 0.07f, 1e-3);
  EXPECT_NEAR(o[1], -0.02f * 57.29578f / 0.07f, 1e-3);
  struct Case {
    uint16_t pid;
    Bytes b;
  } refused[] = {
      {C2_PID_TANDREL_L, block(0, 0.01f, 0, 0)},
      {C2_PID_SOLIDOR, block(0, 0.01f, 0, 0)},
      {C2_PID_TANDREL_R, block(0, lim * 1.01f, 0, 0)},
      {C2_PID_TANDREL_R, block(0, 0, 0, -lim * 1.01f)},
      {C2_PID_TANDREL_R, block(NAN, 0, 0, 0)},
      {C2_PID_TANDREL_R, block(0, 0, INFINITY, 0)},
  };
  for (const Case &c : refused) EXPECT_FALSE(c2_gyro_cal_usable(c.pid, c.b.data(), o));
}

TEST(C2Codec, ReportFieldsAndLengths) {
  const int16_t raw[6] = {1, -2, 4096, -300, 20, 32767};
  Bytes b = c2_report_bytes(0x01020304, C2_A | C2_ZL, 0x123, 0xFED, 4095, 0, raw);
  b[16] = 0xFE, b[17] = 0xFF;  // mouse x -2
  b[31] = 0x10, b[32] = 0x0E;  // 3600 mV
  c2_report r;
  ASSERT_TRUE(c2_report_parse(b.data(), b.size(), &r));
  EXPECT_EQ(r.clock_ms, 0x01020304u);
  EXPECT_EQ(r.buttons, C2_A | C2_ZL);
  EXPECT_EQ(r.lx, 0x123);
  EXPECT_EQ(r.ly, 0xFED);
  EXPECT_EQ(r.rx, 4095);
  EXPECT_EQ(r.ry, 0);
  EXPECT_EQ(r.mouse_x, -2);
  EXPECT_EQ(r.battery_mv, 3600);
  for (int i = 0; i < 6; i++) EXPECT_EQ(r.raw[i], raw[i]);
  for (size_t n : {0, 59, 81, 200}) {
    Bytes big(200, 0x55);
    EXPECT_FALSE(c2_report_parse(big.data(), n, &r)) << n;
    EXPECT_EQ(r.buttons, 0u) << "a refused report leaves nothing behind";
  }
  for (size_t n : {60, 80}) EXPECT_TRUE(c2_report_parse(Bytes(n).data(), n, &r)) << n;
}

TEST(C2Codec, AmplitudeCodesAndTheirCap) {
  float a, b;
  c2_rumble_cap(1, 1, &a, &b);
  EXPECT_FLOAT_EQ(a, 0.49f);
  EXPECT_FLOAT_EQ(b, 0.49f);
  EXPECT_EQ(c2_amp_code(a), 501);
  c2_rumble_cap(0.5f, 0.25f, &a, &b);
  EXPECT_FLOAT_EQ(a, 0.49f);
  EXPECT_FLOAT_EQ(b, 0.245f);
  struct Case {
    float a;
    uint16_t code;
  } cases[] = {{0, 0}, {-1, 0}, {1, 1023}, {2, 1023}, {0.9999f, 1023}, {1.6f / 1023, 2}, {1.4f / 1023, 1}};
  for (const Case &c : cases) EXPECT_EQ(c2_amp_code(c.a), c.code) << c.a;
}

TEST(C2Codec, VibrationPacketRepeatsTheBandValue) {
  uint8_t p[C2_VIB_LEN];
  c2_rumble_packet3(p, 0x1D, c2_haptic{0x181, 501, 0x1E1, 0x3FF});
  uint64_t e = 0x181 | 501ull << 10 | 0x1E1ull << 20 | 0x3FFull << 30;
  EXPECT_EQ(p[0], 0x00);
  EXPECT_EQ(p[1], 0x7D);
  EXPECT_EQ(p[17], 0x7D);
  for (int base : {2, 7, 12, 18, 23, 28})
    for (int i = 0; i < 5; i++) EXPECT_EQ(p[base + i], (uint8_t)(e >> 8 * i)) << base;
}

TEST(C2Codec, PlayerLightsByPadIndex) {
  const uint8_t want[] = {0x1, 0x3, 0x7, 0xF, 0x9, 0x5, 0xD, 0x6, 0x1};
  for (int i = 0; i < 9; i++) EXPECT_EQ(c2_led_pattern(i), want[i]) << i;
}

TEST(C2Codec, SampleTimesFollowTheControllerClockWithinTheArrival) {
  const uint64_t ms = 1000000, t0 = 5000 * ms;
  struct Case {
    uint32_t dms;     // controller clock advance
    uint64_t darr;    // arrival after the previous sample's time
    uint64_t dstamp;  // expected stamp after the previous one
  } cases[] = {
      {0, 0, 1000},             // together: 1 us apart
      {10, 100 * ms, 40 * ms},  // never more than 60 ms before the arrival
      {10, 5 * ms, 5 * ms},     // never after the arrival
      {16, 20 * ms, 16 * ms},   // the controller's own spacing
      {2000, 20 * ms, 20 * ms}, // a clock jump: the arrival
  };
  for (const Case &c : cases) {
    c2_clock clk{1, 700, t0};
    EXPECT_EQ(c2_clock_sample(&clk, 700 + c.dms, t0 + c.darr), t0 + c.dstamp) << c.dms << " " << c.darr;
    EXPECT_EQ(clk.ms, 700 + c.dms);
  }
  c2_clock fresh{};
  EXPECT_EQ(c2_clock_sample(&fresh, 123, t0), t0);
  EXPECT_EQ(fresh.have, 1);
}

TEST(C2Codec, StillWindowsSetTheGyroBias) {
  c2_rest r{};
  const int16_t still[6] = {0, 0, 4096, 10, -20, 30};
  for (int i = 0; i < 32; i++) c2_rest_update(&r, still);
  EXPECT_FALSE(r.have);
  c2_rest_update(&r, still);
  ASSERT_TRUE(r.have);
  EXPECT_FLOAT_EQ(r.bias[0], 10);
  EXPECT_FLOAT_EQ(r.bias[1], -20);
  const int16_t still2[6] = {0, 0, 4096, 20, -20, 30};
  for (int i = 0; i < 33; i++) c2_rest_update(&r, still2);
  EXPECT_FLOAT_EQ(r.bias[0], 15) << "the mean of the old bias and the new averages";

  // A move restarts the window; a steady turn above 60 never counts as still.
  c2_rest m{};
  const int16_t moved[6] = {0, 0, 4096, 200, 0, 0};
  for (int i = 0; i < 20; i++) c2_rest_update(&m, still);
  c2_rest_update(&m, moved);
  for (int i = 0; i < 31; i++) c2_rest_update(&m, still);
  EXPECT_FALSE(m.have);
  for (int i = 0; i < 40; i++) c2_rest_update(&m, moved);
  EXPECT_FALSE(m.have);
}

TEST(C2Codec, StickAxesWithDeadZoneAndRanges) {
  struct Case {
    float raw, v;
  } cases[] = {{2048, 0}, {2088, 0}, {2008, 0}, {2648, 0.5f}, {1448, -0.5f}, {4095, 1}, {0, -1}};
  for (const Case &c : cases) EXPECT_FLOAT_EQ(c2_cal_axis(c.raw, 2048, 1200, 1200), c.v) << c.raw;
  EXPECT_EQ(c2_cal_axis(3000, 2048, 0, 1200), 0) << "no range above";
  int x, y;
  c2_cal cal = c2_cal_parse(c2_stick_block(1000, 1000, 500, 500, 500, 500).data());
  c2_cal_apply(cal, 1250, 750, &x, &y);
  EXPECT_EQ(x, 16384);
  EXPECT_EQ(y, -16384);
  cal.valid = 0;  // an invalid calibration falls back to the default
  c2_cal_apply(cal, 2048 + 1200, 2048, &x, &y);
  EXPECT_EQ(x, 32767);
  EXPECT_EQ(y, 0);
}

TEST(C2Codec, MotionMapsAndBias) {
  const int16_t raw[6] = {1, 2, 3, 40, 50, 60};
  const float bias[3] = {4, 5, 6};
  struct Case {
    const int8_t *map;
    float out[6];
  } cases[] = {
      {c2_map_pair, {-1, -2, -3, 36, 45, 54}},
      {c2_map_left_alone, {-2, 1, -3, 45, -36, 54}},
      {c2_map_solidor, {2, -1, -3, -45, 36, 54}},
  };
  for (const Case &c : cases) {
    float o[6];
    c2_motion(c.map, raw, bias, o);
    for (int i = 0; i < 6; i++) EXPECT_FLOAT_EQ(o[i], c.out[i]) << i;
  }
  const int8_t odd[6] = {0, 7, -7, 4, 1, 1};
  float o[6];
  c2_motion(odd, raw, nullptr, o);
  const float want[6] = {0, 0, 0, 40, 1, 1};
  for (int i = 0; i < 6; i++) EXPECT_FLOAT_EQ(o[i], want[i]) << i;
}

TEST(C2Codec, PadInputOfEachGrouping) {
  c2_pad_state st{};
  c2_pad_out o;
  // A left half alone: its stick is the left stick, its rail buttons the shoulders.
  st.left = c2_dev{1, C2_PID_TANDREL_L, {}, {c2_cal_default(), c2_cal_default()}};
  st.left.r.buttons = C2_SL_L | C2_SR_L | C2_UP | C2_HOME;
  st.left.r.lx = 2048 + 1200;
  st.left.r.ly = 2048;
  c2_pad_input(st, &o);
  EXPECT_EQ(o.buttons, DM_BTN_L | DM_BTN_R | DM_BTN_UP);
  EXPECT_EQ(o.home, 1);
  EXPECT_EQ(o.lx, 32767);
  EXPECT_EQ(o.rx, 0);
  const int8_t *map;
  EXPECT_EQ(c2_pad_motion_dev(st, &map), &st.left);
  EXPECT_EQ(map, c2_map_left_alone);

  // Joined: both halves' bits, each half's own stick, motion from the right half.
  st.right = c2_dev{1, C2_PID_TANDREL_R, {}, {c2_cal_default(), c2_cal_default()}};
  st.right.r.buttons = C2_A | C2_ZR;
  st.right.r.rx = 2048;
  st.right.r.ry = 2048 - 1200;
  st.left.r.buttons = C2_L;
  c2_pad_input(st, &o);
  EXPECT_EQ(o.buttons, DM_BTN_A | DM_BTN_ZR | DM_BTN_L);
  EXPECT_EQ(o.lx, 32767);
  EXPECT_EQ(o.ry, -32767);
  EXPECT_EQ(c2_pad_motion_dev(st, &map), &st.right);
  EXPECT_EQ(map, c2_map_pair);

  // A right half alone reports its stick in the right field but drives the left stick.
  st.left = c2_dev{};
  st.right.r.buttons = C2_SR_R;
  c2_pad_input(st, &o);
  EXPECT_EQ(o.buttons, DM_BTN_R);
  EXPECT_EQ(o.ly, -32767);
  EXPECT_EQ(o.ry, 0);

  // A Solidor: both sticks with their own calibration slots.
  c2_pad_state so{};
  so.solidor = c2_dev{1, C2_PID_SOLIDOR, {}, {c2_cal_default(), c2_cal_parse(c2_stick_block(1000, 1000, 500, 500, 500, 500).data())}};
  so.solidor.r.lx = so.solidor.r.ly = 2048;
  so.solidor.r.rx = 1500;
  so.solidor.r.ry = 1000;
  so.solidor.r.buttons = C2_SL_R | C2_PLUS;
  c2_pad_input(so, &o);
  EXPECT_EQ(o.buttons, DM_BTN_PLUS) << "rail buttons are not shoulders on a Solidor";
  EXPECT_EQ(o.rx, 32767);
  EXPECT_EQ(o.lx, 0);
}
