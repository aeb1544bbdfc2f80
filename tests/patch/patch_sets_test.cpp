// Which patch sets are on after boot, and the numbers decided with them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/boot/gamelib.h"
#include "core/patch/patch_int.h"
#include "tests/patch/patch_world.h"
#include "tests/title/gen/title_patches.h"

namespace {

struct SetCase {
  const char *what;
  std::vector<std::string> env;
  int set;
  int on;
};

// Each set follows its own setting; the named ones are then decided by what they do.
TEST(PatchSets, EachSetFollowsItsSetting) {
  const SetCase cases[] = {
      {"camera default", {}, TITLE_SET_CAMERA, 0},
      {"camera skip", {"KZV_CAMERA_SKIP=1"}, TITLE_SET_CAMERA, 1},
      {"camera skip 0", {"KZV_CAMERA_SKIP=0"}, TITLE_SET_CAMERA, 0},
      {"seed given", {"KZV_SEED=1234"}, TITLE_SET_SEED, 1},
      {"seed empty, set asked for", {"KZV_SEED=", "KZV_SEED_PATCH=1"}, TITLE_SET_SEED, 0},
      {"wide aspect", {"KZV_ASPECT=21:9"}, TITLE_SET_ASPECT, 1},
      {"16:9, set asked for", {"KZV_ASPECT=16:9", "KZV_ASPECT_PATCH=1"}, TITLE_SET_ASPECT, 0},
      {"4:3, set asked for", {"KZV_ASPECT=4:3", "KZV_ASPECT_PATCH=1"}, TITLE_SET_ASPECT, 0},
      {"output from resolution", {"KZV_RESOLUTION=720"}, TITLE_SET_OUTPUT, 1},
      {"output patch 0", {"KZV_RESOLUTION=720", "KZV_OUTPUT_PATCH=0"}, TITLE_SET_OUTPUT, 0},
      {"output, no lines", {"KZV_WINDOW_SIZE=3840x2160", "KZV_OUTPUT_PATCH=1"}, TITLE_SET_OUTPUT, 0},
      {"larger shadows", {"KZV_SHADOW_SIZE=2048"}, TITLE_SET_SHADOW, 1},
      // Game version 1.8.0 renders its own scene buffers from the second pool, so it always needs
      // one: the set is on even with console shadows and KZV_SHADOW_PATCH=0.
      {"console shadows on 1.8.0", {"KZV_SHADOW_SIZE=console", "KZV_SHADOW_PATCH=0"}, TITLE_SET_SHADOW, 1},
  };
  for (const SetCase &k : cases) {
    std::vector<std::string> env = {"KZV_FULLSCREEN=0"};
    env.insert(env.end(), k.env.begin(), k.env.end());
    const int set = k.set, on = k.on;
    ChildResult r = patched_title_run(env, [=](Cpu *) { EXPECT_EQ(rt_game()->patch_on[set], on); });
    EXPECT_EQ(r.exit_code, 0) << k.what << "\n" << r.output;
  }
}

TEST(PatchSets, TheLogListsEverySet) {
  ChildResult r = patched_title_run({"KZV_CAMERA_SKIP=1"}, [](Cpu *) {});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("patches: aspect off, output off, shadow off, seed off, camera on (page 0x7000fff000)"),
            std::string::npos)
      << r.output;
}

struct CountCase {
  const char *shadow, *extra;
  u32 shadow_size, rb_extra_mib;
  const char *logged;  // nullptr: no complaint
};

// KZV_RB_EXTRA_MIB has no row in the settings table: a value that is not a number is logged and
// counts as 0 instead of ending the process.
TEST(PatchSets, ShadowNumbersComeFromTheirSettings) {
  const CountCase cases[] = {
      {"console", "", 0, 0, nullptr},
      {"2048", "64", 2048, 64, nullptr},
      {"console", "lots", 0, 0, "patches: KZV_RB_EXTRA_MIB lots is not a number of MiB"},
      {"console", "-3", 0, 0, "patches: KZV_RB_EXTRA_MIB -3 is not a number of MiB"},
      {"console", "99999999999", 0, 0, "patches: KZV_RB_EXTRA_MIB 99999999999 is not a number"},
      {"huge", "0", 0, 0, "patches: KZV_SHADOW_SIZE huge is not a size"},
  };
  for (const CountCase &k : cases) {
    const u32 want_size = k.shadow_size, want_extra = k.rb_extra_mib;
    ChildResult r = patched_title_run(
        {std::string("KZV_SHADOW_SIZE=") + k.shadow, std::string("KZV_RB_EXTRA_MIB=") + k.extra, "KZV_RESOLUTION=900"},
        [=](Cpu *) {
          EXPECT_EQ(shadow_size, want_size);
          EXPECT_EQ(rb_extra_mib, want_extra);
          EXPECT_EQ(scene_lines, 900u);
        });
    EXPECT_EQ(r.exit_code, 0) << k.shadow << " " << k.extra << "\n" << r.output;
    if (k.logged) EXPECT_NE(r.output.find(k.logged), std::string::npos) << r.output;
    if (!k.logged) EXPECT_EQ(r.output.find("is not a"), std::string::npos) << r.output;
  }
}

}  // namespace
