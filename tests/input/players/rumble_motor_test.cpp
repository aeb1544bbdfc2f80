/*
 * Checks rumble_motor against a table of amplitudes, curves and strengths, including negative,
 * oversized and NAN input.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "input/input_players.h"

namespace {

struct MotorCase {
  float a, curve, strength;
  uint16_t want;
};

TEST(RumbleMotor, LevelsFromAmplitudeCurveAndStrength) {
  // The wanted levels fit a^curve * strength * 65535, rounded and clamped: 0.25 squared gives
  // 4095.94, so 4096.
  const MotorCase cases[] = {
      {0.5f, 1.0f, 1.0f, 32768},  {2.0f, 0.6f, 1.3f, 65535}, {0.5f, 0.6f, 0.0f, 0},
      {0.0f, 0.6f, 1.3f, 0},      {-1.0f, 1.0f, 1.0f, 0},    {1.0f, 1.0f, -2.0f, 0},
      {NAN, 1.0f, 1.0f, 0},       {1.0f, 1.0f, NAN, 0},      {0.25f, 2.0f, 1.0f, 4096},
  };
  for (const MotorCase &c : cases)
    EXPECT_EQ(rumble_motor(c.a, c.curve, c.strength), c.want)
        << c.a << " " << c.curve << " " << c.strength;
}

}  // namespace
