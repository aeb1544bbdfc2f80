// The 2D interface hooks: the interface keeps its 16:9 proportions in the middle of a wider
// picture, full-screen elements stretch to the whole width, and during a split screen elements
// near the edges move outwards with the picture.
#include <cmath>
#include <cstring>

#include "core/base/host.h"
#include "core/boot/gamelib.h"
#include "core/diag/seqwatch.h"
#include "core/patch/frame_step.h"
#include "core/patch/patch_int.h"
#include "platform/plat_vm.h"
#include "sdk/ov/ov_movie.h"

namespace {

constexpr u64 kMainBase = 0x7000000000ull;
// How long after the last split-screen camera view the interface still counts as split.
constexpr u64 kSplitTicks = 29;

// Squeezes a 16:9 transform's horizontal scale and offset into the middle of the picture.
void squeeze(float *m) {
  const float s = aspect_factor();
  m[0] /= s;
  m[3] /= s;
}

struct FullScreen {
  int full = -1;  // -1: the element could not be judged
  float tx = 0;
  int moved = 0;
};

// Whether the element that owns the projection fills the screen; stretches it when it does, or
// moves it towards its side while the screen is split. The element's size pair and transform
// come from the caller's registers, which the game code fills for these two call sites only, so
// they are checked before they are read.
FullScreen ui_full_screen(Cpu *c, float *dst) {
  FullScreen r;
  const RtVersion *v = rt_version();
  u64 size_at = c->x[22], tr_at = c->x[23];
  if (v->ui_text_lr && c->x[30] == rt_main_addr(v->ui_text_lr)) {
    size_at = c->x[21] + 0x50;
    tr_at = c->x[21] + 0x70;
  }
  if (tr_at != size_at + 32 || (tr_at & 3) || tr_at < 0x70) return r;
  if (tr_at < 160 || !plat_mem_readable(tr_at - 160, 160 + 16 * sizeof(float))) return r;
  float size[2], t[16];
  memcpy(size, reinterpret_cast<const void *>(size_at), sizeof size);
  memcpy(t, reinterpret_cast<const void *>(tr_at), sizeof t);
  const float sx = t[0], tx = t[3], sy = t[5];
  r.tx = tx;
  const float s = aspect_factor();
  // More than 98 % of 1920 by 1080.
  if (std::fabs(sx * size[0]) > 1881.6f && std::fabs(sy * size[1]) > 1058.4f) {
    r.full = 1;
    if (!ov_movie_playing()) {
      dst[0] *= s;
      dst[3] *= s;
    }
    return r;
  }
  r.full = 0;
  const u64 at = split_at.load(std::memory_order_relaxed);
  if (at && frame_step_ticks() + 1 - at <= kSplitTicks && std::fabs(tx) > 1) {
    const float k = (tx > 0 ? 0.5f : -0.5f) * (1 - 1 / s);
    for (int i = 0; i < 4; ++i) dst[i] += dst[12 + i] * k;
    r.moved = 1;
  }
  return r;
}

// Rows hook: the transform's first two rows, squeezed when 16:9, into two vector registers.
void ui_rows(Cpu *c, u64 obj, int lo, int hi) {
  float m[16];
  memcpy(m, reinterpret_cast<const void *>(obj + 16), sizeof m);
  if (is_16x9(m)) squeeze(m);
  memcpy(c->v[lo], m, 16);
  memcpy(c->v[hi], m + 4, 16);
}

}  // namespace

void host_ui_proj(Cpu *c) {
  float *src = reinterpret_cast<float *>(c->x[0] + 16);
  float *dst = reinterpret_cast<float *>(c->x[1]);
  memmove(dst, src, 16 * sizeof(float));
  const float before = dst[0];
  if (is_16x9(dst)) {
    squeeze(dst);
    memmove(src, dst, 16 * sizeof(float));
  }
  FullScreen fs;
  if (aspect_out != 0) fs = ui_full_screen(c, dst);
  if (seqwatch_probe()) {
    rt_log("patches: probe ui2d frame %llu di %#llx x %g -> %g lr main+%#llx full %d tx %g moved %d",
           (unsigned long long)frame_step_ticks(), (unsigned long long)c->x[0], before, dst[0],
           (unsigned long long)(c->x[30] - kMainBase), fs.full, fs.tx, fs.moved);
  }
}

void host_ui_rows(Cpu *c) { ui_rows(c, c->x[20], 2, 3); }
void host_ui_rows2(Cpu *c) { ui_rows(c, c->x[21], 0, 4); }
