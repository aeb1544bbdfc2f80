// Stick shaping on a pad: a radial dead zone rescaled to full travel, y upward, and the direction
// bits of the shaped sticks.
#include <cmath>
#include <cstdlib>

#include "core/base/cfg.h"
#include "tests/input/players/players_world.h"

namespace {

using Sticks = PlayersWorld;

struct StickCase {
  const char *what;
  const char *deadzone;  // KZV_STICK_DEADZONE, null for the default
  int16_t x, y;          // SDL's axes, y downward
  int32_t want_x, want_y;
  int tolerance;         // for values that pass through single-precision rounding
};

TEST_F(Sticks, ShapingCases) {
  const StickCase cases[] = {
      {"at rest inside the dead zone", nullptr, 1500, -1500, 0, 0, 0},
      {"centred with no dead zone", "0", 0, 0, 0, 0, 0},
      {"full diagonal is one full stick long", nullptr, 32767, 32767, 23170, -23170, 0},
      {"-32768 reads as -32767", nullptr, -32768, 0, -32767, 0, 0},
      {"full up is positive", nullptr, 0, -32768, 0, 32767, 0},
      {"half way past the default dead zone", nullptr, 16384, 0, 14959, 0, 1},
      {"a dead zone of 60 acts as 40", "60", 16384, 0, 5462, 0, 1},
      {"a dead zone of -5 acts as 0", "-5", 16384, 0, 16384, 0, 0},
      {"inside a dead zone of 40", "40", 0, 13000, 0, 0, 0},
  };
  VPad *p = plug();
  for (const StickCase &c : cases) {
    SCOPED_TRACE(c.what);
    cfg_set("KZV_STICK_DEADZONE", c.deadzone ? c.deadzone : "");
    for (int right = 0; right < 2; right++) {
      p->rest();
      p->axis(right ? SDL_GAMEPAD_AXIS_RIGHTX : SDL_GAMEPAD_AXIS_LEFTX, c.x);
      p->axis(right ? SDL_GAMEPAD_AXIS_RIGHTY : SDL_GAMEPAD_AXIS_LEFTY, c.y);
      Read r = poll(0);
      int32_t x = right ? r.rx : r.lx, y = right ? r.ry : r.ly;
      EXPECT_NEAR(x, c.want_x, c.tolerance) << "right " << right;
      EXPECT_NEAR(y, c.want_y, c.tolerance) << "right " << right;
      EXPECT_EQ(right ? r.lx | r.ly : r.rx | r.ry, 0);
      EXPECT_LE(std::hypot((double)x, (double)y), 32767.5);
    }
  }
}

struct DirCase {
  int16_t x, y;  // SDL's axes, with no dead zone
  uint64_t bits;  // of the left stick; the right stick's are 4 higher
};

// Strictly beyond 16384 after shaping; y upward.
TEST_F(Sticks, DirectionBitsComeFromTheShapedSticks) {
  cfg_set("KZV_STICK_DEADZONE", "0");
  const DirCase cases[] = {
      {-16385, 0, 1ull << ACT_LSTICK_LEFT},  {-16384, 0, 0},
      {16385, 0, 1ull << ACT_LSTICK_RIGHT},  {16384, 0, 0},
      {0, -16385, 1ull << ACT_LSTICK_UP},    {0, 16385, 1ull << ACT_LSTICK_DOWN},
      {-32768, -32768, 1ull << ACT_LSTICK_LEFT | 1ull << ACT_LSTICK_UP},
  };
  VPad *p = plug();
  for (const DirCase &c : cases) {
    for (int right = 0; right < 2; right++) {
      p->rest();
      p->axis(right ? SDL_GAMEPAD_AXIS_RIGHTX : SDL_GAMEPAD_AXIS_LEFTX, c.x);
      p->axis(right ? SDL_GAMEPAD_AXIS_RIGHTY : SDL_GAMEPAD_AXIS_LEFTY, c.y);
      EXPECT_EQ(poll(0).b, right ? c.bits << 4 : c.bits) << c.x << "," << c.y << " right " << right;
    }
  }
}

// Players 1..7 shape their sticks the same way and set their own direction bits.
TEST_F(Sticks, OtherPlayersSticks) {
  plug();
  VPad *p = plug();
  p->axis(SDL_GAMEPAD_AXIS_LEFTY, -32768);
  p->axis(SDL_GAMEPAD_AXIS_RIGHTX, 32767);
  p->axis(SDL_GAMEPAD_AXIS_RIGHTY, 32767);
  Read r = poll(1);
  EXPECT_EQ(r.lx, 0);
  EXPECT_EQ(r.ly, 32767);
  EXPECT_EQ(r.rx, 23170);
  EXPECT_EQ(r.ry, -23170);
  EXPECT_EQ(r.b, 1ull << ACT_LSTICK_UP | 1ull << ACT_RSTICK_RIGHT | 1ull << ACT_RSTICK_DOWN);
  Read none = poll(2);
  EXPECT_EQ(none.b | none.lx | none.ly | none.rx | none.ry, 0u);
}

}  // namespace
