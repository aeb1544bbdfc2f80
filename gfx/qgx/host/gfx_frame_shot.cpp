// Screenshots of a presented texture: read back once the frame's queued work is done, turned into
// 8-bit RGBA and written as a PNG; and the one-shot request that another thread leaves for the
// next present.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "core/diag/diag_png.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/qgx/host/gfx_frame_int.h"

namespace {

std::atomic<char *> shot_req;
std::atomic<void (*)(const u32 *, u8 *, size_t, int)> hdr_to_srgb;

// The brightness line of an HDR shot: each pixel's brightest 10-bit channel, its median, 99th
// percentile and maximum.
void hdr_histogram(const u8 *px, size_t n) {
  u32 hist[1024] = {};
  u32 max = 0;
  for (size_t i = 0; i < n; ++i) {
    u32 v;
    memcpy(&v, px + i * 4, 4);
    u32 c = v & 1023;
    if (((v >> 10) & 1023) > c) c = (v >> 10) & 1023;
    if (((v >> 20) & 1023) > c) c = (v >> 20) & 1023;
    hist[c]++;
    if (c > max) max = c;
  }
  const size_t half = n / 2, p99 = n * 99 / 100;
  u32 median = 0, high = 0;
  bool have_median = false, have_high = false;
  size_t sum = 0;
  for (u32 c = 0; c < 1024 && !have_high; ++c) {
    sum += hist[c];
    if (!have_median && sum > half) median = c, have_median = true;
    if (sum > p99) high = c, have_high = true;
  }
  rt_log("boot: shot of RGB10A2, brightest channel of each pixel in 10-bit codes: median %u, p99 %u, max %u", median,
         high, max);
}

}  // namespace

int save_shot(tex_t *t, const char *path, char *err, size_t errsz) {
  const u32 w = t->d.width, h = t->d.height, fmt = t->d.format;
  const bool bgra = fmt == QGX_FORMAT_BGRA8 || fmt == QGX_FORMAT_BGRA8_SRGB;
  const bool hdr = fmt == QGX_FORMAT_RGB10A2;
  void (*to_srgb)(const u32 *, u8 *, size_t, int) = hdr_to_srgb.load(std::memory_order_acquire);
  if ((!bgra && !hdr && fmt != QGX_FORMAT_RGBA8 && fmt != QGX_FORMAT_RGBA8_SRGB) || (hdr && !to_srgb)) {
    snprintf(err, errsz, "the presented texture has QGX format %#x", fmt);
    return SHOT_FORMAT;
  }
  if (!w || !h || w > 16384 || h > 16384) {
    snprintf(err, errsz, "the presented texture's size %ux%u has no picture form", w, h);
    return SHOT_FORMAT;
  }
  const size_t n = (size_t)w * h;
  u8 *px = (u8 *)malloc(n * 4);
  if (!px) {
    snprintf(err, errsz, "out of memory for a %ux%u picture", w, h);
    return SHOT_NO_MEMORY;
  }
  const QGXcopyRegion r = {0, 0, 0, (i32)w, (i32)h, 1};
  // The present was only queued: the draws of this frame may not even be recorded yet, so the
  // texture's last known writer says nothing. All queued work is finished first and the picture
  // is the one the frame drew.
  gfx_backend()->finish();
  gfx_backend()->read_texels(t, nullptr, &r, px, (i64)w * 4, (i64)n * 4);
  if (hdr) {
    hdr_histogram(px, n);
    u32 *words = (u32 *)(void *)px;
    to_srgb(words, px, n, 0);
  } else if (bgra) {
    for (size_t i = 0; i < n * 4; i += 4) {
      const u8 s = px[i];
      px[i] = px[i + 2], px[i + 2] = s;
    }
  }
  char why[160];
  const int ok = diag_png_write(path, px, w, h, why, sizeof why);
  free(px);
  if (!ok) {
    const bool oom = strncmp(why, "out of memory", 13) == 0;
    snprintf(err, errsz, "%s", oom ? "out of memory for the PNG file" : "it cannot be written");
    return oom ? SHOT_NO_MEMORY : SHOT_WRITE;
  }
  rt_logf("boot: shot %s (%ux%u)\n", path, w, h);
  return SHOT_OK;
}

void rt_shot_request(const char *path) {
  if (!path) return;
  char *copy = strdup(path);
  if (!copy) {
    rt_log("boot: no memory for the shot request %s; it is skipped", path);
    return;
  }
  free(shot_req.exchange(copy, std::memory_order_acq_rel));
}

char *shot_request_take(void) { return shot_req.exchange(nullptr, std::memory_order_acq_rel); }

void gfx_frame_set_hdr_to_srgb(void (*fn)(const u32 *in, u8 *out, size_t pixels, int a2r)) {
  hdr_to_srgb.store(fn, std::memory_order_release);
}
