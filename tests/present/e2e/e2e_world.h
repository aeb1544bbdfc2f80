// Pictures of the shot pattern through the whole presenter in a child process under a private X
// server of a chosen depth: a shot and a three-shot series of the same presents as the captures
// they are compared with, and what the run learnt of its swapchain.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "gfx/present/sc/gfx_present.h"
#include "platform/plat_types.h"

// The picture and crop of a run: "scaled" is the shot title's 1280 x 720 picture with its crop,
// upscaled into the 1920 x 1080 window; "one" a picture whose crop is the window's size.
struct E2ePicture {
  int w, h;
  int crop[4];
};
E2ePicture e2e_picture(const std::string &kind);
// The pattern's pixel (x, y) of a w x h picture, RGBA.
void e2e_texel(int x, int y, int w, int h, u8 out[4]);

struct E2eRun {
  int exit_code = -1;
  std::string output;
  std::map<std::string, std::string> seen;  // the child's "e2e name=value" lines
  std::string dir;
  // Shot files (the single shot, then the series in order) and the captures of the same presents,
  // as 8-bit RGBA (an HDR10 capture as the swapchain holds it).
  std::vector<std::string> shots;
  std::vector<std::vector<u8>> captures;
};
// Runs kind ("scaled", "one", or "hdr": the scaled picture with the display in HDR) in a child
// under an X server of depth bits with KZV_UPSCALER upscaler, in a fresh folder named name.
E2eRun e2e_run(const std::string &name, const std::string &kind, int depth, const std::string &upscaler = "bilinear");

// The first pixel of rgba (w x h) outside rect that is not opaque black; "" when none.
std::string e2e_bars_black(const std::vector<u8> &rgba, int w, int h, int rx, int ry, int rw, int rh);

// The picture's crop upscaled into r with a bilinear filter, sampled at pixel centres and clamped
// at the picture's edges: the largest difference of a colour channel from rgba (stride pixels a
// row) inside r, and where.
int e2e_scaled_error(const std::vector<u8> &rgba, int stride, const E2ePicture &p, const GfxRect &r, std::string *where);
