// Where a picture goes in the swapchain image (letterbox or stretch), and the crop of a present.
#include <cstring>

#include "core/base/cfg.h"
#include "gfx/present/sc/gfx_sc_int.h"

void gfx_fit_rect(int cw, int ch, int dw, int dh, GfxRect *rect) {
  *rect = GfxRect{0, 0, dw, dh};
  if (cw < 1 || ch < 1 || dw < 1 || dh < 1) return;
  if (strcmp(cfg_value("KZV_PICTURE_FIT"), "stretch") == 0) return;
  u64 w, h;
  if ((u64)cw * (u64)dh < (u64)ch * (u64)dw) {
    h = (u64)dh;
    w = ((u64)cw * (u64)dh + (u64)ch / 2) / (u64)ch;
  } else {
    w = (u64)dw;
    h = ((u64)ch * (u64)dw + (u64)cw / 2) / (u64)cw;
  }
  w += w & 1;
  h += h & 1;
  if (w > (u64)dw) w = (u64)dw;
  if (h > (u64)dh) h = (u64)dh;
  rect->w = (i32)w;
  rect->h = (i32)h;
  rect->x = (dw - rect->w) / 2;
  rect->y = (dh - rect->h) / 2;
}

void sc_clamp_crop(const int *crop, int w, int h, int out[4]) {
  out[0] = 0;
  out[1] = 0;
  out[2] = w;
  out[3] = h;
  if (!crop || crop[2] <= 0 || crop[3] <= 0) return;
  int x = crop[0] < 0 ? 0 : crop[0], y = crop[1] < 0 ? 0 : crop[1];
  int cw = crop[2], ch = crop[3];
  if ((i64)x + cw > w) cw = w - x;
  if ((i64)y + ch > h) ch = h - y;
  // A crop that lies outside the picture (or keeps less than a pixel) shows the whole picture
  // rather than a negative or empty region.
  if (cw < 1 || ch < 1) return;
  out[0] = x;
  out[1] = y;
  out[2] = cw;
  out[3] = ch;
}
