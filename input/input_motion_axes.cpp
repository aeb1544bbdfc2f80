// SDL's sensor frame to the console's six-axis frame.
#include "input/input_motion.h"

void input_motion_axes(const float *a, const float *g, double *acc, double *gyro) {
  const double to_g = 1.0 / 9.80665;  // m/s^2 per g
  acc[0] = -(double)a[0] * to_g;
  acc[1] = (double)a[2] * to_g;
  acc[2] = -(double)a[1] * to_g;
  gyro[0] = g[0];
  gyro[1] = -(double)g[2];
  gyro[2] = g[1];
}
