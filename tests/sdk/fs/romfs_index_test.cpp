// The game data index and its overlay folders: loose folders, mod lists, conflicts between
// overlays, and the checks that end the process when a manifest does not match.
#include <unistd.h>

#include <cstring>
#include <functional>

#include "tests/sdk/fs/romfs_test_util.h"

namespace {

using namespace romfs_test;

// Checks how the game data index is built from a loose folder and how overlay folders are layered
// on top of it. The fixture tests put files on disk, choose overlays through environment variables
// or the language hook, build the index, then check the log, the rows and, after a mount, the
// bytes read. Settings have to be in place before the build, which is when they take effect.
// Builds that should end the process run in a child, so that its exit code and output can be
// examined. The mod list parser is also tested directly, without an index.
class RomfsIndex : public RomfsTest {};

TEST_F(RomfsIndex, LooseFolderRowsAndDotNames) {
  game("b/two.bin", B("22"));
  game("a.txt", B("1"));
  game("b/.dot", B("dot file in a folder"));
  game("\xc3\xa9t\xc3\xa9/x", B("utf-8"));
  game("Mals/EUfr/Msg.txt", B("fr"));
  game("empty", B(""));
  ASSERT_TRUE(romfsw::write_file(romfs_path + "/.git/config", B("not game data")));
  ASSERT_TRUE(romfsw::write_file(romfs_path + "/.top", B("not game data")));
  // The link points at a real game file, yet it gets no row: the expected list holds the six
  // regular files and leaves out the link and both top-level dot names.
  ASSERT_EQ(symlink("a.txt", (romfs_path + "/link").c_str()), 0);
  std::string log = build();
  EXPECT_TRUE(has(log, "RomFS ready: 6 loose files under " + romfs_path + ", 0 overlays, 0 added")) << log;

  // Rows are in byte order of their names: upper case before lower case, "b/.dot" before
  // "b/two.bin" because '.' sorts below 't', and the UTF-8 name last because its first byte is
  // 0xc3.
  const char *want[] = {"Mals/EUfr/Msg.txt", "a.txt", "b/.dot", "b/two.bin", "empty", "\xc3\xa9t\xc3\xa9/x"};
  ASSERT_EQ(romfs_file_count(), 6u);
  for (u64 i = 0; i < 6; ++i) {
    // Both start at 9 so that the zero offset, and the zero size of "empty", must have been
    // written by the call.
    u64 off = 9, size = 9;
    ASSERT_STREQ(romfs_entry(i, &off, &size), want[i]);
    EXPECT_EQ(off, 0u);
    EXPECT_EQ(size, files[want[i]].size()) << want[i];
    char buf[4096];
    EXPECT_EQ(std::string(romfs_source_path(i, buf, sizeof buf)), romfs_path + "/" + want[i]);
  }
  char tiny[8];
  EXPECT_EQ(romfs_source_path(0, tiny, sizeof tiny), nullptr) << "does not fit";
  // Row 6 is one past the last of six rows, so the lookup returns null.
  EXPECT_EQ(romfs_entry(6, nullptr, nullptr), nullptr);
  // The block: magic, count, name-area offset.
  EXPECT_EQ(memcmp(R.index_bytes, "KZV_RFS1", 8), 0);
  // A 24-byte header and 24 bytes per row put the name area at 24 + 144 = 168 for six rows.
  EXPECT_EQ(R.strings_offset, 24u + 24u * 6u);
  EXPECT_TRUE(romfs_has_language("fr"));
  EXPECT_FALSE(romfs_has_language("en"));
  // "f" is only the start of "fr"; a partial code must not match.
  EXPECT_FALSE(romfs_has_language("f"));
}

TEST_F(RomfsIndex, LanguageNeedsTheIndexAndTheFolderShape) {
  game("Mals/EUde", B("a file, not a folder"));
  game("Mals/EUitx/m", B("no '/' after the code"));
  // This one counts: the two letters before the language code may differ from "EU", but the code
  // must be followed by '/', which the two names above do not have.
  game("Mals/XXes/m", B("es"));
  EXPECT_FALSE(romfs_has_language("es")) << "not built yet: never builds it";
  build();
  EXPECT_TRUE(romfs_has_language("es"));
  EXPECT_FALSE(romfs_has_language("de"));
  EXPECT_FALSE(romfs_has_language("it"));
}

TEST_F(RomfsIndex, MissingOrEmptyFolderIsFatal) {
  // The first pass has no game file at all. The second adds one below a top-level dot folder,
  // which is not game data, so the folder still counts as empty.
  for (bool make : {false, true}) {
    if (make) ASSERT_TRUE(romfsw::write_file(romfs_path + "/.only/dot", B("x")));
    // The fatal exit would take the test program with it, hence the child. The parent's index also
    // stays unbuilt between the passes.
    ChildResult r = run_in_child([] { fs_init(); });
    EXPECT_EQ(r.exit_code, 70);
    EXPECT_TRUE(has(r.output, "RomFS directory " + romfs_path + " missing or empty (set it with --romfs)")) << r.output;
  }
}

// Names are trimmed of blanks and tabs, empty ones are dropped and a repeat keeps its first place.
// Only the whole names "." and ".." are refused, so "..x" and ".hidden" pass. A name that is too
// long is dropped, not cut, since a shortened name could mean another folder.
TEST(RomfsModNames, Table) {
  struct {
    const char *value;
    std::vector<std::string> names;
  } cases[] = {
      {" a , b , a", {"a", "b"}},
      {"", {}},
      {",, ,", {}},
      {"x\t, \ty\t", {"x", "y"}},
      {"one,two,three", {"one", "two", "three"}},
      {"../up,a/b,a\\b,.,..,ok,..x,.hidden", {"ok", "..x", ".hidden"}},
      {"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijk,"  // 63 characters
       "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijkl",  // 64: skipped
       {"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijk"}},
  };
  for (auto &c : cases) {
    char out[64][ROMFS_MOD_NAME_MAX];
    int n = romfs_mod_names(c.value, out, 64);
    std::vector<std::string> got(out, out + n);
    EXPECT_EQ(got, c.names) << c.value;
  }
  std::string many;
  // Seventy names for 64 slots: m0 to m63 are kept, the last six are dropped, and the result is
  // the number stored, not the number found.
  for (int i = 0; i < 70; ++i) many += "m" + std::to_string(i) + ",";
  char out[64][ROMFS_MOD_NAME_MAX];
  EXPECT_EQ(romfs_mod_names(many.c_str(), out, 64), 64);
  EXPECT_STREQ(out[63], "m63");
}

TEST_F(RomfsIndex, ModsLoadEachOnceThenTheMergedFolder) {
  game("f.txt", B("f"));
  env.set("KZV_MODS", " a , b , a");
  std::string log = build();
  // The log shows the setting as it was given, so its leading blank makes two spaces after
  // "enabled".
  EXPECT_TRUE(has(log, "mods: enabled  a , b , a")) << log;
  // ".merged" is looked up although the setting does not name it.
  for (const char *m : {"a", "b", ".merged"}) {
    std::string line = "RomFS overlay: none (" + dir + "/mods/" + m + "/romfs/manifest.tsv)";
    size_t at = log.find(line);
    ASSERT_NE(at, std::string::npos) << line << "\n" << log;
    // Searching again from one past the first hit finds a second load of the same folder; "a" is
    // listed twice but may load once.
    EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "twice: " << line;
  }
  // Load order decides which overlay wins, so the order of these lines matters: mods as listed,
  // then the merged folder.
  EXPECT_LT(log.find("/mods/a/"), log.find("/mods/b/"));
  EXPECT_LT(log.find("/mods/b/"), log.find("/mods/.merged/"));
  EXPECT_EQ(romfs_overlay_count(), 0u);
}

// A mod name cannot lead out of mods/: "../evil" would load <game>/evil/romfs.
TEST_F(RomfsIndex, ModNameWithSeparatorIsRefused) {
  game("f.txt", B("game"));
  // These two overlays lie exactly where "../evil" and "x/evil" would lead from mods/. If a name
  // got through, the overlay count and the text of f.txt would both change.
  overlay("evil/romfs", {{"f.txt", B("evil")}});
  overlay("mods/x/evil/romfs", {{"f.txt", B("evil too")}});
  env.set("KZV_MODS", "../evil,x/evil,x\\evil,..,.");
  std::string log = build();
  EXPECT_EQ(romfs_overlay_count(), 0u) << log;
  EXPECT_TRUE(has(log, "mods: \"../evil\" is not a mod folder name")) << log;
  EXPECT_TRUE(has(log, "mods: \"x/evil\" is not a mod folder name")) << log;
  EXPECT_TRUE(has(log, "mods: \"..\" is not a mod folder name")) << log;
  ASSERT_EQ(romfs_mount("rom"), 0u);
  EXPECT_EQ(read_all("f.txt"), "game");
}

TEST_F(RomfsIndex, LaterModWinsAndTheMergedFolderWinsOverAll) {
  game("f.txt", B("game"));
  game("g.txt", B("game g"));
  // The three folders give six files in all, but under three names. Each name keeps one winner:
  // f.txt and new/n.txt from b, g.txt from the merged folder, which makes three overlay rows.
  std::string a = mod("a", {{"f.txt", B("from a")}, {"new/n.txt", B("new from a")}});
  std::string b = mod("b", {{"f.txt", B("from b")}, {"g.txt", B("g from b")}, {"new/n.txt", B("new from b!")}});
  std::string m = overlay("mods/.merged/romfs", {{"g.txt", B("g merged")}});
  env.set("KZV_MODS", "a,b");
  std::string log = build();
  EXPECT_TRUE(has(log, "RomFS overlay: " + a + "/f.txt loses f.txt to " + b + "/f.txt")) << log;
  EXPECT_TRUE(has(log, "RomFS overlay: " + b + "/g.txt loses g.txt to " + m + "/g.txt")) << log;
  EXPECT_TRUE(has(log, "RomFS overlay: " + a + "/new/n.txt loses added new/n.txt to " + b + "/new/n.txt")) << log;
  // Two mods bring new/n.txt, but it is one added file, since additions are counted by name.
  EXPECT_TRUE(has(log, "RomFS overlay: 1 files added to the RomFS")) << log;
  ASSERT_EQ(romfs_overlay_count(), 3u);
  int added_rows = 0;
  for (size_t k = 0; k < romfs_overlay_count(); ++k) {
    const char *file = nullptr;
    u64 size = 0;
    // Starting at -1 shows that the call sets the flag, which must end up 0 for a replaced file
    // and 1 for an added one.
    int is_added = -1;
    std::string name = romfs_overlay(k, &file, &size, &is_added);
    if (name == "new/n.txt") {
      ++added_rows;
      EXPECT_EQ(std::string(file), b + "/new/n.txt");
      EXPECT_EQ(size, 11u);
      EXPECT_EQ(is_added, 1);
    } else {
      EXPECT_EQ(is_added, 0) << name;
    }
  }
  EXPECT_EQ(added_rows, 1);
  EXPECT_EQ(romfs_overlay(3, nullptr, nullptr, nullptr), nullptr);
  ASSERT_EQ(romfs_mount("rom"), 0u);
  EXPECT_EQ(read_all("f.txt"), "from b");
  EXPECT_EQ(read_all("g.txt"), "g merged");
  EXPECT_EQ(read_all("new/n.txt"), "new from b!");
}

TEST_F(RomfsIndex, FolderSettingsAndTheirOrder) {
  game("f.txt", B("game"));
  std::string p = overlay("patches", {{"f.txt", B("patch")}});
  std::string m = overlay("romfs-mods", {{"f.txt", B("romfs mods")}});
  // No variable names this folder; the language hook returning "ca" is what selects it. Its text
  // must win over both configured folders.
  overlay("lang/ca", {{"f.txt", B("catalan")}});
  env.set("KZV_ROMFS_PATCHES", p.c_str());
  env.set("KZV_ROMFS_MODS", m.c_str());
  romfs_hook_text_language = [] { return "ca"; };
  std::string log = build();
  EXPECT_TRUE(has(log, "loses f.txt to " + dir + "/lang/ca/f.txt")) << log;
  // A patch folder named by the setting gives -1 here, whereas switching patches off with "0"
  // gives 0 in the next test.
  EXPECT_EQ(romfs_resolution_lines(), -1) << "an outside patch set";
  ASSERT_EQ(romfs_mount("rom"), 0u);
  EXPECT_EQ(read_all("f.txt"), "catalan");
}

TEST_F(RomfsIndex, PatchesZeroLoadsNoPatchAndNoResolutionOverlay) {
  game("f.txt", B("game"));
  game(romfsw::kArchiveName, romfsw::zstd_frame(romfsw::title_archive()));
  // "0" is a switch, not a folder name. The archive and the 720 setting are there so that a
  // resolution overlay is asked for, and the switch must still suppress it.
  env.set("KZV_ROMFS_PATCHES", "0");
  env.set("KZV_RESOLUTION", "720");
  std::string log = build();
  EXPECT_FALSE(has(log, "resolution:")) << log;
  EXPECT_FALSE(has(log, "RomFS overlay:")) << log;
  EXPECT_EQ(romfs_overlay_count(), 0u);
  EXPECT_EQ(romfs_resolution_lines(), 0);
}

TEST_F(RomfsIndex, FolderWithoutManifestChangesNothing) {
  game("f.txt", B("game"));
  // The file has the same name as a game file, so it would replace it if the folder's contents
  // counted without a manifest.
  ASSERT_TRUE(romfsw::write_file(dir + "/p/f.txt", B("unlisted")));
  env.set("KZV_ROMFS_PATCHES", (dir + "/p").c_str());
  std::string log = build();
  EXPECT_TRUE(has(log, "RomFS overlay: none (" + dir + "/p/manifest.tsv)")) << log;
  EXPECT_EQ(romfs_overlay_count(), 0u);
}

TEST_F(RomfsIndex, ManifestSummaryAndSkippedLines) {
  game("f.txt", B("game"));
  OverlayFiles of;
  // Names run from n/100 to n/117. The sixteenth, n/115, holds "x15", which is the 3 bytes in the
  // log; n/116 and n/117 are loaded but only counted, as "2 not listed".
  for (int i = 0; i < 18; ++i) of.push_back({"n/" + std::to_string(100 + i), B("x" + std::to_string(i))});
  // The extra text is an empty line, a line with only a carriage return and a comment. None of
  // them is a row, so the count stays at 18.
  std::string p = overlay("p", of, "\n\r\n# a comment\n");
  env.set("KZV_ROMFS_PATCHES", p.c_str());
  std::string log = build();
  EXPECT_TRUE(has(log, "RomFS overlay: n/115 (3 bytes) is added")) << log;
  EXPECT_FALSE(has(log, "RomFS overlay: n/116 (3 bytes)")) << "only the first 16 rows";
  EXPECT_TRUE(has(log, "RomFS overlay: 18 files from " + p + " (2 not listed)")) << log;
  EXPECT_TRUE(has(log, "RomFS overlay: " + p + " checked, 18 files, ")) << log;
  EXPECT_EQ(romfs_overlay_count(), 18u);
}

// Every mismatch between a manifest, its files and the game's files ends the process.
TEST_F(RomfsIndex, ManifestMismatchesAreFatal) {
  game("have.txt", B("original"));
  std::string sha_orig = romfsw::sha_hex(B("original"));
  std::string sha_new = romfsw::sha_hex(B("new"));
  // 64 valid lower-case digits, so the line parses and the failure comes from comparing digests,
  // not from the line's form.
  std::string wrong(64, 'a');
  std::string p = dir + "/p";
  // A manifest row is path, size, digest of the new file, then digest of the original or "-". The
  // message is matched as a substring after "FATAL: ", so the shorter ones fix only its beginning.
  // In the "63 digits" case the blank ends the run one digit short, and the "x" after it cannot
  // make up for that.
  struct Row {
    const char *what;
    std::string manifest;
    std::string message;
  } rows[] = {
      {"adds", "have.txt\t3\t" + sha_new + "\t-\n",
       "RomFS overlay: " + p + "/manifest.tsv adds have.txt, which the RomFS already has; give its original's SHA-256"},
      {"lacks", "absent.txt\t3\t" + sha_new + "\t" + sha_orig + "\n",
       "RomFS overlay: " + p + "/manifest.tsv names absent.txt, which the RomFS lacks; a new file has \"-\" as its "
                               "original's SHA-256"},
      {"original", "have.txt\t3\t" + sha_new + "\t" + wrong + "\n",
       "RomFS overlay: the original of have.txt has SHA-256 " + sha_orig + ", " + p + "/manifest.tsv says " + wrong},
      {"size", "have.txt\t4\t" + sha_new + "\t" + sha_orig + "\n",
       "RomFS overlay: " + p + "/have.txt has 3 bytes, its manifest says 4"},
      {"digest", "have.txt\t3\t" + wrong + "\t" + sha_orig + "\n",
       "RomFS overlay: " + p + "/have.txt has SHA-256 " + sha_new + ", its manifest says " + wrong},
      {"missing", "gone.txt\t3\t" + sha_new + "\t-\n", "RomFS overlay: " + p + "/gone.txt missing"},
      {"three fields", "have.txt\t3\t" + sha_new + "\n", "RomFS: overlay manifest line"},
      {"upper case", "have.txt\t3\t" + sha_new + "\t" + std::string(64, 'A') + "\n", "RomFS: overlay manifest line"},
      {"short digest", "have.txt\t3\tabc\t-\n", "RomFS: overlay manifest line"},
      {"size text", "have.txt\t3x\t" + sha_new + "\t-\n", "RomFS: overlay manifest line"},
      {"empty original", "have.txt\t3\t" + sha_new + "\t\n", "RomFS: overlay manifest line"},
      {"blank before the original", "have.txt\t3\t" + sha_new + "\t " + sha_orig + "\n", "RomFS: overlay manifest line"},
      {"dash and a digit", "new.txt\t3\t" + sha_new + "\t-0\n", "RomFS: overlay manifest line"},
      {"63 digits", "have.txt\t3\t" + sha_new + "\t" + sha_orig.substr(1) + " x\n", "RomFS: overlay manifest line"},
      {"dot dot", "../have.txt\t3\t" + sha_new + "\t-\n", "RomFS: overlay path"},
      {"absolute", "/have.txt\t3\t" + sha_new + "\t-\n", "RomFS: overlay path"},
      {"empty part", "a//b\t3\t" + sha_new + "\t-\n", "RomFS: overlay path"},
      {"backslash", "a\\b\t3\t" + sha_new + "\t-\n", "RomFS: overlay path"},
  };
  // The overlay file is 3 bytes long and matches sha_new, so each row that names it goes wrong
  // only in the field under test.
  ASSERT_TRUE(romfsw::write_file(p + "/have.txt", B("new")));
  env.set("KZV_ROMFS_PATCHES", p.c_str());
  for (const Row &row : rows) {
    write_text(p + "/manifest.tsv", "# test\n" + row.manifest);
    // The first mismatch ends the process, so every row needs its own child and a newly written
    // manifest.
    ChildResult r = run_in_child([] { fs_init(); });
    EXPECT_EQ(r.exit_code, 70) << row.what << "\n" << r.output;
    EXPECT_TRUE(has(r.output, "FATAL: " + row.message)) << row.what << "\n" << r.output;
  }
  // A line the parser refuses is named with its file and line number before the fatal message.
  write_text(p + "/manifest.tsv", "# test\nbad line\n");
  ChildResult r = run_in_child([] { fs_init(); });
  EXPECT_TRUE(has(r.output, p + "/manifest.tsv line 2: not four tab-separated fields")) << r.output;
}

// A line ends with its fourth field: the original's 64 digits or "-", taken as a run of at most
// 64 of those characters. Whatever follows it is no part of the line.
TEST_F(RomfsIndex, ManifestLinesEndWithTheFourthField) {
  game("have.txt", B("original"));
  std::string p = dir + "/p";
  ASSERT_TRUE(romfsw::write_file(p + "/have.txt", B("new")));
  ASSERT_TRUE(romfsw::write_file(p + "/added.txt", B("added")));
  std::string sha_new = romfsw::sha_hex(B("new")), sha_added = romfsw::sha_hex(B("added"));
  std::string sha_orig = romfsw::sha_hex(B("original"));
  env.set("KZV_ROMFS_PATCHES", p.c_str());
  struct Tails {
    // A character that could belong to the field needs care after "-": "-0" is one run and is
    // refused in the test above, so the matching case here is " 0". After 64 digits the run is
    // already full, and a further "0" or "-" is ignored. The strings with a NUL give their length,
    // or they would end at it.
    std::string replaced, added;  // after the original's digest, after "-"
  } tails[] = {
      {" ", " "},
      {"\t", "\t"},
      {"  \t# made by hand", "\t# made by hand"},
      {"\textra\tfields", "\textra"},
      {" \r", "\r"},
      {std::string("\0junk", 5), std::string("\0", 1)},
      {"g", "x"},
      {"0", " 0"},  // a 65th digit lies past the 64 the field takes
      {"-", "\t-"},
  };
  for (const Tails &t : tails) {
    write_text(p + "/manifest.tsv", "have.txt\t3\t" + sha_new + "\t" + sha_orig + t.replaced + "\n" + "added.txt\t5\t" +
                                        sha_added + "\t-" + t.added + "\n");
    // Both rows are accepted, so fs_init returns and the child exits with 0; a refused line would
    // give 70.
    ChildResult r = run_in_child([] { fs_init(); });
    EXPECT_EQ(r.exit_code, 0) << "[" << t.replaced << "]\n" << r.output;
    EXPECT_TRUE(has(r.output, "RomFS overlay: have.txt (3 bytes) replaces the original")) << r.output;
    EXPECT_TRUE(has(r.output, "RomFS overlay: added.txt (5 bytes) is added")) << r.output;
  }
}

TEST_F(RomfsIndex, CrLfManifestIsAccepted) {
  game("have.txt", B("original"));
  std::string p = dir + "/p";
  ASSERT_TRUE(romfsw::write_file(p + "/have.txt", B("new")));
  // The carriage return comes right after the last digit of the original's digest and must not be
  // taken as part of it.
  write_text(p + "/manifest.tsv", "have.txt\t3\t" + romfsw::sha_hex(B("new")) + "\t" + romfsw::sha_hex(B("original")) +
                                      "\r\n");
  env.set("KZV_ROMFS_PATCHES", p.c_str());
  build();
  ASSERT_EQ(romfs_overlay_count(), 1u);
}

// The title's own game data, as the file-system self-test sees it.
TEST_F(RomfsIndex, TestTitleGameData) {
  std::string title = KZV_TITLE_DIR;
  romfs_path = title + "/romfs";
  // The configuration keeps a bare pointer into romfs_path, so it is set again after the string is
  // assigned, and the string must stay unchanged while the configuration is in use.
  rt_config()->romfs = romfs_path.c_str();
  romfs_test_game_dir = KZV_TITLE_DIR;
  romfs_hook_text_language = [] { return "ca"; };
  env.set("KZV_MODS", "demo");
  std::string log = build();
  EXPECT_GE(romfs_file_count(), 64u) << log;
  u64 over_8m = 0, empty = 0, foldered_big = 0, utf8 = 0;
  for (u64 i = 0; i < romfs_file_count(); ++i) {
    u64 size = 0;
    std::string name = romfs_entry(i, nullptr, &size);
    // The comparisons add 0 or 1 to each counter. foldered_big counts files inside a folder that
    // are longer than 255 bytes.
    over_8m += size > (8u << 20);
    empty += size == 0;
    foldered_big += name.find('/') != std::string::npos && size > 255;
    // The cast matters where char is signed: a lead byte such as 0xc3 would be negative and never
    // reach 0x80.
    utf8 += (unsigned char)name[0] >= 0x80;
    EXPECT_NE(name[0], '.') << name;
  }
  EXPECT_EQ(over_8m, 1u);
  EXPECT_EQ(empty, 1u);
  EXPECT_GE(foldered_big, 3u);
  EXPECT_GE(utf8, 1u);
  // A dot name inside a folder is indexed, while the loop above checks that no row's path begins
  // with a dot.
  EXPECT_NE(romfs_find("Data/Sub/.dotfile"), ROMFS_UNNUMBERED);
  EXPECT_NE(romfs_find(romfsw::kArchiveName), ROMFS_UNNUMBERED);
  EXPECT_TRUE(romfs_has_language("en"));
  EXPECT_TRUE(romfs_has_language("pl")) << "the menu offers Polish as a game language only with it";
  EXPECT_FALSE(romfs_has_language("th"));
  EXPECT_EQ(romfs_overlay_count(), 3u) << log;
  ASSERT_EQ(romfs_mount("rom"), 0u);
  // One file exists only in the demo mod and the next replaces a game file, so the two reads cover
  // both kinds of overlay row through the mount.
  EXPECT_EQ(read_all("Extra/ModAdded/added.txt"), "a file only the demo mod has\n");
  EXPECT_EQ(read_all("Data/text03.txt"), "text 03 as the demo mod has it\n");
  EXPECT_EQ(read_all("Mals/EUen/Common.msbt").substr(0, 14), "MsgStdBn comu:");
}

}  // namespace
