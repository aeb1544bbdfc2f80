// Stick shaping and the direction bits of the sticks.
#include <cmath>

#include "input/input_players_int.h"

namespace {

constexpr float kFull = (float)STICK_MAX;

}  // namespace

void players_stick(int x, int y, int32_t *out) {
  if (x < -STICK_MAX) x = -STICK_MAX;
  if (y < -STICK_MAX) y = -STICK_MAX;
  float fx = (float)x / kFull, fy = (float)y / kFull;
  float m = sqrtf(fx * fx + fy * fy);
  float d = players_deadzone();
  // Also a centred stick with no dead zone: nothing to scale.
  if (d >= m) {
    out[0] = out[1] = 0;
    return;
  }
  float s = (fminf(m, 1.0f) - d) / (1.0f - d) / m;
  out[0] = (int32_t)lrintf(fx * s * kFull);
  out[1] = -(int32_t)lrintf(fy * s * kFull);
}

uint64_t stick_bits(const int32_t *sticks) {
  uint64_t b = 0;
  for (int k = 0; k < 2; k++) {
    int32_t x = sticks[2 * k], y = sticks[2 * k + 1];
    int base = k ? ACT_RSTICK_LEFT : ACT_LSTICK_LEFT;
    if (x < -STICK_DIR) b |= 1ull << base;
    if (y > STICK_DIR) b |= 1ull << (base + 1);
    if (x > STICK_DIR) b |= 1ull << (base + 2);
    if (y < -STICK_DIR) b |= 1ull << (base + 3);
  }
  return b;
}
