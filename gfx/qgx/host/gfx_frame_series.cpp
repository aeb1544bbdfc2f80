// The KZV_SHOTS series: numbered pictures of chosen presents, by present number ("A-B:S") or on a
// grid of world-clock seconds ("wA-B:S"), reduced to 480 x 270 by a box filter unless
// KZV_SHOTS_FULL asks for the presented size, so that long series stay small.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/diag/diag_png.h"
#include "core/patch/frame_step.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/qgx/host/gfx_frame_int.h"
#include "platform/plat_file.h"

namespace {

constexpr u32 kOutW = 480, kOutH = 270;

// Only the presenting thread reads and writes these.
bool parsed;
ShotSeries series;

void save_frame(tex_t *t, u64 n) {
  const u32 fmt = t->d.format, w = t->d.width, h = t->d.height;
  const bool bgra = fmt == QGX_FORMAT_BGRA8 || fmt == QGX_FORMAT_BGRA8_SRGB;
  if (!bgra && fmt != QGX_FORMAT_RGBA8 && fmt != QGX_FORMAT_RGBA8_SRGB) return;
  if (!w || !h || w > 16384 || h > 16384) return;
  const u32 ow = series.full ? w : kOutW, oh = series.full ? h : kOutH;
  u8 *src = (u8 *)malloc((size_t)w * h * 4);
  u8 *dst = (u8 *)malloc((size_t)ow * oh * 4);
  if (!src || !dst) rt_fatal("boot: out of memory for a KZV_SHOTS frame");
  const QGXcopyRegion r = {0, 0, 0, (i32)w, (i32)h, 1};
  gfx_backend()->finish();
  gfx_backend()->read_texels(t, nullptr, &r, src, (i64)w * 4, (i64)w * h * 4);
  series_box(src, w, h, bgra, dst, ow, oh);
  free(src);
  char path[1100];
  snprintf(path, sizeof path, "%s/f%05llu.png", series.dir, (unsigned long long)n);
  rt_write_png(path, dst, ow, oh);
  free(dst);
}

}  // namespace

void series_parse(ShotSeries *s, const char *shots, int full, const char *dir) {
  *s = ShotSeries{};
  s->full = full;
  snprintf(s->dir, sizeof s->dir, "%s", dir && dir[0] ? dir : ".");
  if (!shots) return;
  double a = 0, b = 0, st = 0;
  // Times must convert to the clock's microseconds: a negative time, or one beyond the clock's
  // range (or not a number), makes the grid off.
  const auto in_range = [](double t) { return t >= 0 && t < 9e12; };
  if (shots[0] == 'w' && sscanf(shots + 1, "%lf-%lf:%lf", &a, &b, &st) == 3 && st > 0 && in_range(a) &&
      in_range(b) && in_range(st)) {
    s->world = 1;
    s->lo = (u64)(a * 1e6);
    s->hi = (u64)(b * 1e6);
    s->step = (u64)(st * 1e6);
    s->next = s->lo;
    // A step below one microsecond truncates to 0: the grid would never advance.
    if (!s->step) s->step = 1;
    return;
  }
  unsigned long long lo = 0, hi = 0, step = 0;
  if (sscanf(shots, "%llu-%llu:%llu", &lo, &hi, &step) != 3 || step == 0) return;
  s->lo = lo, s->hi = hi, s->step = step;
}

int series_take(ShotSeries *s, u64 n, i64 w) {
  if (s->world) {
    if (w < 0 || (u64)w < s->next || s->next > s->hi) return 0;
    // Grid points passed since the last present are skipped: one picture per present at most.
    const u64 passed = ((u64)w - s->next) / s->step + 1;
    s->next += passed * s->step;
    return 1;
  }
  return s->hi && n >= s->lo && n <= s->hi && (n - s->lo) % s->step == 0;
}

void series_box(const u8 *src, u32 w, u32 h, int bgra, u8 *dst, u32 ow, u32 oh) {
  const int ri = bgra ? 2 : 0, bi = bgra ? 0 : 2;
  for (u32 y = 0; y < oh; ++y) {
    const u32 y0 = (u32)((u64)y * h / oh);
    u32 y1 = (u32)((u64)(y + 1) * h / oh);
    if (y1 <= y0) y1 = y0 + 1;
    for (u32 x = 0; x < ow; ++x) {
      const u32 x0 = (u32)((u64)x * w / ow);
      u32 x1 = (u32)((u64)(x + 1) * w / ow);
      if (x1 <= x0) x1 = x0 + 1;
      u64 r = 0, g = 0, b = 0;
      for (u32 sy = y0; sy < y1; ++sy) {
        const u8 *p = src + ((size_t)sy * w + x0) * 4;
        for (u32 sx = x0; sx < x1; ++sx, p += 4) r += p[ri], g += p[1], b += p[bi];
      }
      const u64 cnt = (u64)(x1 - x0) * (y1 - y0);
      u8 *o = dst + ((size_t)y * ow + x) * 4;
      o[0] = (u8)(r / cnt), o[1] = (u8)(g / cnt), o[2] = (u8)(b / cnt), o[3] = 255;
    }
  }
}

void gfx_frame_series_reset(void) { parsed = false; }

// One step of the present: the series' settings are read at the first present.
void series_shot(tex_t *t, u64 n) {
  if (!parsed) {
    parsed = true;
    series_parse(&series, cfg_get("KZV_SHOTS"), cfg_get("KZV_SHOTS_FULL") != nullptr, cfg_get("KZV_SHOTS_DIR"));
    if (series.hi || series.world) plat_file_mkdir_p(series.dir);
  }
  if (!series.hi && !series.world) return;
  if (series_take(&series, n, frame_step_world_us())) save_frame(t, n);
}
