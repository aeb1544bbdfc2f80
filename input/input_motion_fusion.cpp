// The fusion: orientation from the gyroscope, pulled towards gravity while the controller is
// near rest, and the newest samples in a ring.
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#include "core/base/host.h"
#include "input/input_motion_int.h"
#include "input/input_players.h"

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;
constexpr uint64_t kStaleNs = 200000000;  // reads return nothing this long after the last sample

double dot(const double *a, const double *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double len(const double *a) { return std::hypot(a[0], a[1], a[2]); }

void cross(const double *a, const double *b, double *out) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

void scale(double *a, double s) {
  for (int i = 0; i < 3; i++) a[i] *= s;
}

// r1 = r2 x r0 after r0 has been made perpendicular to r2 and both have unit length.
void orthonormalize(double R[3][3]) {
  scale(R[2], 1.0 / len(R[2]));
  double d = dot(R[0], R[2]);
  for (int i = 0; i < 3; i++) R[0][i] -= d * R[2][i];
  scale(R[0], 1.0 / len(R[0]));
  cross(R[2], R[0], R[1]);
}

void align_to(MotionFusion *m, const double *acc) REQUIRES(m->lock) {
  double n = len(acc), u[3] = {0, 0, 1};
  if (n > 0.5)
    for (int i = 0; i < 3; i++) u[i] = -acc[i] / n;
  double *r0 = m->R[0], *r2 = m->R[2];
  memcpy(r2, u, sizeof u);
  scale(r2, 1.0 / len(r2));
  // A reference axis far from "up", so that r0 never degenerates.
  r0[0] = std::fabs(r2[0]) > 0.9 ? 0 : 1;
  r0[1] = 1 - r0[0];
  r0[2] = 0;
  orthonormalize(m->R);
  m->angle[0] = m->angle[1] = m->angle[2] = 0;
  m->restart = 0;
}

// R becomes R * Q, Q the rotation by |w| dt about w (Rodrigues), rows multiplied from the left.
void integrate(MotionFusion *m, const double *acc, const double *gyro, double dt)
    REQUIRES(m->lock) {
  double w[3] = {gyro[0], gyro[1], gyro[2]};
  double n = len(acc);
  if (std::fabs(n - 1) < 0.15) {  // near rest: nudge r2 towards the measured "up"
    double a[3] = {acc[0] / n, acc[1] / n, acc[2] / n}, c[3];
    cross(m->R[2], a, c);
    for (int i = 0; i < 3; i++) w[i] += 0.5 * c[i];
  }
  double wl = len(w), theta = wl * dt;
  if (theta < 1e-12) return;
  double k[3] = {w[0] / wl, w[1] / wl, w[2] / wl};
  double K[3][3] = {{0, -k[2], k[1]}, {k[2], 0, -k[0]}, {-k[1], k[0], 0}};
  double s = std::sin(theta), c = 1 - std::cos(theta), Q[3][3];
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) {
      double k2 = 0;
      for (int t = 0; t < 3; t++) k2 += K[i][t] * K[t][j];
      Q[i][j] = (i == j) + s * K[i][j] + c * k2;
    }
  double out[3][3];
  for (int r = 0; r < 3; r++)
    for (int j = 0; j < 3; j++)
      out[r][j] = m->R[r][0] * Q[0][j] + m->R[r][1] * Q[1][j] + m->R[r][2] * Q[2][j];
  memcpy(m->R, out, sizeof out);
  orthonormalize(m->R);
}

bool finite3(const double *v) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

std::atomic<uint64_t> dropped{0};

MotionFusion *players[INPUT_MAX_PLAYERS];
PlatOnce players_once;

void make_players(void *) {
  for (MotionFusion *&p : players) p = motion_new();
}

void reset(MotionFusion *m) REQUIRES(m->lock) {
  memset(m->ring, 0, sizeof m->ring);
  m->produced = m->last_ns = 0;
  memset(m->R, 0, sizeof m->R);
  memset(m->angle, 0, sizeof m->angle);
  m->restart = 1;
}

}  // namespace

MotionFusion *motion_new(void) {
  MotionFusion *m = new (std::nothrow) MotionFusion();
  if (!m) rt_fatal("motion: out of memory");
  plat_mutex_lock(&m->lock);
  m->restart = 1;
  plat_mutex_unlock(&m->lock);
  return m;
}

MotionFusion *motion_player(int player) {
  if (player < 0 || player >= INPUT_MAX_PLAYERS) rt_fatal("motion: player %d out of range", player);
  plat_once(&players_once, make_players, nullptr);
  return players[player];
}

void motion_restart(MotionFusion *m) {
  plat_mutex_lock(&m->lock);
  m->restart = 1;
  plat_mutex_unlock(&m->lock);
}

void motion_test_clear(MotionFusion *m) {
  plat_mutex_lock(&m->lock);
  reset(m);
  plat_mutex_unlock(&m->lock);
}

void motion_test_free(MotionFusion *m) { delete m; }

void motion_feed(MotionFusion *m, const double *acc, const double *gyro, uint64_t now) {
  // A NaN or infinity would enter R and the angles and stay there for good: such a sample is
  // dropped whole, before it touches any state, whoever feeds it.
  if (!finite3(acc) || !finite3(gyro)) {
    uint64_t n = dropped.fetch_add(1) + 1;
    if (n <= 4 || (n & (n - 1)) == 0)
      motion_log("motion: sample with a non-finite value dropped (%llu so far)",
                 (unsigned long long)n);
    return;
  }
  plat_mutex_lock(&m->lock);
  double dt = m->last_ns && now > m->last_ns ? (double)(now - m->last_ns) / 1e9 : 0.004;
  if (dt > 0.05) dt = 0.004;
  m->last_ns = now;
  if (m->restart)
    align_to(m, acc);
  else
    integrate(m, acc, gyro, dt);

  MotionState &s = m->ring[m->produced % MOTION_RING];
  s.delta_ns = (int64_t)(dt * 1e9);
  s.sampling = (int64_t)(m->produced + 1);
  for (int i = 0; i < 3; i++) {
    double rate = gyro[i] / kTwoPi;
    m->angle[i] += rate * dt;
    s.acc[i] = (float)acc[i];
    s.gyro[i] = (float)rate;
    s.angle[i] = (float)m->angle[i];
  }
  for (int c = 0; c < 3; c++)
    for (int r = 0; r < 3; r++) s.dir[c * 3 + r] = (float)m->R[r][c];
  s.attributes = 1;
  s.reserved = 0;
  m->produced++;
  plat_mutex_unlock(&m->lock);
}

int motion_read(MotionFusion *m, MotionState *out, int max, uint64_t now) {
  if (max < 1) return 0;
  plat_mutex_lock_shared(&m->lock);
  int n = 0;
  bool stale = now >= m->last_ns && now - m->last_ns >= kStaleNs;
  if (m->produced && !stale) {
    uint64_t have = m->produced < MOTION_RING ? m->produced : MOTION_RING;
    n = (uint64_t)max < have ? max : (int)have;
    for (int i = 0; i < n; i++) out[i] = m->ring[(m->produced - 1 - i) % MOTION_RING];
  }
  plat_mutex_unlock_shared(&m->lock);
  return n;
}
