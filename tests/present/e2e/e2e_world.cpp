/*
 * The test executable plays both sides here. e2e_run starts itself again under a virtual X server,
 * with a gtest filter that picks the disabled child test and environment variables that carry the
 * kind, folder and upscaler. The child presents one picture four times, leaves PNG shots and raw
 * captures in the folder and prints what it learnt as text lines, which the parent parses into an
 * E2eRun. The two checks at the end work on such bytes alone and take their expected texels from
 * the same pattern function that filled the child's picture.
 */
#include "tests/present/e2e/e2e_world.h"

#include <SDL3/SDL.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "gfx/present/gfx_hdr.h"
#include "gfx/present/gfx_present_lock.h"
#include "gfx/present/sc/gfx_present.h"
#include "gfx/present/sc/gfx_sc_int.h"
#include "gfx/present/shot/gfx_shot.h"
#include "gfx/present/win/gfx_win.h"
#include "gfx/present/win/gfx_win_int.h"
#include "gfx/vk/device/vk_device.h"
#include "tests/present/sc/sc_world.h"
#include "tests/support/child.h"
#include "tests/title/gen/title_gfx.h"

// The crop of "one" sits 8 pixels inside its picture on each side, so a filter reaching past the
// crop still finds pattern. Every other kind, "hdr" included, gets the title's crop.
E2ePicture e2e_picture(const std::string &kind) {
  if (kind == "one") return {1936, 1096, {8, 8, 1920, 1080}};
  return {1280, 720, {TITLE_SHOT_CROP_X, TITLE_SHOT_CROP_Y, TITLE_SHOT_CROP_W, TITLE_SHOT_CROP_H}};
}

void e2e_texel(int x, int y, int w, int h, u8 out[4]) { title_shot_texel((unsigned)x, (unsigned)y, (unsigned)w, (unsigned)h, out); }

