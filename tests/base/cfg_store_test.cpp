/*
 * Drives the settings store through its calls and pins what a reader then sees: the environment
 * first, then the value stored by a file or cfg_set, then a handheld default and, for the typed
 * readers, the default of the table row. Cases that end the process or whose log lines matter run
 * in a child process, and the parent checks the captured output and exit code. What a child stores
 * stays in that child, so it prints what it reads, while a file it saves can be read back by the
 * parent. The last two tests run reader threads against a writer.
 */
#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/base/cfg_internal.h"
#include "tests/base/cfg_test_util.h"

namespace {

using Store = CfgTest;

// Turns null into a visible word, so that a key with no value (null) and a key set to the empty
// string ("") give different results in the checks.
std::string get(const char *name) {
  const char *v = cfg_get(name);
  return v ? v : "<null>";
}

// One rule per line: a byte order mark, CRLF, blanks and a pair of quotes are dropped, and a
// bracketed line is a header even with '=' in it. An empty value counts as none, so "quality ="
// leaves the earlier "high" in place. A lone quote is kept, and "gpu_name = a = b" splits at the
// first '=' only. The last line needs no line end.
TEST_F(Store, ReadsTheFileLineByLine) {
  ChildResult r = run_in_child([&] {
    load("\xEF\xBB\xBF"
         "kzv_fps = \"60\"\r\n"
         "\t  Volume\t=  40 \t\r\n"
         "# fullscreen = 1\n"
         "; hdr = off\n"
         "[trace = x]\n"
         "no equals sign\n"
         "lang =\n"
         "quality = high\n"
         "quality =\n"
         "skip_movies = \"\n"
         "mystery = 7\n"
         "gpu_name = a = b");
    printf("FPS=%s VOLUME=%s FULLSCREEN=%s HDR=%s TRACE=%s LANG=%s QUALITY=%s SKIP=%s "
           "MYSTERY=%s GPU=%s\n",
           get("KZV_FPS").c_str(), get("KZV_VOLUME").c_str(), get("KZV_FULLSCREEN").c_str(),
           get("KZV_HDR").c_str(), get("KZV_TRACE").c_str(), get("KZV_LANG").c_str(),
           get("KZV_QUALITY").c_str(), get("KZV_SKIP_MOVIES").c_str(), get("kzv_mystery").c_str(),
           get("KZV_GPU_NAME").c_str());
  });
  // MYSTERY is null here although the file sets it: it is asked for as "kzv_mystery", and a read
  // reaches the store only through the upper-case prefix.
  EXPECT_NE(r.output.find("FPS=60 VOLUME=40 FULLSCREEN=<null> HDR=<null> TRACE=<null> "
                          "LANG=<null> QUALITY=high SKIP=\" MYSTERY=<null> GPU=a = b\n"),
            std::string::npos)
      << r.output;
  // Comment and header lines count too, so the reported numbers match what an editor shows.
  EXPECT_NE(r.output.find("cfg: kzv.ini line 6: no '=' in 'no equals sign'"), std::string::npos);
  EXPECT_NE(r.output.find("cfg: kzv.ini line 11: unknown key 'MYSTERY'"), std::string::npos);
}

// A key the table does not know is kept and cfg_get returns it, but cfg_value needs a row for its
// default and exits with code 70 without one.
TEST_F(Store, UnknownKeyIsStoredAndReadableButHasNoRow) {
  load("mystery = 7\n");
  EXPECT_EQ(get("KZV_MYSTERY"), "7");
  ChildResult r = run_in_child([] { cfg_value("KZV_MYSTERY"); });
  EXPECT_EQ(r.exit_code, 70);
  EXPECT_NE(r.output.find("FATAL: cfg: KZV_MYSTERY has no row in the settings table"),
            std::string::npos);
}

// PLAYER is a known key without a row. A value in the environment does not help: the row is
// required even when its default would not be used.
TEST_F(Store, TypedReadersOfAKeyWithoutARowEndTheProcessEvenWhenItIsSet) {
  EnvVar player("KZV_PLAYER", "2");
  // Lambdas without captures convert to plain function pointers, so the four readers fit in one
  // array and each gets a child of its own to end.
  void (*readers[])() = {
      [] { cfg_value("KZV_PLAYER"); },
      [] { cfg_bool("KZV_PLAYER"); },
      [] { cfg_int("KZV_PLAYER"); },
      [] { cfg_double("KZV_PLAYER"); },
  };
  for (auto read : readers) {
    ChildResult r = run_in_child(read);
    EXPECT_EQ(r.exit_code, 70);
    EXPECT_NE(r.output.find("has no row in the settings table"), std::string::npos);
  }
  EXPECT_EQ(get("KZV_PLAYER"), "2");
}

TEST_F(Store, EnvironmentComesFirstEvenWhenEmpty) {
  load("fps = 30\n");
  {
    EnvVar fps("KZV_FPS", "60");
    EXPECT_EQ(get("KZV_FPS"), "60");
    EXPECT_TRUE(cfg_from_env("KZV_FPS"));
  }
  {
    // A variable set to nothing still hides the file's 30. cfg_get hands back the empty string,
    // while cfg_value takes empty as unset and goes to the row default "auto", not back to the
    // file.
    EnvVar fps("KZV_FPS", "");
    EXPECT_EQ(get("KZV_FPS"), "");
    EXPECT_TRUE(cfg_from_env("KZV_FPS"));
    EXPECT_STREQ(cfg_value("KZV_FPS"), "auto");
  }
  {
    // Names in the environment are case-sensitive; the file's keys are not.
    EnvVar lower("kzv_fps", "15");
    // Each name is looked up in the environment exactly as spelled. "kzv_fps" finds the variable;
    // "KZV_fPs" finds none and falls through to the store, where the case after the prefix does
    // not matter.
    EXPECT_EQ(get("KZV_FPS"), "30");
    EXPECT_EQ(get("kzv_fps"), "15");
    EXPECT_EQ(get("KZV_fPs"), "30");
  }
  EXPECT_FALSE(cfg_from_env("KZV_FPS"));
}

// The comparison is with the whole text "0": nothing is trimmed or parsed, so " 0", "00" and
// "false" all read as true.
TEST_F(Store, BoolIsFalseOnlyForExactlyZero) {
  struct {
    const char *value;
    int want;
  } cases[] = {{"0", 0}, {"00", 1}, {"false", 1}, {"no", 1}, {"1", 1}, {" 0", 1}};
  for (auto c : cases) {
    EnvVar v("KZV_MOTION", c.value);
    EXPECT_EQ(cfg_bool("KZV_MOTION"), c.want) << c.value;
  }
  EnvVar unset("KZV_MOTION", nullptr);
  EXPECT_EQ(cfg_bool("KZV_MOTION"), 1);  // the default "1"
}

// A value must be a number to its last character: "12abc" gives the default 64, not 12. The range
// depends on the reader: 99999999999 does not fit an int, so cfg_int gives 64 while cfg_double
// returns it. "nan" is refused, which leaves the default 0.6, or 0 as an integer.
TEST_F(Store, NumbersFallBackToTheRowDefault) {
  struct {
    const char *key, *value;
    int want_int;
    double want_double;
  } cases[] = {
      {"KZV_SPLIT_DRAWS", "12", 12, 12},
      {"KZV_SPLIT_DRAWS", "12abc", 64, 64},
      {"KZV_SPLIT_DRAWS", "99999999999", 64, 99999999999.0},
      {"KZV_SPLIT_DRAWS", "-7", -7, -7},
      {"KZV_RUMBLE_CURVE", "0.9", 0, 0.9},  // an integer read of a fraction gives the default, truncated
      {"KZV_RUMBLE_CURVE", "nan", 0, 0.6},
      {"KZV_GPU_INDEX", nullptr, 0, 0},  // an empty default reads as 0
      {"KZV_FPS", "fast", 0, 0},         // a default that is no number reads as 0
  };
  for (auto c : cases) {
    EnvVar v(c.key, c.value);
    EXPECT_EQ(cfg_int(c.key), c.want_int) << c.key << "=" << (c.value ? c.value : "");
    EXPECT_DOUBLE_EQ(cfg_double(c.key), c.want_double) << c.key << "=" << (c.value ? c.value : "");
  }
  EXPECT_STREQ(cfg_value("KZV_GPU_INDEX"), "");
}

TEST_F(Store, SetStoresAtOnceAndMovesTheVersion) {
  // Only the difference is checked, as the counter need not start at 0. Two of the five calls
  // below count; the missing prefix and the null value change neither the version nor the stored
  // 30.
  u32 v0 = cfg_version();
  cfg_set("KZV_FPS", "30");
  cfg_set("KZV_FPS", "30");  // unchanged, still counted
  cfg_set("fps", "60");      // no prefix: ignored
  cfg_set("KZV_FPS", nullptr);
  EXPECT_EQ(cfg_version() - v0, 2u);
  EXPECT_EQ(get("KZV_FPS"), "30");
  cfg_set("kzv_fps", "45");  // the prefix is case-sensitive
  EXPECT_EQ(get("KZV_FPS"), "30");
  cfg_set("KZV_fps", "45");
  EXPECT_EQ(get("KZV_FPS"), "45");
}

// The limit counts the characters after the prefix. Only cfg_set cuts: 70 letters are stored under
// the first 63, and a read with all 70 finds nothing because the reader does not shorten its key.
TEST_F(Store, SetCutsLongKeysTo63Characters) {
  std::string key(70, 'A');
  cfg_set(("KZV_" + key).c_str(), "1");
  EXPECT_EQ(get(("KZV_" + key.substr(0, 63)).c_str()), "1");
  EXPECT_EQ(get(("KZV_" + key).c_str()), "<null>");
}

// The store is written out as lines of "key = value", so a line break in a value would become a
// second setting on the next load, here "fps = 5". A '=' or a line break in a key, or an empty
// key, is refused as well. A refused call leaves the version alone.
TEST_F(Store, SetRefusesWhatWouldAddLinesToTheFile) {
  load("[audio]\nvolume = 40\n");
  std::string before = read_text(path("kzv.ini"));
  u32 v0 = cfg_version();
  ChildResult r = run_in_child([&] {
    cfg_set("KZV_VOLUME", "50\nfps = 5");
    cfg_set("KZV_VOLUME", "50\r");
    cfg_set("KZV_A=B", "1");
    cfg_set("KZV_A\nB", "1");
    cfg_set("KZV_", "1");
    printf("saved=%d version=%u\n", cfg_save_to(path("kzv.ini").c_str()), cfg_version() - v0);
  });
  EXPECT_NE(r.output.find("saved=1 version=0\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("cfg: refusing a value for KZV_VOLUME: it holds a line break"),
            std::string::npos);
  EXPECT_NE(r.output.find("cfg: refusing to set 'KZV_A=B'"), std::string::npos);
  // The save succeeds and, with nothing changed, gives back the same bytes, header included.
  EXPECT_EQ(read_text(path("kzv.ini")), before);
}

TEST_F(Store, ALoneCarriageReturnEndsALine) {
  ChildResult r = run_in_child([&] {
    load("volume = 10\rmotion = 0\r[audio]\rno equals\rrumble_strength = 90\r\n"
         "fps = 30\n\rhdr = off");
    printf("VOLUME=%s MOTION=%s RUMBLE=%s FPS=%s HDR=%s\n", get("KZV_VOLUME").c_str(),
           get("KZV_MOTION").c_str(), get("KZV_RUMBLE_STRENGTH").c_str(), get("KZV_FPS").c_str(),
           get("KZV_HDR").c_str());
  });
  EXPECT_NE(r.output.find("VOLUME=10 MOTION=0 RUMBLE=90 FPS=30 HDR=off\n"), std::string::npos)
      << r.output;
  // CRLF is one line end, LF then CR two.
  EXPECT_NE(r.output.find("cfg: kzv.ini line 4: no '=' in 'no equals'"), std::string::npos);
}

// Unknown keys, one each, then lines without '=': 30 of each, 20 named, the rest counted.
TEST_F(Store, ManyUnknownKeysAndBadLinesAreNamedOnlySoOften) {
  std::string text;
  // Each key appears twice, so the limit is seen to count keys and not lines: 30 keys less 20
  // named leaves 10, where 60 lines would leave 40.
  for (int i = 0; i < 30; i++) text += "u" + std::to_string(i) + " = 1\nu" + std::to_string(i) + " = 2\n";
  for (int i = 0; i < 30; i++) text += "bad line " + std::to_string(i) + "\n";
  ChildResult r = run_in_child([&] { load(text); });
  size_t named = 0, bad = 0;
  // Moving on by one after a match keeps find from returning the same place again. The closing
  // summaries say "unknown keys" and "without '='", so neither search counts them.
  for (size_t at = 0; (at = r.output.find("unknown key '", at)) != std::string::npos; at++) named++;
  for (size_t at = 0; (at = r.output.find("no '='", at)) != std::string::npos; at++) bad++;
  EXPECT_EQ(named, 20u) << r.output;
  EXPECT_EQ(bad, 20u) << r.output;
  EXPECT_NE(r.output.find("cfg: " + path("kzv.ini") + ": 10 more unknown keys not listed"),
            std::string::npos);
  EXPECT_NE(r.output.find("cfg: " + path("kzv.ini") + ": 10 more lines without '=' not listed"),
            std::string::npos);
}

// The store grows: keys past any fixed count are read, set and saved, and the log stays short.
TEST_F(Store, TheStoreGrowsAndKeepsTheLogShort) {
  std::string text;
  for (int i = 0; i < 100000; i++) text += "k" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  text += "gpu = opengl\n";
  ChildResult r = run_in_child([&] {
    load(text);
    cfg_set("KZV_FPS", "30");
    printf("K511=%s K512=%s K99999=%s GPU=%s FPS=%s\n", get("KZV_K511").c_str(), get("KZV_k512").c_str(),
           get("KZV_K99999").c_str(), get("KZV_GPU").c_str(), get("KZV_FPS").c_str());
    printf("saved=%d\n", cfg_save_to(path("kzv.ini").c_str()));
  });
  EXPECT_NE(r.output.find("K511=511 K512=512 K99999=99999 GPU=opengl FPS=30\n"), std::string::npos)
      << r.output.substr(0, 4000);
  EXPECT_NE(r.output.find("saved=1\n"), std::string::npos);
  // The loaded text keeps its order and wording. The one new key goes to the end, after a blank
  // line and under the header of its section.
  EXPECT_EQ(read_text(path("kzv.ini")), text + "\n[display]\nfps = 30\n");
  // 100000 unknown keys less the 20 named ones; gpu is a known key and is not counted.
  EXPECT_NE(r.output.find("99980 more unknown keys not listed"), std::string::npos);
  EXPECT_LT(std::count(r.output.begin(), r.output.end(), '\n'), 30);
}

TEST_F(Store, AFileOfMoreKeysThanAnyoneWritesIsNotUsed) {
  std::string text;
  // The loop runs to the limit inclusive, which makes one key more than allowed. The file is then
  // refused as a whole, so even the first key, K0, is absent.
  for (int i = 0; i <= CFG_FILE_KEYS_MAX; i++) text += "k" + std::to_string(i) + "=1\n";
  write_text(path("kzv.ini"), text);
  ChildResult r = run_in_child([&] {
    printf("load=%d K0=%s\n", cfg_load(path("kzv.ini").c_str()), get("KZV_K0").c_str());
  });
  EXPECT_NE(r.output.find("load=0 K0=<null>\n"), std::string::npos) << r.output.substr(0, 4000);
  EXPECT_NE(r.output.find("cfg: settings file " + path("kzv.ini") + " not used: it holds more than " +
                          std::to_string(CFG_FILE_KEYS_MAX) + " settings"),
            std::string::npos);
}

// An empty file is a success, told from a failed load by the return value 1 and an empty error
// text.
TEST_F(Store, AnEmptyFileIsReadWithNoKeys) {
  write_text(path("kzv.ini"), "");
  EXPECT_EQ(cfg_load(path("kzv.ini").c_str()), 1);
  EXPECT_STREQ(cfg_load_error(), "");
}

TEST_F(Store, ResetClearsValuesTheEnvironmentDoesNotSet) {
  load("fps = 30\nvolume = 40\n");
  u32 v0 = cfg_version();
  // Keys may come with or without the prefix and in either case, and a null entry is skipped.
  const char *keys[] = {"KZV_FPS", "volume", "HDR", nullptr};
  EnvVar volume("KZV_VOLUME", "70");
  EXPECT_EQ(cfg_reset(keys, 4), 1);  // FPS only: VOLUME is the environment's, HDR has no value
  EXPECT_EQ(cfg_version(), v0 + 1);
  EXPECT_EQ(get("KZV_FPS"), "<null>");
  EXPECT_STREQ(cfg_value("KZV_FPS"), "auto");
  // FPS is already cleared, so this call counts nothing and leaves the version where it was.
  EXPECT_EQ(cfg_reset(keys, 1), 0);
  EXPECT_EQ(cfg_version(), v0 + 1);
  cfg_set("KZV_FPS", "60");
  EXPECT_EQ(get("KZV_FPS"), "60");
}

// A handheld default ranks below the environment and the store but above the row default. FPS has
// no handheld default and stays null.
TEST_F(Store, HandheldDefaultsFillOnlyWhatNothingElseSets) {
  std::string dmi = path("dmi");
  std::filesystem::create_directories(dmi);
  write_text(dmi + "/board_vendor", "Valve\n");
  write_text(dmi + "/product_name", "Jupiter\n");
  cfg_set_dmi_dir(dmi.c_str());
  load("window_size = 800x600\n");
  EXPECT_EQ(get("KZV_FULLSCREEN"), "1");
  EXPECT_EQ(get("KZV_WINDOW_SIZE"), "800x600");
  EXPECT_EQ(get("KZV_VK_PRESENT"), "fifo");
  EXPECT_EQ(get("KZV_RESOLUTION"), "720");
  EXPECT_EQ(get("KZV_FPS"), "<null>");
  EXPECT_STREQ(cfg_value("KZV_RESOLUTION"), "720");
  const char *keys[] = {"RESOLUTION"};
  // Clearing the user's 1080 uncovers the handheld 720 again, not the row default.
  cfg_set("KZV_RESOLUTION", "1080");
  cfg_reset(keys, 1);
  EXPECT_EQ(get("KZV_RESOLUTION"), "720");
  EnvVar env("KZV_FULLSCREEN", "0");
  EXPECT_EQ(get("KZV_FULLSCREEN"), "0");
}

// The profile in the environment decides before the one in the file, and either decides before the
// hardware; "auto" leaves it to the hardware. Vendor and product must both be there and match
// whole, apart from the line end, so "Valve Corp" fails. SteamDeck counts only as "1".
TEST_F(Store, HandheldDetection) {
  struct {
    const char *vendor, *product, *profile_env, *profile_file, *steamdeck;
    int deck;
  } cases[] = {
      {"Valve", "Jupiter", nullptr, nullptr, nullptr, 1},
      {"Valve\r", "Galileo\r", nullptr, nullptr, nullptr, 1},
      {"Valve", "Jupiter", "auto", nullptr, nullptr, 1},
      {"Valve", "Other", nullptr, nullptr, nullptr, 0},
      {"Valve Corp", "Jupiter", nullptr, nullptr, nullptr, 0},
      {nullptr, "Jupiter", nullptr, nullptr, nullptr, 0},
      {"Valve", nullptr, nullptr, nullptr, nullptr, 0},
      {"Valve", "Jupiter", "desktop", nullptr, nullptr, 0},
      {"Valve", "Jupiter", nullptr, "desktop", nullptr, 0},
      {nullptr, nullptr, "deck", nullptr, nullptr, 1},
      {nullptr, nullptr, nullptr, "deck", nullptr, 1},
      {nullptr, nullptr, "desktop", "deck", nullptr, 0},
      {nullptr, nullptr, nullptr, nullptr, "1", 1},
      {nullptr, nullptr, nullptr, nullptr, "yes", 0},
  };
  int i = 0;
  for (auto c : cases) {
    // A folder for each case keeps one case's DMI files out of the next, which matters where a
    // file is meant to be absent.
    std::string dmi = path(("dmi" + std::to_string(i++)).c_str());
    std::filesystem::create_directories(dmi);
    if (c.vendor) write_text(dmi + "/board_vendor", std::string(c.vendor) + "\n");
    if (c.product) write_text(dmi + "/product_name", std::string(c.product) + "\n");
    // A file is loaded even when the case has no profile, so that "deck" from an earlier case's
    // file does not decide this one.
    load(c.profile_file ? std::string("device_profile = ") + c.profile_file + "\n" : "x = 1\n");
    EnvVar profile("KZV_DEVICE_PROFILE", c.profile_env);
    EnvVar steamdeck("SteamDeck", c.steamdeck);
    cfg_set_dmi_dir(dmi.c_str());
    // VK_PRESENT serves as the sign of a handheld: neither the file nor the case sets it, so
    // "fifo" can only be the handheld default. The index has already moved on, hence i - 1.
    EXPECT_EQ(get("KZV_VK_PRESENT"), c.deck ? "fifo" : "<null>") << "case " << i - 1;
  }
}

TEST_F(Store, EachActiveListsStoredValuesThenKnownEnvironmentKeys) {
  load("fps = 30\nmystery = 1\nvolume = 5\n");
  const char *keys[] = {"VOLUME"};
  cfg_reset(keys, 1);
  EnvVar env1("KZV_HDR", "off");
  EnvVar env2("KZV_NOT_A_KNOWN_KEY", "1");
  std::vector<std::string> seen;
  // The callback has no captures, so the vector travels through the context pointer.
  cfg_each_active(
      [](const char *key, const char *value, int from_env, void *ctx) {
        auto *out = (std::vector<std::string> *)ctx;
        std::string line = std::string(key) + "=" + value + (from_env ? " env" : "");
        // The machine running the test may have settings of its own in the environment. Those are
        // dropped, except the expected HDR and the unknown key, which must show up as a failure if
        // it is ever listed.
        if (!from_env || line == "HDR=off env" || line.rfind("NOT_A", 0) == 0) out->push_back(line);
      },
      &seen);
  EXPECT_EQ(seen, (std::vector<std::string>{"FPS=30", "MYSTERY=1", "HDR=off env"}));
}

// The key has a value before the threads start, so null is as wrong as a mixture of the two texts.
// A reader compares after cfg_get has returned, when the writer may already have replaced the
// value, so the old text must stay intact.
TEST_F(Store, ReadersSeeWholeValuesWhileAWriterChangesThem) {
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  cfg_set("KZV_FPS", "30");
  std::vector<std::thread> readers;
  for (int t = 0; t < 2; t++)
    readers.emplace_back([&] {
      while (!stop.load()) {
        const char *v = cfg_get("KZV_FPS");
        if (!v || (strcmp(v, "30") != 0 && strcmp(v, "60") != 0)) bad++;
        // These keys are being added meanwhile, so the lookups meet both absent and fresh entries.
        for (int i = 0; i < 8; i++) cfg_get(("KZV_K" + std::to_string(i)).c_str());
      }
    });
  for (int i = 0; i < 2000; i++) {
    cfg_set("KZV_FPS", i % 2 ? "30" : "60");
    if (i < 100) cfg_set(("KZV_K" + std::to_string(i)).c_str(), "1");
  }
  stop = true;
  for (auto &t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
}

// The OLD keys are stored before the threads start and never touched again, so a single null means
// that growth hid an existing entry.
TEST_F(Store, ReadersFindEveryKeyWhileTheStoreGrows) {
  for (int i = 0; i < 8; i++) cfg_set(("KZV_OLD" + std::to_string(i)).c_str(), "1");
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::atomic<int> seen_new{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 2; t++)
    readers.emplace_back([&] {
      while (!stop.load()) {
        for (int i = 0; i < 8; i++)
          if (!cfg_get(("KZV_OLD" + std::to_string(i)).c_str())) bad++;
        // A key being added may be absent or complete, but must not appear with another text.
        const char *v = cfg_get("KZV_NEW3000");
        if (v && strcmp(v, "3000") != 0) bad++;
        if (v) seen_new++;
      }
    });
  for (int i = 0; i < 5000; i++) {
    std::string n = std::to_string(i);
    cfg_set(("KZV_NEW" + n).c_str(), n.c_str());
  }
  stop = true;
  for (auto &t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_STREQ(cfg_get("KZV_NEW4999"), "4999");
}

}  // namespace
