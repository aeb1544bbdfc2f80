#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include "platform/platform.h"
#include "platform/posix/file/posix_file_int.h"
#include "tests/support/child.h"

namespace {

void put(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string get(const std::string &path) {
  u64 n = 0;
  char *p = plat_file_read(path.c_str(), &n);
  if (!p) return "<null>";
  std::string s(p, n);
  free(p);
  return s;
}

TEST(FileByPath, ReadsWholeFilesAndRefusesEmptyOnes) {
  std::string d = test_dir("file-read");
  put(d + "/one", "x");
  put(d + "/empty", "");
  u64 n = 99;
  char *p = plat_file_read((d + "/one").c_str(), &n);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(p[0], 'x');
  EXPECT_EQ(p[1], 0);
  free(p);
  EXPECT_EQ(plat_file_read((d + "/empty").c_str(), &n), nullptr);
  EXPECT_EQ(plat_file_read((d + "/missing").c_str(), &n), nullptr);
  EXPECT_EQ(plat_file_read(d.c_str(), &n), nullptr) << "a folder is not a file";
}

// A pipe where a file should be is refused without opening it: opening a FIFO for reading
// blocks until a writer appears, so a check after the open would hang. The cause names it.
TEST(FileByPath, ReadRefusesSpecialFilesWithTheirCause) {
  std::string d = test_dir("file-special");
  put(d + "/empty", "");
  ASSERT_EQ(mkfifo((d + "/fifo").c_str(), 0600), 0);
  struct Case {
    std::string path;
    const char *why;
  } cases[] = {
      {d + "/fifo", "it is a pipe, not a regular file"},
      {d, "it is a folder"},
      {d + "/missing", "it does not exist"},
      {d + "/empty/below", "it does not exist"},
      {d + "/empty", "it is empty"},
      {"/dev/null", "it is a device, not a regular file"},
  };
  for (const Case &c : cases) {
    u64 n = 0;
    EXPECT_EQ(plat_file_read(c.path.c_str(), &n), nullptr) << c.path;
    EXPECT_STREQ(plat_file_read_error(), c.why) << c.path;
  }
  put(d + "/one", "x");
  char *p = plat_file_read((d + "/one").c_str(), nullptr);
  ASSERT_NE(p, nullptr);
  free(p);
  EXPECT_STREQ(plat_file_read_error(), "");
}

TEST(FileByPath, KindsOfPaths) {
  std::string d = test_dir("file-kinds");
  put(d + "/f", "1");
  EXPECT_TRUE(plat_file_exists((d + "/f").c_str()));
  EXPECT_FALSE(plat_file_exists(d.c_str()));
  EXPECT_TRUE(plat_dir_exists(d.c_str()));
  EXPECT_FALSE(plat_dir_exists((d + "/f").c_str()));
  EXPECT_FALSE(plat_file_exists("\xff\xfe not utf-8"));
  EXPECT_EQ(plat_file_size((d + "/f").c_str()), 1);
  EXPECT_EQ(plat_file_size((d + "/none").c_str()), -1);
  char full[2048];
  ASSERT_TRUE(plat_full_path("/a/./b/../c", full, sizeof full));
  EXPECT_STREQ(full, "/a/c");
  EXPECT_FALSE(plat_full_path("/a/c", full, 3)) << "does not fit";
}

TEST(FileByPath, MakesEveryMissingParent) {
  std::string d = test_dir("file-mkdir");
  plat_file_mkdir_p((d + "/a/b/c").c_str());
  EXPECT_TRUE(plat_dir_exists((d + "/a/b/c").c_str()));
}

TEST(FileByPath, AtomicWriteReplacesOrLeavesTheOldFile) {
  std::string d = test_dir("file-atomic");
  std::string t = d + "/save.dat";
  ASSERT_EQ(plat_file_write_atomic(t.c_str(), "first", 5), 1);
  ASSERT_EQ(plat_file_write_atomic(t.c_str(), "second", 6), 1);
  EXPECT_EQ(get(t), "second");
  // The final rename cannot replace a folder: the write fails after its temporary file was
  // made, and neither the folder nor a temporary file is left changed behind.
  plat_file_mkdir_p((d + "/dirtarget").c_str());
  put(d + "/dirtarget/keep", "k");
  EXPECT_EQ(plat_file_write_atomic((d + "/dirtarget").c_str(), "x", 1), 0);
  EXPECT_EQ(get(d + "/dirtarget/keep"), "k");
  int tmp_files = 0;
  EXPECT_EQ(plat_file_list(d.c_str(), ".tmp", [](const char *, void *c) { ++*(int *)c; return 1; }, &tmp_files), 1);
  EXPECT_EQ(tmp_files, 0);
  // A path under a regular file cannot be created even by root.
  EXPECT_EQ(plat_file_write_atomic((t + "/below").c_str(), "x", 1), 0);
  EXPECT_EQ(get(t), "second");
}

TEST(FileByPath, ReplaceMovesOverTheTarget) {
  std::string d = test_dir("file-replace");
  put(d + "/a", "new");
  put(d + "/b", "old");
  EXPECT_TRUE(plat_file_replace((d + "/a").c_str(), (d + "/b").c_str()));
  EXPECT_EQ(get(d + "/b"), "new");
  EXPECT_FALSE(plat_file_exists((d + "/a").c_str()));
  EXPECT_FALSE(plat_file_replace((d + "/a").c_str(), (d + "/b").c_str()));
}

// Makes every folder flush fail while it lives.
struct FolderFlushFails {
  FolderFlushFails() { plat_file_sync_dir_hook.store(fail); }
  ~FolderFlushFails() { plat_file_sync_dir_hook.store(nullptr); }
  static int fail(const char *) {
    errno = EIO;
    return 0;
  }
};

// Once the new file is in place the replacement has succeeded, even when its folder could not
// be flushed; the caller can still learn that the rename might not survive a power loss.
TEST(FileByPath, ReplacementWithAnUnflushedFolderIsInPlaceAndSaysSo) {
  std::string d = test_dir("file-unflushed");
  std::string t = d + "/cfg.ini";
  struct Case {
    const char *what;
    bool flush_fails;
  };
  for (Case c : {Case{"flushed", false}, Case{"unflushed", true}}) {
    put(t, "old");
    put(d + "/new", "moved");
    int atomic, replaced;
    {
      std::optional<FolderFlushFails> fails;
      if (c.flush_fails) fails.emplace();
      atomic = plat_file_write_atomic(t.c_str(), "new", 3);
      EXPECT_EQ(plat_file_last_unflushed(), c.flush_fails ? EIO : 0) << c.what;
      EXPECT_EQ(get(t), "new") << c.what;
      replaced = plat_file_replace((d + "/new").c_str(), t.c_str());
      EXPECT_EQ(plat_file_last_unflushed(), c.flush_fails ? EIO : 0) << c.what;
      EXPECT_EQ(get(t), "moved") << c.what;
      // A failure before the rename changes nothing and says nothing of the folder.
      EXPECT_FALSE(plat_file_replace((d + "/new").c_str(), t.c_str())) << c.what;
      EXPECT_EQ(plat_file_last_unflushed(), 0) << c.what;
      EXPECT_EQ(plat_file_write_atomic((t + "/below").c_str(), "x", 1), 0) << c.what;
      EXPECT_EQ(plat_file_last_unflushed(), 0) << c.what;
      EXPECT_EQ(get(t), "moved") << c.what;
    }
    EXPECT_EQ(atomic, 1) << c.what;
    EXPECT_TRUE(replaced) << c.what;
  }
}

TEST(FileByPath, StaleTemporaryFilesOfDeadProcessesAreRemoved) {
  std::string d = test_dir("file-stale");
  pid_t dead = fork();
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  std::string me = std::to_string(getpid());
  std::string gone = std::to_string(dead);
  const char *kept[] = {"cfg.ini.tmp", "other.ini.1.2.tmp", "cfg.ini.1.2.tmpx"};
  put(d + "/cfg.ini." + gone + ".456.tmp", "");
  put(d + "/cfg.ini." + me + ".456.tmp", "");
  for (const char *k : kept) put(d + "/" + k, "");
  EXPECT_EQ(plat_file_atomic_cleanup((d + "/cfg.ini").c_str()), 1);
  EXPECT_FALSE(plat_file_exists((d + "/cfg.ini." + gone + ".456.tmp").c_str()));
  EXPECT_TRUE(plat_file_exists((d + "/cfg.ini." + me + ".456.tmp").c_str()));
  for (const char *k : kept) EXPECT_TRUE(plat_file_exists((d + "/" + k).c_str())) << k;
}

TEST(FileByPath, LockFileIsHeldAgainstOtherProcesses) {
  std::string d = test_dir("file-lock");
  std::string lock = d + "/instance.lock";
  ASSERT_EQ(plat_file_lock(lock.c_str()), 1);
  ChildResult other = run_in_child([&] {
    // A forked child shares the open file; a fresh process is what another instance is.
    execl("/usr/bin/flock", "flock", "-n", lock.c_str(), "true", (char *)nullptr);
    _exit(99);
  });
  EXPECT_NE(other.exit_code, 0) << "another process got the lock";
  EXPECT_NE(other.exit_code, 99) << "flock(1) is missing";
  EXPECT_EQ(plat_file_lock((d + "/under/missing/x").c_str()), -1);
}

TEST(FileByPath, AppendFileWritesAtItsEnd) {
  std::string d = test_dir("file-append");
  std::string p = d + "/log";
  put(p, "previous run");
  PlatAppend *f = plat_append_open(p.c_str());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(plat_append_write(f, "a\n", 2), 1);
  EXPECT_EQ(plat_append_write(f, "b\n", 2), 1);
  EXPECT_EQ(get(p), "a\nb\n");
}

// Only a regular file is opened for appending, and the open never waits: a pipe without a
// reader would block it until one came, one with a reader or a device would take the writes
// elsewhere. Each open runs in a child that an alarm ends if it blocks.
TEST(FileByPath, AppendFileRefusesWhatIsNotARegularFileWithoutWaiting) {
  std::string d = test_dir("file-append-kinds");
  const std::string lone = d + "/fifo", read = d + "/fifo-read";
  ASSERT_EQ(mkfifo(lone.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(read.c_str(), 0600), 0);
  const int reader = open(read.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  for (const std::string &p : {lone, read, std::string("/dev/null"), d}) {
    ChildResult r = run_in_child([&] {
      alarm(30);
      _exit(plat_append_open(p.c_str()) ? 1 : 0);
    });
    EXPECT_NE(r.signal, SIGALRM) << p << ": the open waited";
    EXPECT_EQ(r.exit_code, 0) << p << ": opened for appending";
  }
  close(reader);
  EXPECT_NE(plat_append_open((d + "/regular").c_str()), nullptr);
}

TEST(FileByPath, ListsBySuffixUntilTheCallbackStops) {
  std::string d = test_dir("file-list");
  for (const char *n : {"a.spv", "b.spv", "c.json"}) put(d + "/" + n, "");
  int all = 0, first = 0;
  EXPECT_EQ(plat_file_list(d.c_str(), ".spv", [](const char *, void *c) { ++*(int *)c; return 1; }, &all), 1);
  EXPECT_EQ(all, 2);
  EXPECT_EQ(plat_file_list(d.c_str(), "", [](const char *, void *c) { ++*(int *)c; return 0; }, &first), 1);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(plat_file_list((d + "/none").c_str(), "", [](const char *, void *) { return 1; }, nullptr), 0);
}

TEST(FileByPath, FolderSyncReportsFailure) {
  std::string d = test_dir("file-syncdir");
  EXPECT_EQ(plat_fs_sync_dir(d.c_str()), 1);
  EXPECT_EQ(plat_fs_sync_dir((d + "/missing").c_str()), 0);
}

}  // namespace

namespace {

// Both folder listings (by path and with kinds) agree on which names exist: names that are not
// UTF-8 are left out by both, whatever kind of bad sequence they hold.
TEST(FileByPath, ListingsAgreeOnWhichNamesAreUtf8) {
  std::string d = test_dir("file-utf8-names");
  struct Case {
    const char *name;
    bool listed;
  } cases[] = {
      {"plain.x", true},
      {"caf\xc3\xa9.x", true},
      {"\xf0\x9f\x98\x80.x", true},           // U+1F600, four bytes
      {"over\xc0\xaf.x", false},              // overlong '/'
      {"over3\xe0\x80\xaf.x", false},         // overlong in three bytes
      {"surr\xed\xa0\x80.x", false},          // a UTF-16 surrogate
      {"big\xf4\x90\x80\x80.x", false},       // beyond U+10FFFF
      {"f5\xf5\x80\x80\x80.x", false},        // lead bytes F5 to F7 start nothing
      {"f7\xf7\xbf\xbf\xbf.x", false},
      {"cut\xe2\x82.x", false},               // a sequence cut short
      {"lone\x80.x", false},                  // a continuation byte alone
  };
  for (const Case &c : cases) put(d + "/" + c.name, "1");
  std::set<std::string> by_path, by_kind;
  ASSERT_EQ(plat_file_list(d.c_str(), ".x",
                           [](const char *name, void *ctx) {
                             static_cast<std::set<std::string> *>(ctx)->insert(name);
                             return 1;
                           },
                           &by_path),
            1);
  ASSERT_EQ(plat_fs_list(d.c_str(),
                         [](const char *name, int, u64, void *ctx) {
                           static_cast<std::set<std::string> *>(ctx)->insert(name);
                           return 1;
                         },
                         &by_kind),
            PLAT_FS_OK);
  for (const Case &c : cases) {
    EXPECT_EQ(by_path.count(c.name), c.listed ? 1u : 0u) << "plat_file_list: " << c.name;
    EXPECT_EQ(by_kind.count(c.name), c.listed ? 1u : 0u) << "plat_fs_list: " << c.name;
  }
}

}  // namespace