namespace {

std::vector<u8> read_all(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// e2e_run splits such a line at its first '=', so a name must not contain one and a value must not
// contain a line break.
void put(const char *name, const std::string &value) { printf("e2e %s=%s\n", name, value.c_str()); }

// The display goes into HDR as a compositor would say it: the window's HDR properties, then the
// event the window thread answers by reading them again and marking the swapchain for re-making.
void display_in_hdr(void *) {
  SDL_PropertiesID p = SDL_GetWindowProperties(gfx_window_sdl());
  SDL_SetBooleanProperty(p, SDL_PROP_WINDOW_HDR_ENABLED_BOOLEAN, true);
  // SDL counts SDR white in units of 80 nits: 2.5 * 80 = 200 nits of paper white, and a headroom
  // of 4 over that gives the 800 nits peak the HDR test expects.
  SDL_SetFloatProperty(p, SDL_PROP_WINDOW_SDR_WHITE_LEVEL_FLOAT, 2.5f);
  SDL_SetFloatProperty(p, SDL_PROP_WINDOW_HDR_HEADROOM_FLOAT, 4.0f);
}

// The last capture as the child hands it to the test: RGBA, an HDR10 one as it is.
void save_capture(const std::string &path) {
  const void *px = nullptr;
  int w = 0, h = 0;
  VkFormat fmt{};
  if (!vk_present_captured(&px, &w, &h, &fmt)) sc_finish(30);
  std::vector<u32> out((size_t)w * h);
  memcpy(out.data(), px, out.size() * 4);
  // Swaps red and blue and keeps green and alpha: 0xFF112233 becomes 0xFF332211. Other formats are
  // written unchanged.
  if (fmt == VK_FORMAT_B8G8R8A8_UNORM)
    for (u32 &v : out) v = (v & 0xFF00FF00u) | (v & 0xFF) << 16 | (v >> 16 & 0xFF);
  FILE *f = fopen(path.c_str(), "wb");
  if (!f || fwrite(out.data(), 4, out.size(), f) != out.size()) sc_finish(31);
  fclose(f);
  put("capture_format", std::to_string((int)fmt));
  put("capture_size", std::to_string(w) + "x" + std::to_string(h));
}

}  // namespace

// The child: run by e2e_run under its X server, never on its own.
TEST(E2eChild, DISABLED_Run) {
  const char *kind_env = getenv("KZV_E2E_KIND"), *dir_env = getenv("KZV_E2E_DIR");
  const char *upscaler = getenv("KZV_E2E_UPSCALER");
  if (!kind_env || !dir_env || !upscaler) GTEST_SKIP() << "run by the e2e tests";
  const std::string kind = kind_env, dir = dir_env;
  const bool hdr = kind == "hdr";
  std::vector<std::string> env = {"KZV_WINDOW_SIZE=1920x1080", std::string("KZV_UPSCALER=") + upscaler};
  if (hdr) {
    // An inherited setting would otherwise decide; the HDR test expects the log to say auto.
    unsetenv("KZV_HDR");
    env.push_back("KZV_TESTLAYER_HDR10=1");
    env.push_back("KZV_TESTLAYER_HDR_METADATA=" + dir + "/metadata.txt");
  } else {
    env.push_back("KZV_HDR=off");
  }
  sc_up(env, hdr);
  if (hdr) {
    if (!wsys_open()) sc_finish(32);
    run_on_window(display_in_hdr, nullptr);
    SDL_Event e{};
    e.type = SDL_EVENT_WINDOW_HDR_STATE_CHANGED;
    gfx_win_test_handle(&e);
  }
  const E2ePicture p = e2e_picture(kind);
  std::vector<u32> px((size_t)p.w * p.h);
  for (int y = 0; y < p.h; y++)
    for (int x = 0; x < p.w; x++) e2e_texel(x, y, p.w, p.h, reinterpret_cast<u8 *>(&px[(size_t)y * p.w + x]));
  VkImage pic = sc_picture_of(p.w, p.h, VK_IMAGE_LAYOUT_GENERAL, px.data());
  // The capture and the shot are asked for before the present they belong to, and each capture is
  // saved before the next present, so that cap0 pairs with shot.png and cap1 to cap3 with the
  // series.
  vk_present_capture(1);
  vk_present_screen_shot((dir + "/shot.png").c_str());
  vk_present_image(pic, VK_IMAGE_LAYOUT_GENERAL, VK_FORMAT_R8G8B8A8_UNORM, p.w, p.h, p.crop);
  save_capture(dir + "/cap0.rgba");
  vk_present_screen_series(dir.c_str(), 3);
  for (int i = 1; i <= 3; i++) {
    vk_present_image(pic, VK_IMAGE_LAYOUT_GENERAL, VK_FORMAT_R8G8B8A8_UNORM, p.w, p.h, p.crop);
    save_capture(dir + "/cap" + std::to_string(i) + ".rgba");
  }
  plat_rmutex_lock(&g_pl);
  put("swapchain_format", std::to_string((int)g_sc_fmt));
  put("swapchain_hdr10", std::to_string(g_sc_hdr));
  put("swapchain_size", std::to_string(g_sc_ext.width) + "x" + std::to_string(g_sc_ext.height));
  plat_rmutex_unlock(&g_pl);
  u16 peak = 0, white = 0;
  const bool on = gfx_hdr_output(&peak, &white);
  put("hdr_output", std::to_string(peak) + "," + std::to_string(white) + "," + (on ? "on" : "off"));
  sc_picture_free(pic);
  vk_shutdown();
  sc_finish();
}

E2eRun e2e_run(const std::string &name, const std::string &kind, int depth, const std::string &upscaler) {
  E2eRun run;
  run.dir = test_dir("e2e_" + name);
  char self[4096];
  // readlink adds no terminator, so the string is built from the returned length; a failure gives
  // an empty path.
  const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  const std::string exe(self, len > 0 ? (size_t)len : 0);
  const ChildResult r =
      run_program(KZV_XVFB_EXE,
                  {"--size", "1920x1080", "--depth", std::to_string(depth), "--", exe,
                   "--gtest_filter=E2eChild.DISABLED_Run", "--gtest_also_run_disabled_tests"},
                  {"KZV_E2E_KIND=" + kind, "KZV_E2E_DIR=" + run.dir, "KZV_E2E_UPSCALER=" + upscaler});
  run.exit_code = r.exit_code;
  run.output = r.output;
  size_t pos = 0;
  while (pos < r.output.size()) {
    size_t nl = r.output.find('\n', pos);
    if (nl == std::string::npos) nl = r.output.size();
    const std::string line = r.output.substr(pos, nl - pos);
    pos = nl + 1;
    const size_t eq = line.find('=');
    // "e2e hdr_output=800,200,on" is stored as hdr_output with "800,200,on". A name printed again,
    // as capture_format is for each capture, keeps its last value.
    if (line.rfind("e2e ", 0) == 0 && eq != std::string::npos) run.seen[line.substr(4, eq - 4)] = line.substr(eq + 1);
  }
  run.shots.push_back(run.dir + "/shot.png");
  std::vector<std::string> series;
  if (DIR *d = opendir(run.dir.c_str())) {
    while (dirent *e = readdir(d)) {
      const std::string n = e->d_name;
      // Series names are 11 characters, an s, six more and .png, which leaves out shot.png with
      // its 8. readdir gives no order, hence the sort below.
      if (n.size() == 11 && n[0] == 's' && n.compare(7, 4, ".png") == 0) series.push_back(run.dir + "/" + n);
    }
    closedir(d);
  }
  std::sort(series.begin(), series.end());
  run.shots.insert(run.shots.end(), series.begin(), series.end());
  // A file that can't be read gives an empty entry, so captures has four entries even after a
  // failed run.
  for (int i = 0; i <= 3; i++) run.captures.push_back(read_all(run.dir + "/cap" + std::to_string(i) + ".rgba"));
  return run;
}

std::string e2e_bars_black(const std::vector<u8> &rgba, int w, int h, int rx, int ry, int rw, int rh) {
  if (rgba.size() != (size_t)w * h * 4) return "size " + std::to_string(rgba.size());
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      if (x >= rx && x < rx + rw && y >= ry && y < ry + rh) continue;
      const u8 *p = &rgba[((size_t)y * w + x) * 4];
      if (p[0] || p[1] || p[2] || p[3] != 255) {
        char b[120];
        snprintf(b, sizeof b, "bar pixel (%d, %d) is %d,%d,%d,%d", x, y, p[0], p[1], p[2], p[3]);
        return b;
      }
    }
  return "";
}

