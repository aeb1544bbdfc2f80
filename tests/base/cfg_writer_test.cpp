/*
 * Checks how a save edits an ini file in place. A golden case loads a starting text, makes its
 * sets and resets in the store, saves, and compares the whole file byte for byte with the expected
 * text. The later tests cover values read back, files that cannot be read or written, many keys, a
 * folder that cannot be flushed and a save without a settings file. Where a logged line matters,
 * the save runs in a child, which starts with the parent's store and its pending changes, and the
 * test searches the child's output.
 */
#include <sys/stat.h>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/base/cfg_internal.h"
#include "platform/posix/file/posix_file_int.h"
#include "tests/base/cfg_test_util.h"

namespace {

using Writer = CfgTest;

struct Op {
  const char *key;    // without prefix
  const char *value;  // null: reset
};

// One starting file, the changes made to it and the exact bytes expected. The same `after` is
// checked a second time with the changes repeated on the result, so a case must describe a stable
// end state.
struct Golden {
  const char *name;
  const char *before;  // null: no file
  std::vector<Op> ops;
  const char *after;
};

// A macro, so that it joins the literal next to it at compile time. It has to stay a literal of
// its own: a hex escape takes every hex digit that follows, so "\xBFfullscreen" would read the f
// as part of the number.
#define BOM "\xEF\xBB\xBF"

// Together the cases fix where a line goes. An active line is edited where it stands, the last one
// if there are two. A new key follows its commented example, else ends its section before the
// blank line, else gets a new section at the end of the file. With no known section it is appended
// without a header: MYSTERY becomes a plain "mystery = x".
const Golden GOLDEN[] = {
    {"in place, indentation and key case kept, tail dropped",
     "a = 1\n  FullScreen\t= 1 ; was windowed\nb = 2\n",
     {{"FULLSCREEN", "0"}},
     "a = 1\n  FullScreen = 0\nb = 2\n"},
    {"the last of two active lines",
     "fps = 30\nfps = 60\n",
     {{"FPS", "auto"}},
     "fps = 30\nfps = auto\n"},
    {"the prefix in the file",
     "KZV_FPS=30\n",
     {{"FPS", "60"}},
     "KZV_FPS = 60\n"},
    {"new key after its commented example",
     "[input]\n# motion = 1\nkeyboard = 1\n",
     {{"MOTION", "0"}},
     "[input]\n# motion = 1\nmotion = 0\nkeyboard = 1\n"},
    {"new key at the end of its section",
     "[audio]\nvolume = 50\n\n[input]\nmotion = 1\n",
     {{"BACKGROUND_MUTE", "1"}},
     "[audio]\nvolume = 50\nbackground_mute = 1\n\n[input]\nmotion = 1\n"},
    {"section header spacing and case",
     "[ Audio ]\n",
     {{"VOLUME", "5"}},
     "[ Audio ]\nvolume = 5\n"},
    {"section entered twice: its last part",
     "[display]\nfullscreen = 1\n[audio]\nvolume = 1\n[display]\nhdr = off\n",
     {{"FPS", "30"}},
     "[display]\nfullscreen = 1\n[audio]\nvolume = 1\n[display]\nhdr = off\nfps = 30\n"},
    {"new section at the end, same-section keys together",
     "fullscreen = 1",
     {{"VOLUME", "40"}, {"TURBO", "on"}, {"AUDIO_CHANNELS", "2"}},
     "fullscreen = 1\n\n[audio]\nvolume = 40\naudio_channels = 2\n\n[hacks]\nturbo = on\n"},
    {"no section: appended without a header",
     "[display]\nfullscreen = 1\n",
     {{"ZSTD_CHECK", "1"}, {"MYSTERY", "x"}},
     "[display]\nfullscreen = 1\nzstd_check = 1\nmystery = x\n"},
    {"bindings go under input",
     "[input]\nmotion = 1\n",
     {{"BIND_A", "key:f"}},
     "[input]\nmotion = 1\nbind_a = key:f\n"},
    {"game folder in quotes",
     nullptr,
     {{"GAME_DIR", "/games/k z"}},
     "[launcher]\ngame_dir = \"/games/k z\"\n"},
    {"removed keys lose every active line, comments stay",
     "volume = 40\n# volume = 100\n[audio]\nvolume = 50\nhdr = off\n",
     {{"VOLUME", nullptr}},
     "# volume = 100\n[audio]\nhdr = off\n"},
    {"a removed key only in a comment changes nothing",
     "[audio]\n# volume = 100\n",
     {{"VOLUME", nullptr}},
     "[audio]\n# volume = 100\n"},
    {"a new line after a removed one",
     "[audio]\nvolume = 1\n",
     {{"VOLUME", nullptr}, {"AUDIO_CHANNELS", "2"}},
     "[audio]\naudio_channels = 2\n"},
    {"CRLF is kept and used for new lines",
     "[audio]\r\nvolume = 1\r\n[input]\r\nmotion = 1",
     {{"VOLUME", "2"}, {"KEYBOARD", "0"}, {"FPS", "30"}},
     "[audio]\r\nvolume = 2\r\n[input]\r\nmotion = 1\r\nkeyboard = 0\r\n\r\n[display]\r\nfps = 30\r\n"},
    {"a changed first line keeps the byte-order mark",
     BOM "fullscreen = 1\r\n; note\r\n",
     {{"FULLSCREEN", "0"}},
     BOM "fullscreen = 0\r\n; note\r\n"},
    {"a changed last line without a line end gets none",
     "a = 1\nfps = 30",
     {{"FPS", "60"}},
     "a = 1\nfps = 60"},
    {"a file without a final line end gets one before an appended line",
     "[audio]\nvolume = 1",
     {{"AUDIO_CHANNELS", "6"}},
     "[audio]\nvolume = 1\naudio_channels = 6\n"},
    {"a missing file",
     nullptr,
     {{"VOLUME", "90"}},
     "[audio]\nvolume = 90\n"},
    {"CR-only line ends: every line kept, CR for new lines",
     "volume = 10\rmotion = 0\r[audio]\rrumble_strength = 90\r",
     {{"VOLUME", "77"}, {"AUDIO_CHANNELS", "2"}, {"FPS", "30"}},
     "volume = 77\rmotion = 0\r[audio]\rrumble_strength = 90\raudio_channels = 2\r\r[display]\rfps = 30\r"},
    {"CR-only, last line without an end, reset in the middle",
     "[input]\rmotion = 0\rkeyboard = 1",
     {{"MOTION", nullptr}, {"RUMBLE_STRENGTH", "80"}},
     "[input]\rkeyboard = 1\rrumble_strength = 80\r"},
    {"each changed line keeps its own line end",
     "a = 1\r\nfps = 30\nvolume = 5\rb = 2\r\n",
     {{"FPS", "60"}, {"VOLUME", "6"}},
     "a = 1\r\nfps = 60\nvolume = 6\rb = 2\r\n"},
};

// Changes the store alone; the file stays as it is until the next save. A null value must become a
// reset, as it is no text that cfg_set could store.
void apply(const std::vector<Op> &ops) {
  for (const Op &op : ops) {
    std::string name = std::string("KZV_") + op.key;
    if (op.value) {
      cfg_set(name.c_str(), op.value);
    } else {
      // cfg_reset takes a list of keys without the KZV_ prefix, unlike cfg_set above.
      const char *keys[] = {op.key};
      cfg_reset(keys, 1);
    }
  }
}

// A save renames a new file over the old one. Both exist for a moment, so their inode numbers
// differ, and an unchanged number shows that nothing was replaced. 0 stands for a file that stat
// cannot reach.
ino_t inode(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST_F(Writer, GoldenFiles) {
  for (const Golden &g : GOLDEN) {
    SCOPED_TRACE(g.name);
    std::string ini = path("kzv.ini");
    // The cases share one path. Without the removal, a case whose `before` is null would find the
    // file left by the case before it.
    unlink(ini.c_str());
    if (g.before) write_text(ini, g.before);
    // The result is not checked: with a null `before` there is nothing to load, and the save has
    // to create the file.
    cfg_load(ini.c_str());
    apply(g.ops);
    ASSERT_EQ(cfg_save_to(ini.c_str()), 1);
    EXPECT_EQ(read_text(ini), g.after);
    EXPECT_EQ(cfg_last_save_ok(), 1);

    // Nothing pending: the file is not touched at all.
    ino_t written = inode(ini);
    EXPECT_EQ(cfg_save_to(ini.c_str()), 1);
    EXPECT_EQ(inode(ini), written);

    // The same changes applied to the result give the result.
    cfg_load(ini.c_str());
    // Gives the keys another value first, so that setting them back is a real change of the stored
    // value. Resets are left out, as their active lines are already gone.
    for (const Op &op : g.ops)
      if (op.value) cfg_set((std::string("KZV_") + op.key).c_str(), "changed");
    apply(g.ops);
    ASSERT_EQ(cfg_save_to(ini.c_str()), 1);
    // A second header, a doubled key or one more blank line on the repeated save would show here.
    EXPECT_EQ(read_text(ini), g.after);
  }
}

// The folder is written in quotes, which loading must take off again; the binding has a comma, a
// colon and a blank that must come back unharmed.
TEST_F(Writer, ReadBackGivesTheSavedValues) {
  load("[launcher]\n# game_dir = x\n");
  cfg_set("KZV_GAME_DIR", "/g");
  cfg_set("KZV_BIND_A", "key:f, pad:default");
  ASSERT_EQ(cfg_save_to(path("kzv.ini").c_str()), 1);
  cfg_load(path("kzv.ini").c_str());
  EXPECT_STREQ(cfg_get("KZV_GAME_DIR"), "/g");
  EXPECT_STREQ(cfg_get("KZV_BIND_A"), "key:f, pad:default");
}

// A save needs the old text to keep the lines it does not change. If that cannot be read, it must
// return 0, leave the file in place and keep the change pending.
TEST_F(Writer, AnUnreadableFileIsNeverReplaced) {
  // A file of 1 GiB or more cannot be read whole; sparse, so it costs no disk space.
  std::string ini = path("kzv.ini");
  write_text(ini, "");
  // 1ll << 30 is 1073741824 bytes, exactly the limit, so a check that let the limit itself through
  // would fail here.
  ASSERT_EQ(truncate(ini.c_str(), 1ll << 30), 0);
  ino_t before = inode(ini);
  cfg_set("KZV_VOLUME", "40");
  ChildResult r = run_in_child([&] { printf("saved=%d\n", cfg_save_to(ini.c_str())); });
  EXPECT_NE(r.output.find("cfg: cannot read " + ini + ", nothing written"), std::string::npos);
  EXPECT_NE(r.output.find("saved=0"), std::string::npos);
  EXPECT_EQ(cfg_save_to(ini.c_str()), 0);
  EXPECT_EQ(cfg_last_save_ok(), 0);
  EXPECT_EQ(inode(ini), before);
  // The change is still pending: once the file reads, the next save writes it.
  ASSERT_EQ(truncate(ini.c_str(), 0), 0);
  write_text(ini, "[audio]\n");
  EXPECT_EQ(cfg_save_to(ini.c_str()), 1);
  EXPECT_EQ(read_text(ini), "[audio]\nvolume = 40\n");
}

// Leaves one set and one reset pending across a failed save; both must reach the good path
// afterwards.
TEST_F(Writer, AFailedWriteKeepsTheChangesForTheNextSave) {
  // A path below a regular file cannot be written, whoever runs the test.
  write_text(path("file"), "x");
  std::string bad = path("file") + "/kzv.ini";
  cfg_set("KZV_VOLUME", "40");
  const char *keys[] = {"FPS"};
  // The store holds no FPS at this point. The reset must be remembered all the same, since the
  // file saved to later has such a line.
  cfg_reset(keys, 1);
  ChildResult r = run_in_child([&] { cfg_save_to(bad.c_str()); });
  EXPECT_NE(r.output.find("cfg: cannot write " + bad), std::string::npos) << r.output;
  EXPECT_EQ(cfg_save_to(bad.c_str()), 0);
  EXPECT_EQ(cfg_last_save_ok(), 0);
  EXPECT_STREQ(cfg_get("KZV_VOLUME"), "40");
  // This file is not loaded, so its fps line can go only because the save reads the file itself
  // and applies the pending reset.
  write_text(path("kzv.ini"), "fps = 30\n");
  EXPECT_EQ(cfg_save_to(path("kzv.ini").c_str()), 1);
  EXPECT_EQ(cfg_last_save_ok(), 1);
  EXPECT_EQ(read_text(path("kzv.ini")), "[audio]\nvolume = 40\n");  // the fps line is gone
}

// Past any fixed number of stored keys a new key is kept and saved, and a game folder recorded.
TEST_F(Writer, ChangesAreSavedWhateverTheNumberOfKeys) {
  std::string text;
  for (int i = 0; i < 600; i++) text += "k" + std::to_string(i) + " = 1\n";
  write_text(path("kzv.ini"), text);
  ChildResult r = run_in_child([&] {
    // cfg_save takes no path, so this call has to settle the file first: here kzv.ini in the test
    // folder.
    cfg_init_from((dir + "/kzv").c_str());
    cfg_set("KZV_HDR", "off");
    printf("saved=%d\n", cfg_save());
    // Selecting a folder also saves it: no cfg_save follows, yet the text below has the [launcher]
    // section.
    printf("selected=%d\n", cfg_select_game_dir("/games/one"));
  });
  EXPECT_NE(r.output.find("saved=1\nselected=1\n"), std::string::npos) << r.output.substr(0, 4000);
  EXPECT_EQ(read_text(path("kzv.ini")),
            text + "\n[display]\nhdr = off\n\n[launcher]\ngame_dir = \"/games/one\"\n");
}

// A save whose rename is done but whose folder cannot be flushed has written the settings: it
// succeeds and says what is in doubt, instead of reporting a failure over the new file.
TEST_F(Writer, AnUnflushedFolderAfterTheRenameIsASaveAndIsSaid) {
  load("[audio]\nvolume = 10\n");
  cfg_set("KZV_VOLUME", "77");
  ChildResult r = run_in_child([&] {
    // Takes the place of the folder flush and fails it. errno is set because the logged line must
    // end with its text.
    plat_file_sync_dir_hook.store([](const char *) {
      errno = EIO;
      return 0;
    });
    printf("saved=%d ok=%d\n", cfg_save_to(path("kzv.ini").c_str()), cfg_last_save_ok());
  });
  EXPECT_NE(r.output.find("saved=1 ok=1"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("cfg: wrote " + path("kzv.ini") + ", but its folder could not be flushed: " +
                          strerror(EIO)),
            std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find("cannot write"), std::string::npos) << r.output;
  EXPECT_EQ(read_text(path("kzv.ini")), "[audio]\nvolume = 77\n");
}

TEST_F(Writer, SaveWithoutASettingsFileFails) {
  // A fresh process has no settings file until cfg_init finds one.
  ChildResult r = run_in_child([] {
    // Gives the save something to write, since cfg_save_to counts a save with nothing pending as a
    // success.
    cfg_set("KZV_VOLUME", "1");
    printf("save=%d ok=%d\n", cfg_save(), cfg_last_save_ok());
  });
  EXPECT_NE(r.output.find("save=0 ok=0"), std::string::npos) << r.output;
}

}  // namespace
