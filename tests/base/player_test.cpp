/*
 * Checks how player names are cleaned and how players are kept on disk: the first player's
 * nickname lies directly in dir, the others' in numbered folders under players. The tests build a
 * small folder tree, call the player functions and read the files or the returned rows back. Calls
 * whose printed messages matter go through run_in_child, and the parent searches the captured
 * output for the wanted text. The child works on the same files, so the parent also sees what it
 * changed or left alone.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/base/player.h"
#include "tests/base/cfg_test_util.h"

namespace {

namespace fs = std::filesystem;

using Players = CfgTest;

// The std::string copy is made before the local buffer goes out of scope, so callers can keep the
// result.
std::string clean(const std::string &text) {
  char out[PLAYER_NAME_CAP];
  return player_name_clean(text.c_str(), out);
}

std::string repeat(const std::string &s, int n) {
  std::string r;
  for (int i = 0; i < n; i++) r += s;
  return r;
}

// Two limits act together, ten characters and 32 bytes. Twelve two-byte characters stop at ten (20
// bytes), while eleven four-byte ones stop at eight, since a ninth would need 36 bytes. Text of
// nothing but blanks and control characters comes out empty, and the tests below use such text as
// a name that cannot be stored.
TEST(PlayerName, Cleaning) {
  struct {
    std::string in, out;
  } cases[] = {
      {"  Ana  ", "Ana"},
      {"Ana\tB\x01", "AnaB"},
      {"\t Ana", " Ana"},  // a tab is a control character, dropped; the blank after it stays
      {repeat("\xC3\xA9", 12), repeat("\xC3\xA9", 10)},          // ten characters, 20 bytes
      {repeat("\xF0\x9F\x98\x80", 11), repeat("\xF0\x9F\x98\x80", 8)},  // 32 bytes
      {"ab\x80" "c\xF8" "d\xC3", "abcd"},                        // stray, invalid, truncated
      {"\xE2\x82" "x", "x"},                                     // a truncated sequence
      {"abcdefghijkl", "abcdefghij"},
      {" \x01\x02  \x1F ", ""},
      {"", ""},
  };
  for (auto &c : cases) EXPECT_EQ(clean(c.in), c.out) << c.in;
  char out[PLAYER_NAME_CAP];
  EXPECT_STREQ(player_name_clean(nullptr, out), "");
}

TEST_F(Players, NameFileReadsItsFirstLine) {
  // No nickname file exists yet, so the default name comes back. The std::string copies it within
  // the same expression, while the temporary buffer still exists.
  EXPECT_EQ(std::string(player_name(dir.c_str(), (char[PLAYER_NAME_CAP]){})), "Player");
  char out[PLAYER_NAME_CAP];
  write_text(path("nickname.txt"), "Ana\nBob");
  EXPECT_STREQ(player_name(dir.c_str(), out), "Ana");
  // This first line cleans to an empty string, which gives the default name just as an empty file
  // does.
  write_text(path("nickname.txt"), "  \x01\r\n");
  EXPECT_STREQ(player_name(dir.c_str(), out), "Player");
  write_text(path("nickname.txt"), "");
  EXPECT_STREQ(player_name(dir.c_str(), out), "Player");
}

TEST_F(Players, CreateTakesTheNextNumber) {
  char id[PLAYER_ID_CAP];
  // The first numbered player is 2, and the name is cleaned before it is stored.
  ASSERT_EQ(player_create(dir.c_str(), " Ana ", id, sizeof id), 1);
  EXPECT_STREQ(id, "2");
  EXPECT_EQ(read_text(path("players/2/nickname.txt")), "Ana");
  // The next number is one above the largest valid folder, not the first gap: with 2 and 7 present
  // it is 8. The seven-digit name and the plain file 9 are passed over; counting the file would
  // give 10.
  fs::create_directories(path("players/7"));
  fs::create_directories(path("players/notanumber"));
  fs::create_directories(path("players/1234567"));
  write_text(path("players/9"), "a file, not a player");
  ASSERT_EQ(player_create(dir.c_str(), "Bob", id, sizeof id), 1);
  EXPECT_STREQ(id, "8");
  EXPECT_EQ(player_create(dir.c_str(), " \x01 ", id, sizeof id), 0);
}

TEST_F(Players, AtMostFifteenNumberedPlayers) {
  // Folders 2 to 16 make fifteen numbered players, which fills the limit, so no further one is
  // made.
  for (int i = 2; i <= 16; i++) fs::create_directories(path(("players/" + std::to_string(i)).c_str()));
  char id[PLAYER_ID_CAP] = "";
  EXPECT_EQ(player_create(dir.c_str(), "Ana", id, sizeof id), 0);
  // The array has four rows to spare, so the count is bounded by the players and not by the
  // array's size.
  Player rows[PLAYERS_MAX + 4];
  EXPECT_EQ(players_list(dir.c_str(), rows, PLAYERS_MAX + 4), PLAYERS_MAX);
}

// The next number would be 1000000, and seven digits are not accepted as a player id, so creation
// has to give 0 and make no folder.
TEST_F(Players, NoNumberAfterTheLargest) {
  fs::create_directories(path("players/999999"));
  char id[PLAYER_ID_CAP] = "";
  ChildResult r = run_in_child([&] { printf("made=%d\n", player_create(dir.c_str(), "Ana", id, sizeof id)); });
  EXPECT_NE(r.output.find("made=0"), std::string::npos) << r.output;
  EXPECT_FALSE(fs::exists(path("players/1000000")));
}

// A players folder that can be searched but not listed hides the numbered players: the next
// number would be one in use, and that player's nickname would be overwritten.
TEST_F(Players, NoNewPlayerWhenThePlayersCannotBeListed) {
  std::string players = path("players");
  fs::create_directories(players + "/2");
  write_text(players + "/2/nickname.txt", "Ana");
  // The child may switch to another user, so everything it could write is opened to all. Otherwise
  // creation could fail for lack of access, and the test would pass without depending on the
  // listing.
  ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
  ASSERT_EQ(chmod((players + "/2").c_str(), 0777), 0);
  ASSERT_EQ(chmod((players + "/2/nickname.txt").c_str(), 0666), 0);
  // Mode 0333 keeps the write and search rights but takes away reading: a path below still opens
  // by name, while listing the folder fails.
  ASSERT_EQ(chmod(players.c_str(), 0333), 0);
  // The child changes its group before its user, because after setuid it would no longer have the
  // right to change the group.
  ChildResult r = run_in_child([&] {
    // The superuser lists every folder, so the case runs as an unprivileged user.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
      printf("no unprivileged user\n");
      return;
    }
    printf("made=%d\n", player_create(dir.c_str(), "Bob", nullptr, 0));
  });
  // The rights come back before the skip below can leave the test.
  chmod(players.c_str(), 0755);
  if (r.output.find("no unprivileged user") != std::string::npos) GTEST_SKIP() << r.output;
  EXPECT_NE(r.output.find("made=0"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("players: cannot list " + players + "\n"), std::string::npos) << r.output;
  EXPECT_EQ(read_text(players + "/2/nickname.txt"), "Ana");
}

TEST_F(Players, ListIsTheFirstPlayerThenByNumber) {
  write_text(path("nickname.txt"), "Root");
  // The order is by number, so 3 comes before 12 although "12" sorts first as text. The names 0,
  // 007 and x1 are not player ids and get no row.
  for (const char *n : {"12", "3", "0", "007", "x1"}) fs::create_directories(path((std::string("players/") + n).c_str()));
  write_text(path("players/3/nickname.txt"), "Three");
  Player rows[8];
  ASSERT_EQ(players_list(dir.c_str(), rows, 8), 3);
  EXPECT_STREQ(rows[0].id, "");
  EXPECT_STREQ(rows[0].name, "Root");
  EXPECT_STREQ(rows[1].id, "3");
  EXPECT_STREQ(rows[1].name, "Three");
  EXPECT_STREQ(rows[2].id, "12");
  EXPECT_STREQ(rows[2].name, "Player");
  // A short array cuts the list, and the result is the number of rows written, not the three
  // players that exist.
  EXPECT_EQ(players_list(dir.c_str(), rows, 2), 2);
  EXPECT_EQ(players_list(dir.c_str(), rows, 0), 0);
}

TEST_F(Players, Rename) {
  EXPECT_EQ(player_rename(dir.c_str(), "", "Root"), 1);
  EXPECT_EQ(read_text(path("nickname.txt")), "Root");
  EXPECT_EQ(player_rename(dir.c_str(), "4", "Four"), 1);  // the folder is made when missing
  EXPECT_EQ(read_text(path("players/4/nickname.txt")), "Four");
  EXPECT_EQ(player_rename(dir.c_str(), "4", "  "), 0);
  EXPECT_EQ(read_text(path("players/4/nickname.txt")), "Four");
}

TEST_F(Players, RenameTakesOnlyPlayerIds) {
  fs::create_directories(path("players"));
  // Joined to the players folder, "../x" would lead to x in dir and "4/../../y" to y there, so the
  // checks after the loop look for those two.
  for (const char *id : {"../x", "..", "0", "1234567", "4/../../y", "/tmp"}) {
    ChildResult r = run_in_child([&] { printf("renamed=%d\n", player_rename(dir.c_str(), id, "Eve")); });
    EXPECT_NE(r.output.find("renamed=0"), std::string::npos) << id;
    EXPECT_NE(r.output.find("is not a player id"), std::string::npos) << id;
  }
  EXPECT_FALSE(fs::exists(path("x")));
  EXPECT_FALSE(fs::exists(path("y")));
  EXPECT_FALSE(fs::exists(path("players/0")));
}

TEST_F(Players, RemoveMovesTheFolderAside) {
  fs::create_directories(path("players/5/save"));
  write_text(path("players/5/nickname.txt"), "Five");
  ChildResult r = run_in_child([&] { printf("removed=%d\n", player_remove(dir.c_str(), "5")); });
  EXPECT_NE(r.output.find("removed=1"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("players: player 5 moved to " + dir + "/players/deleted/5-"), std::string::npos);
  EXPECT_FALSE(fs::exists(path("players/5")));
  int moved = 0;
  for (auto &e : fs::directory_iterator(path("players/deleted"))) {
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(e.path().filename().string().rfind("5-", 0), 0u);
    EXPECT_EQ(read_text(e.path().string() + "/nickname.txt"), "Five");
    moved++;
  }
  EXPECT_EQ(moved, 1);
  // The folder has already gone, so the second move fails, is reported and gives 0.
  r = run_in_child([&] { printf("removed=%d\n", player_remove(dir.c_str(), "5")); });
  EXPECT_NE(r.output.find("players: cannot move " + dir + "/players/5 to"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("(1, OS error "), std::string::npos);
  EXPECT_NE(r.output.find("removed=0"), std::string::npos);
  // The empty id, which means the first player when renaming, is refused here.
  for (const char *id : {"", "0", "../5", "1234567"}) EXPECT_EQ(player_remove(dir.c_str(), id), 0) << id;
}

TEST_F(Players, ActiveFolder) {
  fs::create_directories(path("players/3"));
  struct {
    const char *player;
    std::string want;
    bool logged;
  } cases[] = {
      {nullptr, dir, false},     {"3", dir + "/players/3", false}, {"0", dir, false},
      {"1234567", dir, false},   {"3a", dir, false},               {"../3", dir, false},
      {"5", dir, true},
  };
  for (auto &c : cases) {
    // The variable is set before the child starts, so the child inherits it.
    EnvVar env("KZV_PLAYER", c.player);
    ChildResult r = run_in_child([&] {
      char out[4096];
      printf("[%s]\n", player_active_dir(dir.c_str(), out, sizeof out));
    });
    EXPECT_NE(r.output.find("[" + c.want + "]"), std::string::npos) << r.output;
    // Comparing the search result with the flag checks both ways: the message must appear for 5, a
    // valid id without a folder, and must be absent in the other cases.
    EXPECT_EQ(r.output.find("players: KZV_PLAYER=5 has no folder (" + dir + "/players/5): the first player plays") !=
                  std::string::npos,
              c.logged)
        << r.output;
  }
}

}  // namespace
