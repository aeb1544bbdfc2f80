// The camera part of a DLSS frame description: projection, clip-to-previous-clip and their
// inverses from the motion-vector pass's camera rows, and the camera's position and axes.
#include <cmath>
#include <cstring>

#include "gfx/present/dlss/vk_dlss_int.h"
#include "gfx/present/mv/vk_mv.h"

namespace {

// Turns the camera rows of the motion-vector pass into the matrices and vectors of a DLSS frame.
// rows4 reads each matrix and changes its depth range, the inverses and the product are worked out
// in double, and put_t writes them as floats in transposed order. Position, axes, clip planes,
// field of view and aspect are then read from the same rows, with fallbacks for unusable values.
typedef double M4[4][4];

// Worked through with w = 10: depths -10, 0 and 10 become 0, 5 and 10.
void rows4(const float cam[32][4], int first, M4 out) {
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) out[r][c] = cam[first + r][c];
  // The console's depth runs -w..w; the average of the third and fourth rows runs 0..w.
  for (int c = 0; c < 4; c++) out[2][c] = (out[2][c] + out[3][c]) / 2;
}

// out must not be a or b, because entries are written while the inputs are still being read.
void mul4(const M4 a, const M4 b, M4 out) {
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) {
      double s = 0;
      for (int k = 0; k < 4; k++) s += a[r][k] * b[k][c];
      out[r][c] = s;
    }
}

// Entry m[0][3] lands in out[12].
void put_t(const M4 m, float out[16]) {
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) out[4 * c + r] = (float)m[r][c];
}

// A vector of nearly no length is left as it is to avoid dividing by zero; (0, 3, 4) becomes (0,
// 0.6, 0.8).
void norm3(float v[3]) {
  const double l = std::sqrt((double)v[0] * v[0] + (double)v[1] * v[1] + (double)v[2] * v[2]);
  if (l > 1e-6)
    for (int i = 0; i < 3; i++) v[i] = (float)(v[i] / l);
}

}  // namespace

// All inversions come before the first write, so on false f is unchanged.
bool dlss_describe_camera(const VkMvFrame &mv, SlShimFrame *f) {
  M4 P, V, Vp, Pi, Vi, X, Xi;
  rows4(mv.cam, 7, P);
  rows4(mv.cam, 3, V);
  rows4(mv.cam, 24, Vp);
  if (!mv_invert(P, Pi) || !mv_invert(V, Vi)) return false;
  // X takes a clip position back through the inverse of V and forward through Vp. All three
  // matrices went through rows4, so both ends use the same depth range.
  mul4(Vp, Vi, X);
  if (!mv_invert(X, Xi)) return false;
  put_t(P, f->view_to_clip);
  put_t(Pi, f->clip_to_view);
  put_t(X, f->clip_to_prev_clip);
  put_t(Xi, f->prev_clip_to_clip);
  memset(f->identity, 0, sizeof f->identity);
  for (int i = 0; i < 4; i++) f->identity[5 * i] = 1;
  f->jitter[0] = mv.jitter[0];
  f->jitter[1] = mv.jitter[1];
  for (int i = 0; i < 3; i++) {
    f->cam_pos[i] = mv.cam[11 + i][3];
    f->cam_right[i] = mv.cam[11 + i][0];
    f->cam_up[i] = mv.cam[11 + i][1];
    // The third column points backwards, hence the sign.
    f->cam_fwd[i] = -mv.cam[11 + i][2];
  }
  norm3(f->cam_right);
  norm3(f->cam_up);
  norm3(f->cam_fwd);
  f->near_plane = mv.cam[14][0] > 0 ? mv.cam[14][0] : 1;
  // Compared with the near plane just chosen: inputs 0 and 0.5 give 1 and 10000.
  f->far_plane = mv.cam[14][1] > f->near_plane ? mv.cam[14][1] : 10000;
  const float y = std::fabs(mv.cam[8][1]), x = std::fabs(mv.cam[7][0]);
  // A vertical scale of 1 gives 2 * atan(1), about 1.57 radians; with an x scale of 0.5625 the
  // aspect is about 1.78.
  f->fov = y > 1e-6f ? 2 * std::atan(1 / y) : 1;
  f->aspect = x > 1e-6f ? std::fabs(mv.cam[8][1] / mv.cam[7][0]) : (mv.h ? (float)mv.w / (float)mv.h : 1);
  return true;
}
