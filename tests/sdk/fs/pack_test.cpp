// The package front end over DPQ packages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "sdk/fs/pack.h"
#include "tests/sdk/fs/dpq_test_util.h"

using namespace dpqt;

namespace {

// Builds DPQ packages in memory, writes them to disk, opens them by path through the front end and
// compares what comes back with the source files. The helper here scans one part's rows for an
// exact name and returns a pointer into the row table, or null; the tests hand that row to the
// whole or range read. The last test feeds in a file that is no package and checks the logged
// line.
const PackEntry *find(Pack *p, int part, const char *name) {
  const PackEntry *rows;
  size_t n = pack_entries(p, part, &rows);
  for (size_t i = 0; i < n; ++i) {
    if (strcmp(rows[i].name, name) == 0) return &rows[i];
  }
  return nullptr;
}

TEST(Pack, OpensADpqPackageOnceAndReadsItsRows) {
  std::vector<dpqw::File> files = sample_files();
  std::string path = write_file("front.dpq", dpqw::build(files));
  EXPECT_TRUE(pack_is(path.c_str()));
  Pack *p = pack_open(path.c_str());
  ASSERT_NE(p, nullptr);
  // A second open of the same path must return the same pointer, not a fresh package.
  EXPECT_EQ(pack_open(path.c_str()), p);
  EXPECT_STREQ(pack_format(p), "dpq");
  EXPECT_NE(pack_file(p), nullptr);
  for (const dpqw::File &f : files) {
    const PackEntry *row = find(p, f.part, f.path.c_str());
    ASSERT_NE(row, nullptr) << f.path;
    void *b = pack_read_whole(p, row);
    ASSERT_NE(b, nullptr) << f.path;
    EXPECT_EQ(std::string((const char *)b, row->size), f.bytes) << f.path;
    // The buffer from a whole read belongs to the caller, who releases it with free.
    free(b);
  }
}

TEST(Pack, ReadsRangesOfRawRowsOnly) {
  std::vector<dpqw::File> files = sample_files();
  Pack *p = pack_open(write_file("range.dpq", dpqw::build(files)).c_str());
  ASSERT_NE(p, nullptr);
  const PackEntry *raw = find(p, PACK_EXEFS, "main");  // 3000 bytes
  const PackEntry *zst = find(p, PACK_EXEFS, "sdk");
  ASSERT_TRUE(raw && zst);
  const std::string &main = files[0].bytes;
  char buf[3001];
  struct Case {
    const PackEntry *row;
    u64 offset, len;
    int ok;
  } cases[] = {
      {raw, 0, 3000, 1},    {raw, 1234, 100, 1}, {raw, 3000, 0, 1},
      {raw, 2990, 11, 0},   {raw, 3001, 0, 0},   {raw, 8, ~0ull - 4, 0},  // len past the end, also when offset + len wraps
      {zst, 0, 1, 0},                                                     // zstd rows read only whole
  };
  // The wrapping case is 8 + (2^64 - 5), which comes to 3: a bound check on the sum alone would
  // accept it. Reading 11 bytes at 2990 ends at 3001, one past the row.
  for (const Case &c : cases) {
    memset(buf, 0, sizeof buf);
    EXPECT_EQ(pack_read_at(p, c.row, c.offset, buf, c.len), c.ok) << c.offset << "+" << c.len;
    if (c.ok) EXPECT_EQ(std::string(buf, c.len), main.substr(c.offset, c.len));
  }
}

// Threads that open the same new package at once all get the one package, and read it.
TEST(Pack, OpensOncePerPathFromManyThreads) {
  std::vector<dpqw::File> files = sample_files();
  std::string path = write_file("threads.dpq", dpqw::build(files));
  constexpr int kThreads = 8;
  Pack *got[kThreads] = {};
  std::string read[kThreads];
  std::vector<std::thread> ts;
  for (int i = 0; i < kThreads; ++i) {
    ts.emplace_back([&, i] {
      got[i] = pack_open(path.c_str());
      // A failed step leaves null or an empty string in this thread's own slot, which the
      // comparisons after the joins catch. The slots are separate, so the arrays need no lock.
      const PackEntry *row = got[i] ? find(got[i], PACK_ROMFS, "Movie/intro.bin") : nullptr;
      void *b = row ? pack_read_whole(got[i], row) : nullptr;
      if (b) read[i].assign((const char *)b, row->size);
      free(b);
    });
  }
  for (std::thread &t : ts) t.join();
  ASSERT_NE(got[0], nullptr);
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(got[i], got[0]);
    EXPECT_EQ(read[i], files[2].bytes);
  }
}

TEST(Pack, RefusesAFileThatIsNoPackage) {
  std::string path = write_file("plain.bin", {'h', 'e', 'l', 'l', 'o'});
  EXPECT_FALSE(pack_is(path.c_str()));
  testing::internal::CaptureStderr();
  EXPECT_EQ(pack_open(path.c_str()), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[host] pack " + path + ": neither a .dpq nor a .zj package\n");
}

}  // namespace