int e2e_scaled_error(const std::vector<u8> &rgba, int stride, const E2ePicture &p, const GfxRect &r, std::string *where) {
  int worst = 0;
  for (int y = r.y; y < r.y + r.h; y++) {
    // Maps the pixel's centre into the picture. With a crop from 0 that scales 2 to 3, pixel 0
    // lands at 0.5 * 2 / 3 - 0.5 = -0.17: floor gives texel -1 with weight 0.83 on texel 0, where
    // a plain cast would give 0 and a negative weight.
    const double sy = p.crop[1] + (y - r.y + 0.5) * p.crop[3] / r.h - 0.5;
    const int y0 = (int)std::floor(sy);
    const double fy = sy - y0;
    for (int x = r.x; x < r.x + r.w; x++) {
      const double sx = p.crop[0] + (x - r.x + 0.5) * p.crop[2] / r.w - 0.5;
      const int x0 = (int)std::floor(sx);
      const double fx = sx - x0;
      u8 t[4][4];
      // Bit 0 of k picks the column and bit 1 the row, the order in which the blend below reads t.
      for (int k = 0; k < 4; k++)
        e2e_texel(std::clamp(x0 + (k & 1), 0, p.w - 1), std::clamp(y0 + (k >> 1), 0, p.h - 1), p.w, p.h, t[k]);
      const u8 *got = &rgba[((size_t)y * stride + x) * 4];
      for (int c = 0; c < 3; c++) {
        const double v = (t[0][c] * (1 - fx) + t[1][c] * fx) * (1 - fy) + (t[2][c] * (1 - fx) + t[3][c] * fx) * fy;
        const int d = std::abs((int)std::lround(v) - got[c]);
        // Only a larger error replaces the place, so it names the first worst pixel and stays
        // untouched when all match.
        if (d > worst) {
          worst = d;
          *where = "(" + std::to_string(x) + ", " + std::to_string(y) + ") channel " + std::to_string(c) + ": " +
                   std::to_string(got[c]) + " for " + std::to_string(v);
        }
      }
    }
  }
  return worst;
}
