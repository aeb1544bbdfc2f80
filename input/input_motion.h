// Motion: the six-axis state of each player's controller, fused on the host from the gamepads'
// gyroscopes and accelerometers.
#pragma once

#include <cstdint>

#include "input/input_bind.h"

// One six-axis sample as the game reads it (copied into guest memory as it is).
struct MotionState {
  int64_t delta_ns;
  int64_t sampling;
  float acc[3];
  float gyro[3];
  float angle[3];
  float dir[9];
  uint32_t attributes;
  uint32_t reserved;
};
static_assert(sizeof(MotionState) == 96, "MotionState is the game's 96-byte record");

enum : int { MOTION_RING = 64 };

struct MotionFusion;

void input_motion_start(void) EXCLUDES(input_lock);
int input_motion_enabled(void);
void input_motion_axes(const float *a, const float *g, double *acc, double *gyro);
MotionFusion *motion_player(int player);
MotionFusion *motion_new(void);
void motion_feed(MotionFusion *m, const double *acc, const double *gyro, uint64_t now);
int motion_read(MotionFusion *m, MotionState *out, int max, uint64_t now);
void motion_restart(MotionFusion *m);

// The pad scan: a slot's pad left, so its sensors are set up again for the next one.
void motion_slot_clear(int slot) REQUIRES(input_lock);
