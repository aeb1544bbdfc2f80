/*
 * Checks how the runtime decides whether a game library fits it and which game version it serves.
 * The descriptor test changes one field at a time in a valid descriptor and compares the reason
 * for refusal. The presence test builds small folders and needs only the files, never a loadable
 * library. The version tests read the table of known versions directly, then ask for an unknown
 * one in a child process, since that request ends the process.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "core/boot/version.h"
#include "tests/support/child.h"

namespace {

const u64 kCount = 0;

// Builds a descriptor that passes every check, so that a refusal in a test comes from the one
// field it changed. The module table has nine slots with only the first filled, which gives the
// nine-module row real memory behind its count.
RtGame good_game() {
  static const RtGameModule mods[9] = {{"main", 0x7000000000ull, 0x10000, nullptr, nullptr, &kCount}};
  RtGame g{};
  g.abi = RT_GAME_ABI;
  g.id = RT_BUILD_TAG;
  g.modules = mods;
  g.nmodules = 1;
  g.version = 180;
  return g;
}

TEST(GameLib, DescriptorsAreCheckedAgainstThisRuntime) {
  struct Case {
    const char *what;
    void (*change)(RtGame &);
    const char *reason;  // null: accepted
  };
  // The accepted and refused rows sit on both sides of the limits: 16 patch sets pass and 17 do
  // not, and one module passes while none or nine do not. A wrong abi or id gives a different
  // reason from a bad count.
  const Case cases[] = {
      {"as built", [](RtGame &) {}, nullptr},
      {"16 patch sets", [](RtGame &g) {
         static const RtPatchSet sets[16] = {};
         static u8 on[16];
         g.patch_sets = sets;
         g.patch_on = on;
         g.npatch_sets = 16;
       }, nullptr},
      {"abi 1", [](RtGame &g) { g.abi = 1; }, "built for another version of the runtime"},
      {"no id", [](RtGame &g) { g.id = nullptr; }, "built for another version of the runtime"},
      {"another id", [](RtGame &g) { g.id = "0000000000000000"; }, "built for another version of the runtime"},
      {"9 modules", [](RtGame &g) { g.nmodules = 9; }, "malformed"},
      {"no module", [](RtGame &g) { g.nmodules = 0; }, "malformed"},
      {"17 patch sets", [](RtGame &g) { g.npatch_sets = 17; }, "malformed"},
      {"hashes without a table", [](RtGame &g) { g.nexefs = 2; }, "malformed"},
      {"negative hash count", [](RtGame &g) { g.nexefs = -1; }, "malformed"},
  };
  for (const Case &c : cases) {
    // A fresh copy for each row keeps one row's change out of the next.
    RtGame g = good_game();
    c.change(g);
    const char *why = rt_game_check(&g);
    if (c.reason) {
      EXPECT_STREQ(why, c.reason) << c.what;
    } else {
      EXPECT_EQ(why, nullptr) << c.what << ": " << why;
    }
  }
}

TEST(GameLib, AGameIsPresentWhenItsIdFileCarriesTheBuildTag) {
  struct Case {
    const char *what;
    bool library;
    const char *id;  // null: no id file
    int present;
  };
  // The tag must be complete, with or without a line end after it: its first 15 characters alone
  // are refused. Both files are needed, but the library's contents are not examined.
  const Case cases[] = {
      {"tag and a line end", true, RT_BUILD_TAG "\n", 1},
      {"tag alone", true, RT_BUILD_TAG, 1},
      {"15 characters of the tag", true, "a3c91e07d45b2f6", 0},
      {"another tag", true, "0123456789abcdef\n", 0},
      {"no id file", true, nullptr, 0},
      {"no library", false, RT_BUILD_TAG "\n", 0},
  };
  for (const Case &c : cases) {
    // The row's index names the folder, so no row sees files left by another.
    std::string dir = test_dir(std::string("game_present_") + std::to_string(&c - cases));
    if (c.library) std::ofstream(dir + "/" RT_GAME_LIBRARY) << "not really a library";
    if (c.id) std::ofstream(dir + "/" RT_GAME_ID_FILE) << c.id;
    EXPECT_EQ(rt_game_present_at(dir.c_str()), c.present) << c.what;
  }
}

TEST(GameLib, TheRuntimeKnowsTwoGameVersions) {
  const RtVersion *v100 = rt_version_row(100), *v180 = rt_version_row(180);
  ASSERT_NE(v100, nullptr);
  ASSERT_NE(v180, nullptr);
  EXPECT_STREQ(v100->display, "1.0.0");
  EXPECT_STREQ(v180->display, "1.8.0");
  EXPECT_EQ(v100->frame_update, 0x3A9E28u);
  EXPECT_EQ(v180->frame_update, 0x69CBB0u);
  EXPECT_EQ(v100->camera_service, 0u);
  EXPECT_NE(v180->camera_service, 0u);
  EXPECT_EQ(v100->sdk_last_index, 697);
  EXPECT_EQ(v180->sdk_last_index, 730);
  // The same fourteen sequence nodes in the same order, and the constructor counts, main first.
  for (int k = 0; k < 16; ++k) {
    // The first entry without a name ends the list, so slots 14 and 15 must be empty.
    EXPECT_EQ(v100->race_events[k].name == nullptr, k >= 14) << k;
    if (k >= 14) continue;
    EXPECT_STREQ(v100->race_events[k].name, v180->race_events[k].name);
    EXPECT_EQ(v100->race_events[k].role, v180->race_events[k].role);
  }
  EXPECT_STREQ(v100->race_events[12].name, "ChatUIReady");
  EXPECT_EQ(v100->race_events[12].role, 5);
  const RtInitCount want100[] = {{"main", 2866}, {"subsdk0", 4}, {"sdk", 86}};
  const RtInitCount want180[] = {{"main", 2960}, {"subsdk0", 0}, {"subsdk1", 4}, {"sdk", 88}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_STREQ(v100->inits[i].name, want100[i].name);
    EXPECT_EQ(v100->inits[i].entries, want100[i].entries);
  }
  // Version 100 has three modules and a nameless row to end the list, while version 180 fills all
  // four rows compared below.
  EXPECT_EQ(v100->inits[3].name, nullptr);
  for (int i = 0; i < 4; ++i) {
    EXPECT_STREQ(v180->inits[i].name, want180[i].name);
    EXPECT_EQ(v180->inits[i].entries, want180[i].entries);
  }
  // The lookup is exact: 170 lies between the two known versions and still gets null, not the
  // nearest row.
  EXPECT_EQ(rt_version_row(170), nullptr);
  EXPECT_EQ(rt_version_for(100), v100);
}

TEST(GameLib, AnUnknownGameVersionEndsTheProcess) {
  // rt_version_row returns null for an unknown version, but rt_version_for does not return at all,
  // so the call needs its own process.
  ChildResult r = run_in_child([] { rt_version_for(170); });
  EXPECT_EQ(r.exit_code, 70);
  EXPECT_NE(r.output.find("FATAL: version: the game code is for game version 170, which this runtime has no addresses for"),
            std::string::npos)
      << r.output;
}

}  // namespace
