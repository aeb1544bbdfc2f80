/*
 * Checks operations on paths: kinds, folders, deletion, renaming, hard links and listing. Each
 * test builds its starting state in the fixture's folder, mostly with write_text and
 * std::filesystem, so the calls under test are judged against an independent view of the disk.
 * Results come in two layers, a PLAT_FS_ code and the OS error behind it, which is kept per
 * thread. Flush failures are a separate report, provoked through a global hook that must be
 * cleared again before other tests run.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "platform/posix/file/posix_file_int.h"
#include "tests/platform/sys_test_util.h"
#include "tests/support/child.h"

namespace fs = std::filesystem;

namespace {

// All tests here ask for the same folder name, and the listing test counts entries, so it depends
// on test_dir handing out an empty folder.
class FileOps : public testing::Test {
 protected:
  void SetUp() override { dir = test_dir("fsh-ops"); }
  std::string p(const std::string &name) { return dir + "/" + name; }
  std::string dir;
};

// Collects what a listing reports. calls counts from 1, so a stop_after of -1 is never reached and
// the listing runs to its end.
struct Listing {
  std::map<std::string, std::pair<int, u64>> entries;
  int calls = 0;
  int stop_after = -1;
};

// A nonzero result asks for the next entry. With stop_after = 1 the first call raises calls to 1,
// the comparison gives 0 and the listing stops after that entry has been stored.
int collect(const char *name, int kind, u64 size, void *ctx) {
  Listing *l = (Listing *)ctx;
  l->entries[name] = {kind, size};
  return ++l->calls != l->stop_after;
}

}  // namespace

// Links are reported as links without being followed, so a dangling one is still PLAT_FS_LINK and
// not missing. A path below a regular file counts as missing.
TEST_F(FileOps, KindsOfPaths) {
  write_text(p("file"), "x");
  fs::create_directory(p("dir"));
  fs::create_symlink(p("file"), p("link-file"));
  fs::create_directory_symlink(p("dir"), p("link-dir"));
  fs::create_symlink(p("nothing"), p("link-dangling"));
  EXPECT_EQ(plat_fs_kind(p("missing").c_str()), PLAT_FS_MISSING);
  EXPECT_EQ(plat_fs_kind(p("file/below").c_str()), PLAT_FS_MISSING);
  EXPECT_EQ(plat_fs_kind(p("file").c_str()), PLAT_FS_FILE);
  EXPECT_EQ(plat_fs_kind(p("dir").c_str()), PLAT_FS_DIR);
  EXPECT_EQ(plat_fs_kind(p("link-file").c_str()), PLAT_FS_LINK);
  EXPECT_EQ(plat_fs_kind(p("link-dir").c_str()), PLAT_FS_LINK);
  EXPECT_EQ(plat_fs_kind(p("link-dangling").c_str()), PLAT_FS_LINK);
}

TEST_F(FileOps, FolderOperationsReportResultCodes) {
  write_text(p("file"), "x");
  EXPECT_EQ(plat_fs_mkdir(p("d").c_str()), PLAT_FS_OK);
  EXPECT_EQ(plat_fs_mkdir(p("d").c_str()), PLAT_FS_EXISTS);
  EXPECT_EQ(plat_fs_mkdir(p("no/d").c_str()), PLAT_FS_NOT_FOUND);
  EXPECT_EQ(plat_fs_mkdir(p("file/d").c_str()), PLAT_FS_NOT_FOUND);
  write_text(p("d/inside"), "x");
  EXPECT_EQ(plat_fs_rmdir(p("d").c_str()), PLAT_FS_NOT_EMPTY);
  EXPECT_EQ(plat_fs_os_error(), ENOTEMPTY);
  EXPECT_TRUE(fs::exists(p("d/inside")));
  EXPECT_EQ(plat_fs_rmdir(p("missing").c_str()), PLAT_FS_NOT_FOUND);
  // Removing a regular file as a folder gives the same code as a missing path; only the OS error
  // could tell them apart.
  EXPECT_EQ(plat_fs_rmdir(p("file").c_str()), PLAT_FS_NOT_FOUND);
  // A read-only empty folder goes.
  fs::create_directory(p("ro"));
  // On POSIX, deleting an entry needs write permission on the folder that holds it, not on the
  // entry, so mode 0555 does not prevent the removal.
  chmod(p("ro").c_str(), 0555);
  EXPECT_EQ(plat_fs_rmdir(p("ro").c_str()), PLAT_FS_OK);
  EXPECT_FALSE(fs::exists(p("ro")));
}

TEST_F(FileOps, UnlinkReportsResultCodes) {
  write_text(p("ro"), "x");
  chmod(p("ro").c_str(), 0444);
  EXPECT_EQ(plat_fs_unlink(p("ro").c_str()), PLAT_FS_OK);
  EXPECT_FALSE(fs::exists(p("ro")));
  EXPECT_EQ(plat_fs_unlink(p("ro").c_str()), PLAT_FS_NOT_FOUND);
  EXPECT_EQ(plat_fs_os_error(), ENOENT);
  fs::create_directory(p("d"));
  EXPECT_EQ(plat_fs_unlink(p("d").c_str()), PLAT_FS_BUSY);
  EXPECT_TRUE(fs::exists(p("d")));
  // The byte C3 starts a two-byte UTF-8 sequence, but '(' is no continuation byte. The name is
  // therefore refused with EILSEQ.
  EXPECT_EQ(plat_fs_unlink("bad\xc3("), PLAT_FS_ERROR);
  EXPECT_EQ(plat_fs_os_error(), EILSEQ);
}

// POSIX rename() silently replaces an existing file and even an empty folder, so b and d2 are both
// targets that a plain call would destroy. Refused renames change nothing, which lets the second
// round reuse the same names.
TEST_F(FileOps, RenameNeverReplaces) {
  write_text(p("a"), "A");
  write_text(p("b"), "B");
  fs::create_directory(p("d1"));
  fs::create_directory(p("d2"));
  for (int durable = 0; durable < 2; durable++) {
    SCOPED_TRACE(durable);
    EXPECT_EQ(plat_fs_rename(p("a").c_str(), p("b").c_str(), durable), PLAT_FS_EXISTS);
    EXPECT_EQ(read_text(p("a")), "A");
    EXPECT_EQ(read_text(p("b")), "B");
    EXPECT_EQ(plat_fs_rename(p("d1").c_str(), p("d2").c_str(), durable), PLAT_FS_EXISTS);
    EXPECT_EQ(plat_fs_rename(p("d1").c_str(), p("a").c_str(), durable), PLAT_FS_EXISTS);
  }
  EXPECT_EQ(plat_fs_rename(p("a").c_str(), p("d2/a2").c_str(), 1), PLAT_FS_OK);
  EXPECT_EQ(read_text(p("d2/a2")), "A");
  EXPECT_FALSE(fs::exists(p("a")));
  // Renaming the folder takes its contents along, so a2 is now found below d3.
  EXPECT_EQ(plat_fs_rename(p("d2").c_str(), p("d3").c_str(), 0), PLAT_FS_OK);
  EXPECT_EQ(read_text(p("d3/a2")), "A");
  EXPECT_EQ(plat_fs_rename(p("gone").c_str(), p("x").c_str(), 1), PLAT_FS_NOT_FOUND);
  EXPECT_EQ(plat_fs_rename(p("b").c_str(), p("b/x").c_str(), 1), PLAT_FS_NOT_FOUND);
}

// A durable rename whose folder flush fails afterwards has still happened: it reports success,
// and the failed flush is there to be said. A rename that fails says nothing of a flush.
TEST_F(FileOps, DurableRenameWithAFailedFlushIsDoneAndSaysSo) {
  // The cases run in order and pass one file along: a becomes b, then c, then sub/d. Each
  // successful case needs the one before it.
  struct Case {
    const char *what;
    std::string from, to;  // relative to the folder
    int fail_in;           // 0: no flush fails; 1: the target's folder; 2: the source's folder
    int want_rc, want_unflushed;
  } cases[] = {
      {"flushed", "a", "b", 0, PLAT_FS_OK, 0},
      {"target folder unflushed", "b", "c", 1, PLAT_FS_OK, EIO},
      {"source folder unflushed", "c", "sub/d", 2, PLAT_FS_OK, EIO},
      {"missing source", "gone", "e", 1, PLAT_FS_NOT_FOUND, 0},
  };
  write_text(p("a"), "A");
  fs::create_directory(p("sub"));
  // The hook takes a plain function pointer, so its lambda cannot capture anything and reads the
  // folder from this static variable.
  static std::string failing;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // For the move from c to sub/d the target's folder is sub and the source's is dir, so failing
    // dir alone hits the second flush. The hook compares strings, so the rename must pass the
    // folder spelled exactly like this.
    failing = c.fail_in == 0 ? "" : c.fail_in == 1 ? fs::path(p(c.to)).parent_path().string() : dir;
    plat_file_sync_dir_hook.store([](const char *d) {
      if (failing.empty() || failing != d) return 1;
      errno = EIO;
      return 0;
    });
    int rc = plat_fs_rename(p(c.from).c_str(), p(c.to).c_str(), 1);
    // The flush report is read before any other call, because the next rename sets it anew.
    int unflushed = plat_fs_last_unflushed();
    // The hook is global and is taken down before the checks, so it cannot affect later renames.
    plat_file_sync_dir_hook.store(nullptr);
    EXPECT_EQ(rc, c.want_rc);
    EXPECT_EQ(unflushed, c.want_unflushed);
    if (c.want_rc == PLAT_FS_OK) {
      EXPECT_EQ(read_text(p(c.to)), "A");
      EXPECT_FALSE(fs::exists(p(c.from)));
    }
  }
  // A plain rename after a failed flush leaves nothing to say.
  ASSERT_EQ(plat_fs_rename(p("sub/d").c_str(), p("f").c_str(), 0), PLAT_FS_OK);
  EXPECT_EQ(plat_fs_last_unflushed(), 0);
}

// The link count shows that b is a second name and not a copy: it goes from 1 to 2. Linking onto
// an existing name fails even if both already name the same file, and a missing path has 0 links.
TEST_F(FileOps, HardLinks) {
  write_text(p("a"), "A");
  EXPECT_EQ(plat_fs_links(p("a").c_str()), 1u);
  EXPECT_EQ(plat_fs_link(p("a").c_str(), p("b").c_str()), PLAT_FS_OK);
  EXPECT_EQ(plat_fs_links(p("a").c_str()), 2u);
  EXPECT_EQ(plat_fs_link(p("a").c_str(), p("b").c_str()), PLAT_FS_EXISTS);
  EXPECT_EQ(plat_fs_link(p("missing").c_str(), p("c").c_str()), PLAT_FS_NOT_FOUND);
  EXPECT_EQ(plat_fs_links(p("missing").c_str()), 0u);
  EXPECT_EQ(read_text(p("b")), "A");
}

TEST_F(FileOps, ListingGivesKindsAndSizes) {
  Listing none;
  EXPECT_EQ(plat_fs_list(p("missing").c_str(), collect, &none), PLAT_FS_NOT_FOUND);
  EXPECT_EQ(plat_fs_os_error(), ENOENT);
  EXPECT_EQ(plat_fs_list(dir.c_str(), collect, &none), PLAT_FS_OK);
  // Neither the missing nor the empty folder may reach the callback.
  EXPECT_EQ(none.calls, 0);

  write_text(p("file"), "three");
  fs::create_directory(p("sub"));
  write_text(p("sub/deep"), "not listed");
  fs::create_directory_symlink(p("sub"), p("link"));
  write_text(p("bad\xff"), "x");  // not a UTF-8 name
  EXPECT_EQ(plat_fs_list(p("file").c_str(), collect, &none), PLAT_FS_NOT_FOUND);

  Listing all;
  EXPECT_EQ(plat_fs_list(dir.c_str(), collect, &all), PLAT_FS_OK);
  // The size 5 is the length of "three". Folders and links report 0, the file inside sub is absent
  // because listing does not descend, and the name that is not UTF-8 is left out.
  std::map<std::string, std::pair<int, u64>> want = {
      {"file", {PLAT_FS_FILE, 5}}, {"sub", {PLAT_FS_DIR, 0}}, {"link", {PLAT_FS_LINK, 0}}};
  EXPECT_EQ(all.entries, want);

  Listing first;
  // Stopping early still counts as success. Only the number of calls is checked, since the order
  // of entries is not fixed.
  first.stop_after = 1;
  EXPECT_EQ(plat_fs_list(dir.c_str(), collect, &first), PLAT_FS_OK);
  EXPECT_EQ(first.calls, 1);
}

// Each thread must fetch the error itself, right after its own call. The joins come before the
// results are read, so plain ints are enough.
TEST_F(FileOps, LastErrorBelongsToEachThread) {
  write_text(p("exists"), "x");
  int a = 0, b = 0, ra = 0, rb = 0;
  std::thread ta([&] {
    ra = plat_fs_unlink(p("missing").c_str());
    a = plat_fs_os_error();
  });
  ta.join();
  std::thread tb([&] {
    rb = plat_fs_mkdir(p("exists").c_str());
    b = plat_fs_os_error();
  });
  tb.join();
  EXPECT_EQ(plat_fs_rmdir(p("exists").c_str()), PLAT_FS_NOT_FOUND);
  EXPECT_EQ(ra, PLAT_FS_NOT_FOUND);
  EXPECT_EQ(rb, PLAT_FS_EXISTS);
  EXPECT_EQ(a, ENOENT);
  EXPECT_EQ(b, EEXIST);
  EXPECT_EQ(plat_fs_os_error(), ENOTDIR);
}

// The reason is overwritten with an empty string, but with a size of 0 not even the terminator may
// be written.
TEST_F(FileOps, BusyReasonStaysEmpty) {
  char out[32] = "stale";
  plat_fs_busy_reason(dir.c_str(), out, sizeof out);
  EXPECT_STREQ(out, "");
  char untouched[4] = "abc";
  plat_fs_busy_reason(dir.c_str(), untouched, 0);
  EXPECT_STREQ(untouched, "abc");
}
