/*
 * Exercises open file handles: reading and writing at given offsets, mapping, resizing, identity,
 * and creation below a root folder. Each test starts from a FileHandle fixture, lays out files
 * with write_text or std::filesystem, makes the plat_ calls, and compares return values, result
 * codes and the saved OS error with the expected ones. The saved error is read straight after the
 * call that failed, because a later call may overwrite it. One test shares a single handle between
 * threads, which works because each call carries its own offset.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "tests/platform/sys_test_util.h"
#include "tests/support/child.h"

namespace {

// gtest builds a new object for each test and then runs SetUp, so dir is still empty in a
// constructor and path() is usable only from SetUp onwards.
class FileHandle : public testing::Test {
 protected:
  void SetUp() override { dir = test_dir("fsh-handle"); }
  std::string path(const char *name) { return dir + "/" + name; }
  std::string dir;
};

}  // namespace

TEST_F(FileHandle, ReadsAtOffsetsEndWithZeroAtTheEnd) {
  write_text(path("f"), "hello world");
  PlatFile *f = plat_file_open(path("f").c_str());
  ASSERT_NE(f, nullptr);
  char buf[64] = {};
  EXPECT_EQ(plat_file_pread(f, buf, 5, 0), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
  EXPECT_EQ(plat_file_pread(f, buf, sizeof buf, 6), 5);
  EXPECT_EQ(std::string(buf, 5), "world");
  // The file has 11 bytes, so offset 11 is exactly its end. That and offsets far beyond it count
  // as the end and give 0, not an error.
  EXPECT_EQ(plat_file_pread(f, buf, sizeof buf, 11), 0);
  EXPECT_EQ(plat_file_pread(f, buf, sizeof buf, 1u << 30), 0);
  // An offset with all bits set does not fit a signed 64-bit file offset, so this is an error and
  // not a read past the end.
  EXPECT_EQ(plat_file_pread(f, buf, sizeof buf, ~0ull), -1);
  EXPECT_EQ(plat_file_pwrite(f, "x", 1, 0), -1);  // opened for reading only
  EXPECT_EQ(plat_fs_os_error(), EBADF);
  plat_file_close(f);
  plat_file_close(nullptr);
}

// The result -2 means that the caller's memory could not be written, while -1 stands for a failure
// of the file. The file holds data on purpose: a read that has nothing to copy would not touch the
// buffer.
TEST_F(FileHandle, UnwritableBufferIsToldApartFromAFileError) {
  write_text(path("f"), std::string(8192, 'z'));
  PlatFile *f = plat_file_open(path("f").c_str());
  ASSERT_NE(f, nullptr);
  long page = sysconf(_SC_PAGESIZE);
  // A page without access and a page that is only readable both make the kernel's copy into the
  // buffer fail with EFAULT.
  for (int prot : {PROT_NONE, PROT_READ}) {
    void *p = mmap(nullptr, (size_t)page, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    EXPECT_EQ(plat_file_pread(f, p, (u32)page, 0), -2);
    EXPECT_EQ(plat_fs_os_error(), EFAULT);
    munmap(p, (size_t)page);
  }
  plat_file_close(f);
}

TEST_F(FileHandle, OpenAndCreateReportResultCodes) {
  write_text(path("file"), "x");
  // ENOENT and ENOTDIR share the code PLAT_FS_NOT_FOUND, so both the code and the OS error are
  // compared to keep the causes apart.
  struct Case {
    std::string p;
    int create, code, os;
  };
  const Case cases[] = {
      {path("missing"), 0, PLAT_FS_NOT_FOUND, ENOENT},
      {path("no/such/folder"), 1, PLAT_FS_NOT_FOUND, ENOENT},
      {path("file/below"), 0, PLAT_FS_NOT_FOUND, ENOTDIR},
      {path("file/below"), 1, PLAT_FS_NOT_FOUND, ENOTDIR},
      {path("file"), 1, PLAT_FS_EXISTS, EEXIST},
      {dir, 0, PLAT_FS_BUSY, EISDIR},
      {"", 0, PLAT_FS_NOT_FOUND, ENOENT},
      {path("bad\xff"), 1, PLAT_FS_ERROR, EILSEQ},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.p + (c.create ? " create" : " open"));
    // The value -7 is none of the expected codes, so an err left unwritten shows up as a mismatch.
    int err = -7;
    PlatFile *f = c.create ? plat_fs_create(c.p.c_str(), &err) : plat_fs_open(c.p.c_str(), 1, &err);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(err, c.code);
    EXPECT_EQ(plat_fs_os_error(), c.os);
  }
  // POSIX lets a folder be opened for reading, so refusing one takes more than a plain open.
  EXPECT_EQ(plat_file_open(dir.c_str()), nullptr);
  EXPECT_EQ(plat_fs_open(path("missing").c_str(), 0, nullptr), nullptr);  // err may be NULL
}

TEST_F(FileHandle, WritesSizeAndIdentity) {
  int err = -1;
  PlatFile *w = plat_fs_create(path("f").c_str(), &err);
  ASSERT_NE(w, nullptr);
  // Three bytes at offset 10 make the size 10 + 3 = 13, which the read and the identity below both
  // expect.
  EXPECT_EQ(plat_file_pwrite(w, "abc", 3, 10), 3);  // the gap reads as zeros
  EXPECT_EQ(plat_file_fsync(w), 1);
  plat_file_close(w);

  PlatFile *f = plat_fs_open(path("f").c_str(), 1, &err);
  ASSERT_NE(f, nullptr);
  char buf[16];
  ASSERT_EQ(plat_file_pread(f, buf, sizeof buf, 0), 13);
  EXPECT_EQ(std::string(buf, 13), std::string(10, '\0') + "abc");
  PlatFileId id = {};
  ASSERT_EQ(plat_file_id(f, &id), 1);
  EXPECT_EQ(id.size, 13u);
  // Write time in 100 ns units since 1601, close to now.
  i64 unix_s = (i64)(id.write_time / 10000000ull) - 11644473600LL;
  // Ten million units of 100 ns make a second, and 11644473600 seconds lie between the starts of
  // 1601 and 1970. The 600 seconds of slack allow for clocks that differ a little.
  EXPECT_LE(std::llabs(unix_s - (i64)time(nullptr)), 600);
  // A create time of 0 is accepted as unknown.
  EXPECT_TRUE(id.create_time == 0 || id.create_time <= id.write_time);

  EXPECT_EQ(plat_file_set_size(f, 4), PLAT_FS_OK);
  // The identity is a snapshot, so it has to be fetched again to show the new size.
  ASSERT_EQ(plat_file_id(f, &id), 1);
  EXPECT_EQ(id.size, 4u);
  // 2^63 is one more than the largest signed 64-bit size.
  EXPECT_EQ(plat_file_set_size(f, 1ull << 63), PLAT_FS_ERROR);
  // INT_MAX + 1 bytes could not be reported in an int result. The buffer has just 16 bytes, so the
  // length must be refused before any of it is read.
  EXPECT_EQ(plat_file_pwrite(f, buf, (u32)INT_MAX + 1u, 0), -1);

  // The same file through another handle and a hard link has the same identity; another file
  // does not.
  ASSERT_EQ(plat_fs_link(path("f").c_str(), path("g").c_str()), PLAT_FS_OK);
  write_text(path("h"), "h");
  PlatFile *g = plat_file_open(path("g").c_str()), *h = plat_file_open(path("h").c_str());
  ASSERT_NE(g, nullptr);
  ASSERT_NE(h, nullptr);
  PlatFileId gid, hid;
  ASSERT_EQ(plat_file_id(g, &gid), 1);
  ASSERT_EQ(plat_file_id(h, &hid), 1);
  EXPECT_EQ(gid.volume, id.volume);
  EXPECT_EQ(gid.file_id, id.file_id);
  EXPECT_EQ(hid.volume, id.volume);
  EXPECT_NE(hid.file_id, id.file_id);
  plat_file_close(f);
  plat_file_close(g);
  plat_file_close(h);
}

// A view stays readable after its handle is closed, as a POSIX mapping does. The text is 7 + 10000
// bytes long, so it spans more than one 4096-byte page. An empty file has nothing to map and gives
// null.
TEST_F(FileHandle, MappedViewOutlivesTheHandle) {
  std::string text = "mapped " + std::string(10000, 'm');
  write_text(path("f"), text);
  write_text(path("empty"), "");
  PlatFile *f = plat_file_open(path("f").c_str());
  PlatFile *e = plat_file_open(path("empty").c_str());
  ASSERT_NE(f, nullptr);
  ASSERT_NE(e, nullptr);
  const char *view = (const char *)plat_file_map(f);
  EXPECT_EQ(plat_file_map(e), nullptr);
  plat_file_close(f);
  plat_file_close(e);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(std::string(view, text.size()), text);
}

TEST_F(FileHandle, UnbufferedReadOfAlignedBlocks) {
  std::string text(16384, 0);
  for (size_t i = 0; i < text.size(); i++) text[i] = (char)(i * 7);
  write_text(path("f"), text);
  PlatFile *f = plat_file_open_unbuffered(path("f").c_str());
  ASSERT_NE(f, nullptr);
  // Unbuffered reads need the address, length and offset aligned. Here all three are multiples of
  // 4096, and the range 4096 to 12288 lies wholly inside the 16384 bytes, so the full count is
  // expected.
  void *buf = aligned_alloc(4096, 8192);
  ASSERT_EQ(plat_file_pread(f, buf, 8192, 4096), 8192);
  EXPECT_EQ(memcmp(buf, text.data() + 4096, 8192), 0);
  free(buf);
  plat_file_close(f);
}

TEST_F(FileHandle, ThreadsReadAndWriteOneFileAtTheirOwnOffsets) {
  constexpr int kThreads = 8, kBlocks = 64, kBlock = 512;
  int err;
  PlatFile *f = plat_fs_create(path("f").c_str(), &err);
  ASSERT_NE(f, nullptr);
  plat_file_close(f);
  f = plat_fs_open(path("f").c_str(), 1, &err);
  ASSERT_NE(f, nullptr);
  // The letter follows from thread and block number: t = 1, b = 2 gives (64 + 2) % 26 = 14, which
  // is 'o'.
  auto block_of = [](int t, int b) { return std::string(kBlock, (char)('a' + (t * kBlocks + b) % 26)); };
  // Blocks of different threads alternate in the file without overlapping: t = 1, b = 2 lies at (2
  // * 8 + 1) * 512 = 8704.
  auto offset_of = [](int t, int b) { return (u64)(b * kThreads + t) * kBlock; };
  std::vector<std::thread> threads;
  std::vector<int> bad(kThreads, 0);
  for (int t = 0; t < kThreads; t++) {
    // t is captured by value because the loop changes it while the thread runs. Each thread counts
    // in its own element of bad, so no lock is needed.
    threads.emplace_back([&, t] {
      for (int b = 0; b < kBlocks; b++) {
        std::string s = block_of(t, b);
        if (plat_file_pwrite(f, s.data(), kBlock, offset_of(t, b)) != kBlock) bad[t]++;
      }
    });
  }
  // All writers must be done before the readers start, or a reader could meet a block not yet
  // written.
  for (std::thread &th : threads) th.join();
  threads.clear();
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      char buf[kBlock];
      // Reading from the last block down means that no thread can rely on a file position moving
      // forward.
      for (int b = kBlocks - 1; b >= 0; b--) {
        if (plat_file_pread(f, buf, kBlock, offset_of(t, b)) != kBlock ||
            std::string(buf, kBlock) != block_of(t, b))
          bad[t]++;
      }
    });
  }
  for (std::thread &th : threads) th.join();
  plat_file_close(f);
  EXPECT_EQ(bad, std::vector<int>(kThreads, 0));
}

// A file made inside a folder: the folders between are made, an existing file is emptied, and
// no link inside the folder is followed: the first one met fails and is named by its length.
TEST_F(FileHandle, CreatesInsideAFolderWithoutFollowingLinks) {
  namespace fs = std::filesystem;
  std::string root = path("root"), outside = path("outside");
  fs::create_directories(root + "/d");
  fs::create_directories(outside);
  write_text(root + "/d/old", "old bytes");
  write_text(path("victim"), "keep");
  fs::create_symlink(outside, root + "/dirlink");
  fs::create_symlink(path("victim"), root + "/d/filelink");
  // Creating through this link would make outside/new, which the check for an empty outside folder
  // at the end would catch.
  fs::create_symlink(outside + "/new", root + "/dangling");
  struct Case {
    const char *rel;
    int err;       // PLAT_FS_OK: made
    size_t link;   // length of the part of rel that names the link met
  } cases[] = {
      {"a/b/c.bin", PLAT_FS_OK, 0},
      {"d/old", PLAT_FS_OK, 0},
      {"dirlink/x", PLAT_FS_ERROR, 7},
      {"dirlink/a/b", PLAT_FS_ERROR, 7},
      {"d/filelink", PLAT_FS_ERROR, 10},
      {"dangling", PLAT_FS_ERROR, 8},
      {"../escape", PLAT_FS_ERROR, 0},
      {"a/./b", PLAT_FS_ERROR, 0},
      {"a//b", PLAT_FS_ERROR, 0},
      {"/abs", PLAT_FS_ERROR, 0},
      {"d", PLAT_FS_BUSY, 0},  // a folder
  };
  for (const Case &c : cases) {
    int err = -1;
    // Starting at 99 shows that the call sets the length even when no link was met. For d/filelink
    // it is 1 + 1 + 8 = 10, counted from the start of rel.
    size_t link = 99;
    PlatFile *f = plat_fs_create_inside(root.c_str(), c.rel, &err, &link);
    EXPECT_EQ(link, c.link) << c.rel;
    if (c.err == PLAT_FS_OK) {
      ASSERT_NE(f, nullptr) << c.rel;
      EXPECT_EQ(plat_file_pwrite(f, "new", 3, 0), 3);
      plat_file_close(f);
      // d/old held 9 bytes before, so reading back just the 3 new ones proves that the file was
      // emptied first.
      EXPECT_EQ(read_text(root + "/" + c.rel), "new") << c.rel;
    } else {
      EXPECT_EQ(f, nullptr) << c.rel;
      EXPECT_EQ(err, c.err) << c.rel;
    }
  }
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_EQ(read_text(path("victim")), "keep");
  EXPECT_FALSE(fs::exists(path("escape")));
  // The root itself may be a link.
  fs::create_symlink(root, path("rootlink"));
  // Both result pointers may be null, and the folder via is made on the way.
  PlatFile *f = plat_fs_create_inside(path("rootlink").c_str(), "via/link", nullptr, nullptr);
  ASSERT_NE(f, nullptr);
  plat_file_close(f);
  EXPECT_TRUE(fs::is_regular_file(root + "/via/link"));
}
