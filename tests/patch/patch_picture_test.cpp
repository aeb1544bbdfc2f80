// The camera aspect and the game's output size: the decision on its own, then end to end from the
// settings to what the title's renderer is told.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/boot/gamelib.h"
#include "core/patch/patch_int.h"
#include "core/patch/patch_picture_int.h"
#include "cpu/hostfn.h"
#include "gfx/present/gfx_window.h"
#include "tests/patch/patch_world.h"
#include "tests/title/gen/title_patches.h"

namespace {

// One input and the full decision expected for it. An aspect of 0 means the camera keeps the
// game's own shape, and lines of 0 means no line count was settled on.
struct DecideCase {
  const char *what;
  PictureIn in;
  float aspect;
  int lines;
  u32 w, h;  // 0 x 0: output off
};

TEST(PatchPicture, Decisions) {
  // The sizes follow from lines times aspect. Fitting 21:9 into a width of 1920 gives 1920 /
  // 2.3333 = 822.9, so 823 lines; with stretch the 1080 lines stay and the width grows to 2520. An
  // odd width is raised to the next even one: 723 lines give 1687, so 1688. At 3840x2160 the wide
  // picture falls back to 1440 lines and 3360 columns, while 16:9 leaves the output off.
  const DecideCase cases[] = {
      {"21:9 in a 16:9 window", {1, "21:9", 1920, 1080, 0, "keep", nullptr}, 2.3333333f, 823, 1920, 823},
      {"16:9", {1, "16:9", 1920, 1080, 0, "keep", nullptr}, 0, 1080, 1920, 1080},
      {"4:3", {1, "4:3", 1920, 1080, 0, "keep", nullptr}, 0, 1080, 1920, 1080},
      {"not an aspect reads 16:9", {1, "wide", 1920, 1080, 0, "keep", nullptr}, 0, 1080, 1920, 1080},
      {"window 2560x1080", {1, "window", 2560, 1080, 0, "keep", nullptr}, 2.3703704f, 1080, 2560, 1080},
      {"16:9 window of 2160 lines", {1, "16:9", 3840, 2160, 0, "keep", nullptr}, 0, 0, 0, 0},
      {"wide, too many lines: 1440", {1, "21:9", 3840, 2160, 0, "keep", nullptr}, 2.3333333f, 0, 3360, 1440},
      {"window of unknown shape", {1, "window", 0, 0, 0, "keep", nullptr}, 0, 0, 0, 0},
      {"output patch 0", {1, "window", 2560, 1080, 0, "keep", "0"}, 2.3703704f, 1080, 0, 0},
      {"output patch 1", {1, "16:9", 1920, 1080, 0, "keep", "1"}, 0, 1080, 1920, 1080},
      {"stretch", {1, "21:9", 1920, 1080, 0, "stretch", nullptr}, 2.3333333f, 1080, 2520, 1080},
      {"resolution lines", {1, "16:9", 3840, 2160, 720, "keep", nullptr}, 0, 720, 1280, 720},
      {"odd width goes up", {1, "21:9", 1920, 1080, 723, "keep", nullptr}, 2.3333333f, 723, 1688, 723},
      {"no width: window height", {1, "16:9", 0, 900, 0, "keep", nullptr}, 0, 900, 1600, 900},
      {"too few lines", {1, "16:9", 320, 180, 0, "keep", nullptr}, 0, 0, 0, 0},
      {"no aspect set", {0, "21:9", 1920, 1080, 0, "keep", nullptr}, 0, 1080, 1920, 1080},
  };
  for (const DecideCase &k : cases) {
    SCOPED_TRACE(k.what);
    const PictureOut o = picture_decide(k.in);
    EXPECT_NEAR(o.aspect_out, k.aspect, 1e-4);
    // The scale is the aspect relative to 16:9: 2.3333 / 1.7778 = 1.3125. Where the aspect is 0
    // the scale must be 0 too, not 1.
    EXPECT_NEAR(o.aspect_scale, k.aspect / 1.7777778f, 1e-4);
    EXPECT_EQ(o.lines, k.lines);
    // The row needs no flag of its own for this: an expected width of 0 stands for an output that
    // is off.
    EXPECT_EQ(o.output_on, k.w != 0);
    EXPECT_EQ(o.width, k.w);
    EXPECT_EQ(o.height, k.h);
  }
}

// The same decision seen from the game's side. There is no "off" here: when the output is not
// changed, the renderer is told the game's own 2560x1440.
struct EndCase {
  const char *what;
  std::vector<std::string> env;
  float aspect, scale;
  u32 w, h;  // what the title's renderer is told
};

TEST(PatchPicture, FromTheSettingsToTheGame) {
  const EndCase cases[] = {
      {"21:9", {"KZV_ASPECT=21:9"}, 2.3333333f, 1.3125f, 1920, 823},
      {"16:9", {"KZV_ASPECT=16:9"}, 0, 0, 1920, 1080},
      {"4:3", {"KZV_ASPECT=4:3"}, 0, 0, 1920, 1080},
      {"window 2560x1080", {"KZV_ASPECT=window", "KZV_WINDOW_SIZE=2560x1080"}, 2.3703704f, 1.3333334f, 2560, 1080},
      {"16:9 window of 2160 lines", {"KZV_WINDOW_SIZE=3840x2160"}, 0, 0, 2560, 1440},
      {"output patch 0", {"KZV_ASPECT=21:9", "KZV_OUTPUT_PATCH=0"}, 2.3333333f, 1.3125f, 2560, 1440},
      {"stretch", {"KZV_ASPECT=21:9", "KZV_PICTURE_FIT=stretch"}, 2.3333333f, 1.3125f, 2520, 1080},
      {"resolution", {"KZV_RESOLUTION=720", "KZV_WINDOW_SIZE=3840x2160"}, 0, 0, 1280, 720},
  };
  for (const EndCase &k : cases) {
    // A windowed 1920x1080 base. The row's entries are appended after it and patched_title_run
    // sets them in order, so a row's value replaces the base value of the same name.
    std::vector<std::string> env = {"KZV_FULLSCREEN=0", "KZV_RESOLUTION=original", "KZV_WINDOW_SIZE=1920x1080"};
    env.insert(env.end(), k.env.begin(), k.env.end());
    const float aspect = k.aspect, scale = k.scale;
    const u32 w = k.w, h = k.h;
    ChildResult r = patched_title_run(env, [=](Cpu *c) {
      // The decision was made during boot, so the body only reads its results. The window code's
      // aspect has to agree with the camera's, or picture and window would differ in shape.
      EXPECT_NEAR(aspect_out, aspect, 1e-4);
      EXPECT_NEAR(aspect_scale, scale, 1e-4);
      EXPECT_NEAR(gfx_aspect(), aspect, 1e-4);
      // The aspect set is on exactly when there is an aspect to apply, so 16:9 and 4:3 leave it
      // off.
      EXPECT_EQ(rt_game()->patch_on[TITLE_SET_ASPECT], aspect != 0);
      // Runs the title's own code for the output size, then reads what it stored: width first,
      // height second.
      rt_call(c, title_symbol("kzt_output_size"), 0);
      const u32 *out = reinterpret_cast<const u32 *>(title_symbol("kzt_output"));
      EXPECT_EQ(out[0], w);
      EXPECT_EQ(out[1], h);
    });
    EXPECT_EQ(r.exit_code, 0) << k.what << "\n" << r.output;
    // 2560 is the width of the game's own output, so the replacement line is looked for only at
    // other widths. Rows at 2560 rest on the size checks above.
    if (w != 2560) {
      const std::string line = "patches: game output " + std::to_string(w) + "x" + std::to_string(h) +
                               " instead of 2560x1440 (KZV_RESOLUTION ";
      EXPECT_NE(r.output.find(line), std::string::npos) << k.what << "\n" << r.output;
    }
    if (aspect != 0) EXPECT_NE(r.output.find("patches: camera aspect "), std::string::npos) << r.output;
  }
}

// In full screen the window's shape is the display's mode, and asking for it starts video: the
// decision asks only when the camera follows the window or the output size comes from it. A
// video driver that does not exist makes every start of video say so.
struct AskCase {
  const char *what;
  std::vector<std::string> env;
  bool asks;
};

TEST(PatchPicture, TheWindowIsAskedOnlyWhenTheDecisionNeedsIt) {
  // The first row keeps the base settings, where only the window can supply the line count. With a
  // resolution of 720 the lines are known, so the window matters only if the camera follows it.
  // With the output patch off and a fixed aspect, neither needs it.
  const AskCase cases[] = {
      {"output size from the window", {}, true},
      {"camera follows the window", {"KZV_ASPECT=window", "KZV_RESOLUTION=720"}, true},
      {"output size from the resolution", {"KZV_RESOLUTION=720"}, false},
      {"wide camera, output size from the resolution", {"KZV_ASPECT=21:9", "KZV_RESOLUTION=720"}, false},
      {"output patch off", {"KZV_OUTPUT_PATCH=0"}, false},
  };
  for (const AskCase &k : cases) {
    std::vector<std::string> env = {"KZV_FULLSCREEN=1", "SDL_VIDEO_DRIVER=kzv-test-none", "KZV_RESOLUTION=original",
                                    "KZV_ASPECT=16:9"};
    env.insert(env.end(), k.env.begin(), k.env.end());
    // The body is empty because the question is settled during boot, before any body runs.
    ChildResult r = patched_title_run(env, [](Cpu *) {});
    // A failed start of video must not end the boot, so even the rows that ask exit with 0.
    EXPECT_EQ(r.exit_code, 0) << k.what << "\n" << r.output;
    EXPECT_EQ(r.output.find("gfx: SDL video init failed") != std::string::npos, k.asks) << k.what << "\n" << r.output;
  }
}

}  // namespace
