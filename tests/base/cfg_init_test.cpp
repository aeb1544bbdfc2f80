/*
 * Checks how the settings pick their folder and file at start, where later saves go, and how knobs
 * and A/B blocks get their values. The start tests write settings files and environment variables
 * first, then call cfg_init_from in a child, since the cfg_ calls share state across the whole
 * process and each start must begin fresh. The child prints what it sees; the parent compares that
 * output and then reads back the files the child saved. Order matters inside a child:
 * cfg_init_from fixes the executable's folder, against which relative game folders resolve and
 * beside which selections are stored.
 */
#include <filesystem>
#include <string>

#include "core/base/cfg_internal.h"
#include "tests/base/cfg_test_util.h"

namespace {

using Init = CfgTest;

// Passing a null pointer to printf's %s is undefined, so an unset key is printed as a marker the
// tests can match. The returned string is a temporary that lives until the end of the full
// expression, so calling c_str() on it inside the printf call is valid.
std::string show(const char *v) { return v ? v : "<null>"; }

TEST_F(Init, ReadsTheFileBesideTheExecutable) {
  write_text(path("kzv.ini"), "fps = 30\nvolume = 20\n");
  // Set before the child starts, so that the child inherits it. It competes with volume = 20 in
  // the file, while fps has no rival.
  EnvVar env("KZV_VOLUME", "70");
  ChildResult r = run_in_child([&] {
    cfg_init_from((dir + "/kzv").c_str());
    printf("dir=%s fps=%s\n", cfg_game_dir(), show(cfg_get("KZV_FPS")).c_str());
  });
  // The count is of keys in the file, so volume is included although the environment overrides it.
  EXPECT_NE(r.output.find("cfg: read " + dir + "/kzv.ini: 2 keys"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("cfg: KZV_VOLUME is set in the environment and overrides kzv.ini"),
            std::string::npos);
  EXPECT_EQ(r.output.find("KZV_FPS is set"), std::string::npos);
  EXPECT_NE(r.output.find("dir=" + dir + " fps=30\n"), std::string::npos);
}

// A missing file is reported but is no error: the folder is still known, and a save with no change
// pending succeeds.
TEST_F(Init, NoSettingsFileIsNormal) {
  ChildResult r = run_in_child([&] {
    cfg_init_from((dir + "/kzv").c_str());
    printf("dir=%s save=%d\n", cfg_game_dir(), cfg_save());
  });
  EXPECT_NE(r.output.find("cfg: no settings file at " + dir + "/kzv.ini"), std::string::npos);
  EXPECT_NE(r.output.find("dir=" + dir + " save=1"), std::string::npos) << r.output;
}

// The two files are not merged. The executable folder's file serves to find the game folder, and
// its fps = 30 is then dropped, which is why fps prints as <null>. The relative game_dir is
// reported as a full path.
TEST_F(Init, AGameFolderReplacesTheExecutableFoldersSettings) {
  std::filesystem::create_directories(path("game"));
  write_text(path("kzv.ini"), "fps = 30\ngame_dir = \"game\"\n");
  write_text(path("game/kzv.ini"), "volume = 5\n");
  ChildResult r = run_in_child([&] {
    cfg_init_from((dir + "/kzv").c_str());
    printf("dir=%s fps=%s volume=%s game_dir=%s\n", cfg_game_dir(), show(cfg_get("KZV_FPS")).c_str(),
           show(cfg_get("KZV_VOLUME")).c_str(), show(cfg_get("KZV_GAME_DIR")).c_str());
    // Saves now go to the game folder's file.
    cfg_set("KZV_HDR", "off");
    cfg_save();
  });
  std::string game = dir + "/game";
  EXPECT_NE(r.output.find("cfg: game directory " + game + " (settings " + game + "/kzv.ini)"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("dir=" + game + " fps=<null> volume=5 game_dir=" + game + "\n"),
            std::string::npos);
  // hdr was in no section of this file, so it is added under a new [display] heading after a blank
  // line, and the existing line stays as it was.
  EXPECT_EQ(read_text(path("game/kzv.ini")), "volume = 5\n\n[display]\nhdr = off\n");
  EXPECT_EQ(read_text(path("kzv.ini")), "fps = 30\ngame_dir = \"game\"\n");
}

TEST_F(Init, AGameFolderOfTooManyUnitsIsRejected) {
  // dir + "/" + name must come to 131 or 132 UTF-16 units; the name is in two-byte letters.
  size_t base = cfg_utf16_units(dir.c_str()) + 1;
  // Leaves at least 11 letters for the name. With a longer test folder the limit could be passed
  // by the folder itself and the test would prove nothing.
  ASSERT_LT(base + 10, 131u);
  // Adds one letter for each unit still lacking. If base is 31, 131 units need 100 letters, which
  // take 200 bytes, so a limit counted in bytes would refuse a path that must pass.
  auto name_of = [&](size_t units) {
    std::string s;
    for (size_t i = base; i < units; i++) s += "\xC3\xA9";
    return s;
  };
  for (size_t units : {131u, 132u}) {
    std::string name = name_of(units);
    write_text(path("kzv.ini"), "game_dir = " + name + "\n");
    ChildResult r = run_in_child([&] {
      cfg_init_from((dir + "/kzv").c_str());
      printf("dir=%s invalid=%d\n", cfg_game_dir(), cfg_game_dir_invalid());
    });
    // 131 is the last length accepted, and the folder need not exist. One unit more falls back to
    // the executable's folder and raises the invalid flag.
    if (units == 131) {
      EXPECT_NE(r.output.find("dir=" + dir + "/" + name + " invalid=0"), std::string::npos) << r.output;
    } else {
      EXPECT_NE(r.output.find("cfg: invalid game directory: maximum 131 UTF-16 units, no newlines; "
                              "using " + dir),
                std::string::npos)
          << r.output;
      EXPECT_NE(r.output.find("dir=" + dir + " invalid=1"), std::string::npos);
    }
  }
}

TEST(CfgGameDir, Utf16Units) {
  struct {
    const char *text;
    size_t units;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"\xC3\xA9", 1},          // two bytes, one unit
      {"\xE2\x82\xAC", 1},      // three bytes
      {"\xF0\x9F\x98\x80", 2},  // beyond the basic plane: a surrogate pair
      {"\xFF", 1},              // broken: one replacement
      {"\xC3", 1},              // truncated
      {"\x80\x80", 2},          // stray continuation bytes
      {"\xE2\x82", 2},          // truncated three-byte sequence: each byte alone
      {"a\xED\xA0\x80z", 5},    // an encoded surrogate is no character
  };
  // Bytes that form no valid character count one unit apiece, so the encoded surrogate between a
  // and z gives 1 + 3 + 1 = 5.
  for (auto c : cases) EXPECT_EQ(cfg_utf16_units(c.text), c.units) << c.text;
}

// Paths that are absolute in any of the three styles come back unchanged, a relative one is joined
// to the executable's folder, and empty, null or multi-line ones are refused.
TEST_F(Init, ResolvingAGameFolder) {
  ChildResult r = run_in_child([&] {
    cfg_init_from((dir + "/kzv").c_str());
    const char *paths[] = {"/abs/game", "\\\\server\\game", "D:\\games", "rel/game", "", "a\nb",
                           "a\rb", nullptr};
    for (const char *p : paths) {
      char out[CFG_GAME_DIR_MAX];
      printf("[%s]\n", cfg_resolve_game_dir(p, out) ? out : "rejected");
    }
    // With the leading slash this is longer than the output buffer, so it has to be refused rather
    // than cut short or written past the end.
    std::string huge(CFG_GAME_DIR_MAX, 'a');
    char out[CFG_GAME_DIR_MAX];
    printf("huge=%d\n", cfg_resolve_game_dir(("/" + huge).c_str(), out));
  });
  EXPECT_NE(r.output.find("[/abs/game]\n[\\\\server\\game]\n[D:\\games]\n[" + dir +
                          "/rel/game]\n[rejected]\n[rejected]\n[rejected]\n[rejected]\nhuge=0\n"),
            std::string::npos)
      << r.output;
  // Without the executable's path there is no folder for a relative path.
  ChildResult none = run_in_child([] {
    // With no executable path there is also no settings file to write, so the save reports 0,
    // unlike the merely missing file above.
    cfg_init_from(nullptr);
    char out[CFG_GAME_DIR_MAX];
    printf("rel=%d game_dir=[%s] save=%d\n", cfg_resolve_game_dir("rel", out), cfg_game_dir(),
           cfg_save());
  });
  EXPECT_NE(none.output.find("rel=0 game_dir=[] save=0"), std::string::npos) << none.output;
}

// A selection applies from the next start: the current folder stays as it is, while the full path
// is written to the file. The pending fps change is saved along with it.
TEST_F(Init, SelectingAGameFolderForTheNextStart) {
  write_text(path("kzv.ini"), "[display]\nfps = 30\n");
  ChildResult r = run_in_child([&] {
    cfg_init_from((dir + "/kzv").c_str());
    cfg_set("KZV_FPS", "60");
    int ok = cfg_select_game_dir("games/one");
    printf("ok=%d dir=%s invalid=%d\n", ok, cfg_game_dir(), cfg_game_dir_invalid());
    printf("bad=%d invalid=%d\n", cfg_select_game_dir("x\ny"), cfg_game_dir_invalid());
  });
  EXPECT_NE(r.output.find("ok=1 dir=" + dir + " invalid=0\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("cfg: game directory rejected: maximum 131 UTF-16 units, no newlines"),
            std::string::npos);
  EXPECT_NE(r.output.find("bad=0 invalid=1\n"), std::string::npos);
  EXPECT_EQ(read_text(path("kzv.ini")),
            "[display]\nfps = 60\n\n[launcher]\ngame_dir = \"" + dir + "/games/one\"\n");
}

// The environment would override the stored choice at the next start too, so the call returns 0
// and leaves the file untouched.
TEST_F(Init, SelectingIsRefusedWhenTheEnvironmentChoosesTheFolder) {
  write_text(path("kzv.ini"), "fps = 30\n");
  EnvVar env("KZV_GAME_DIR", dir.c_str());
  ChildResult r = run_in_child([&] {
    cfg_init_from((dir + "/kzv").c_str());
    printf("ok=%d\n", cfg_select_game_dir("/elsewhere"));
  });
  EXPECT_NE(r.output.find("ok=0"), std::string::npos) << r.output;
  EXPECT_EQ(read_text(path("kzv.ini")), "fps = 30\n");
}

TEST_F(Init, AFailedSelectionPutsThePreviousFolderBack) {
  std::filesystem::create_directories(path("game"));
  write_text(path("kzv.ini"), "game_dir = " + dir + "/game\n");
  write_text(path("game/kzv.ini"), "fps = 30\n");
  ChildResult r = run_in_child([&] {
    cfg_init_from((dir + "/kzv").c_str());
    // The executable folder's file turns into a folder: it can be neither read nor replaced.
    std::filesystem::remove(dir + "/kzv.ini");
    // The inner folder x keeps kzv.ini from being an empty folder, so it cannot simply be removed
    // to make way for a file.
    std::filesystem::create_directories(dir + "/kzv.ini/x");
    cfg_set("KZV_FPS", "60");
    int ok = cfg_select_game_dir("/other");
    printf("ok=%d game_dir=%s\n", ok, show(cfg_get("KZV_GAME_DIR")).c_str());
    // A second change after the failure shows that saves still go to the game folder's file and
    // that the earlier fps change is still pending.
    cfg_set("KZV_HDR", "off");
    printf("save=%d\n", cfg_save());
  });
  EXPECT_NE(r.output.find("ok=0 game_dir=" + dir + "/game\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("save=1"), std::string::npos);
  // The pending change reached the game folder's file; the folder choice did not.
  EXPECT_EQ(read_text(path("game/kzv.ini")), "fps = 60\n\n[display]\nhdr = off\n");
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

// The value put back after a failed choice is the store's own: emptying the store frees each
// text once, whether the folder was set before or not.
TEST_F(Init, AFailedSelectionLeavesTheStoreWhole) {
  // The first text has a previous folder to put back, the second has none, so there the key must
  // become unset again.
  for (const char *before : {"game_dir = /g\n", "fps = 30\n"}) {
    write_text(path("kzv.ini"), before);
    ChildResult r = run_in_child([&] {
      cfg_init_from((dir + "/kzv").c_str());
      std::filesystem::remove(dir + "/kzv.ini");
      std::filesystem::create_directories(dir + "/kzv.ini/x");
      printf("ok=%d game_dir=%s\n", cfg_select_game_dir("/other"), show(cfg_get("KZV_GAME_DIR")).c_str());
      // Loading a file that does not exist empties the store. A text freed twice would typically
      // end the child here, before it prints the next line or exits with 0.
      cfg_load((dir + "/none.ini").c_str());
      printf("emptied\n");
    });
    // The child left a folder at this path, and the next round has to write a plain file there.
    std::filesystem::remove_all(path("kzv.ini"));
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find(std::string("ok=0 game_dir=") + (before[0] == 'g' ? "/g" : "<null>") +
                            "\nemptied\n"),
              std::string::npos)
        << r.output;
  }
}

// Settings in a game folder are optional, so unlike the executable's folder, their absence is not
// logged.
TEST_F(Init, AGameFolderWithoutASettingsFileIsQuiet) {
  std::filesystem::create_directories(path("game"));
  write_text(path("kzv.ini"), "game_dir = game\n");
  ChildResult r = run_in_child([&] { cfg_init_from((dir + "/kzv").c_str()); });
  EXPECT_NE(r.output.find("cfg: game directory " + path("game")), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("not used"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("no settings file"), std::string::npos) << r.output;
}

TEST_F(Init, HandheldDeviceIsLogged) {
  EnvVar env("KZV_DEVICE_PROFILE", "deck");
  ChildResult r = run_in_child([&] { cfg_init_from((dir + "/kzv").c_str()); });
  EXPECT_NE(r.output.find("cfg: device profile Steam Deck: defaults for the keys kzv.ini does not "
                          "set (KZV_DEVICE_PROFILE=desktop turns it off)"),
            std::string::npos)
      << r.output;
}

// An unset variable falls back to the default text, which follows the same rules. Just "0" gives 0
// and lower-case "ab" gives 2; other words such as "00", "AB" or even "off" give 1.
TEST_F(Init, Knobs) {
  struct {
    const char *value, *def;
    int want;
  } cases[] = {
      {nullptr, "1", 1}, {nullptr, "0", 0}, {"", "0", 0},   {"0", "1", 0},  {"00", "0", 1},
      {"ab", "0", 2},    {"AB", "0", 1},    {"off", "0", 1}, {nullptr, "ab", 2}, {nullptr, "", 1},
  };
  for (auto c : cases) {
    EnvVar v("KZV_CORE_NUM_GATE", c.value);
    EXPECT_EQ(rt_knob("CORE_NUM_GATE", c.def), c.want) << (c.value ? c.value : "unset") << " " << c.def;
  }
  // The default is "0", so a result of 2 can only come from the loaded settings text.
  load("core_num_gate = ab\n");
  EXPECT_EQ(rt_knob("CORE_NUM_GATE", "0"), 2);
}

// Time is cut into blocks of s, and the pattern 0 1 1 0 repeats every four. For example, 2.5 s
// lies in block 2 and gives 1, and 4.5 s lies in block 4, which starts the pattern again with 0.
// Inverting swaps the two values.
TEST(CfgAb, BlocksRunABBA) {
  const i64 s = 1000000;
  int want[] = {0, 1, 1, 0, 0, 1, 1, 0};
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ(cfg_ab_block(i * s + s / 2, s, 0), want[i]) << i;
    EXPECT_EQ(cfg_ab_block(i * s + s / 2, s, 1), !want[i]) << i;
  }
  // A block includes its start and excludes its end, so the last microsecond before s still
  // belongs to block 0.
  EXPECT_EQ(cfg_ab_block(s - 1, s, 0), 0);
  EXPECT_EQ(cfg_ab_block(s, s, 0), 1);
  EXPECT_EQ(cfg_ab_block(-1, s, 0), 0);  // the world clock has not started
  EXPECT_EQ(cfg_ab_block(-1, s, 1), 0);
  // A block length of 0 means no blocks: the result is 0 even when inverted, and nothing is
  // divided by it.
  EXPECT_EQ(cfg_ab_block(5 * s, 0, 1), 0);
}

TEST(CfgAb, UnsetMeansNoBBlocks) {
  EnvVar ab("KZV_AB", nullptr);
  ChildResult r = run_in_child([] { printf("ab=%d\n", rt_ab()); });
  EXPECT_NE(r.output.find("ab=0"), std::string::npos);
  EnvVar ab2("KZV_AB", "2");
  EnvVar inv("KZV_AB_INVERT", "1");
  // Two calls in one process, so that a message logged per call would appear twice.
  r = run_in_child([] { printf("ab=%d %d\n", rt_ab(), rt_ab()); });
  // Logged once; no B block before the world clock starts.
  EXPECT_EQ(r.output.find("perf: A/B blocks in the order B A A B (KZV_AB_INVERT)"),
            r.output.rfind("perf: A/B blocks"));
  // The search from the front and the one from the back also agree when both find nothing, so this
  // check is needed to prove that the message was logged at all.
  EXPECT_NE(r.output.find("perf: A/B blocks"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("ab=0 0\n"), std::string::npos);
}

// Frame pacing hands its world clock down to the settings; the blocks follow whatever clock was
// handed, and none means the clock has not started.
TEST(CfgAb, BlocksFollowTheWorldClockHandedDown) {
  // Blocks last 1 s here. The six times give 0 before the start, then blocks 0, 1, 2, 3 and 5,
  // which are 0, 1, 1, 0 and 1: together 001101.
  EnvVar ab("KZV_AB", "1");
  EnvVar inv("KZV_AB_INVERT", nullptr);
  ChildResult r = run_in_child([] {
    // Static, so that the clock function can read it without a capture.
    static i64 now_us;
    cfg_set_world_clock([] { return now_us; });
    for (i64 t : {-1ll, 500000ll, 1500000ll, 2500000ll, 3500000ll, 5500000ll}) {
      now_us = t;
      printf("%d", rt_ab());
    }
    cfg_set_world_clock(nullptr);
    // This time gave 1 while the clock was attached, so the 0 printed next shows that the removed
    // clock is no longer asked.
    now_us = 1500000;
    printf(" %d\n", rt_ab());
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("001101 0\n"), std::string::npos) << r.output;
}

}  // namespace
