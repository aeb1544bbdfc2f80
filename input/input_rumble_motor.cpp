// Motor levels from the game's vibration amplitudes.
#include <cmath>

#include "input/input_players.h"

uint16_t rumble_motor(float a, float curve, float strength) {
  // NaN fails both comparisons, so it is silent too.
  if (!(a > 0.0f) || !(strength > 0.0f)) return 0;
  float v = 65535.0f * strength * powf(fminf(a, 1.0f), curve) + 0.5f;
  if (!(v < 65535.0f)) return 65535;
  return (uint16_t)v;
}
