// The frame dump's buffer watch and draw-snapshot settings without a device: the setting's
// numbers, which snapshots count as changes, the value table with its letters and legend; which
// KZV_DUMP_DRAWS values select a shader, a pass range or nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gfx/vk/diag/vk_dump_int.h"
#include "tests/support/child.h"
#include "tests/support/png_check.h"

namespace {


class DumpWatch : public testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    dir = test_dir(std::string("dump_watch_") + testing::UnitTest::GetInstance()->current_test_info()->name());
    dump_buf_test_reset();
  }
  void TearDown() override {
    dump_buf_test_reset();
    // The environment outlives the fixture, so a setting left here would reach the next test.
    unsetenv("KZV_DUMP_BUF");
    unsetenv("KZV_DUMP_DRAWS");
    unsetenv("KZV_DUMP_DRAWS_RECT");
  }
  void watch(const char *setting) NO_THREAD_SAFETY_ANALYSIS {
    setenv("KZV_DUMP_BUF", setting, 1);
    plat_mutex_lock(&rec_lock);
    dump_buf_init(dir.c_str());
    plat_mutex_unlock(&rec_lock);
  }
  std::string bufs() {
    // Closing comes before reading so that buffered lines are in the file. It also ends the watch,
    // so a test calls this after its last snapshot.
    dump_buf_close();
    return file_text(dir + "/bufs.txt");
  }
};

std::vector<u8> words(const std::vector<u32> &w) {
  std::vector<u8> b(w.size() * 4);
  memcpy(b.data(), w.data(), b.size());
  return b;
}

TEST_F(DumpWatch, OnlyChangedSnapshotsAreKept) {
  watch("0x1000:16");
  // b differs in words 1 and 3, at bytes 4 and 12. The report gives one range from the first
  // changed byte to just past the last, 0x4..0xd, and so covers the unchanged word 2 as well.
  const std::vector<u8> a = words({1, 2, 3, 4}), b = words({1, 9, 3, 8});
  dump_buf_arrived(a.data(), a.size(), 0);
  // Equal to the snapshot kept for pass 0, so it gets neither a line nor a file. The very first
  // snapshot counts as changed in full.
  dump_buf_arrived(a.data(), a.size(), 1);
  dump_buf_arrived(b.data(), b.size(), 2);
  dump_buf_arrived(b.data(), b.size(), 3);
  EXPECT_EQ(bufs(), "after pass 0000: bytes 0..0x10 changed\nafter pass 0002: bytes 0x4..0xd changed\n");
  EXPECT_EQ(file_bytes(dir + "/buf_0000.bin"), a);
  EXPECT_EQ(file_bytes(dir + "/buf_0002.bin"), b);
  EXPECT_TRUE(file_bytes(dir + "/buf_0001.bin").empty());
}

TEST_F(DumpWatch, TheValueTableLettersEachColumnsValues) {
  // Records of 8 bytes (two columns) from offset 4, 3 records a row, 2 rows; the snapshot holds
  // 5 whole records and a half one.
  watch("0x2000:48:4:8:3:2");
  // Offset 4 skips 0xEE. The first row is then (7,100) (7,100) (8,200) and the second (7,100)
  // (8,200) and 9 with no second word. So dword 0 ends in c while dword 1 ends in a blank. Each
  // column has its own letters, given in order of first appearance.
  std::vector<u32> w = {0xEE, 7, 100, 7, 100, 8, 200, 7, 100, 8, 200, 9};
  const std::vector<u8> b = words(w);
  dump_buf_arrived(b.data(), b.size(), 5);
  EXPECT_EQ(bufs(),
            "after pass 0005: bytes 0..0x30 changed\n"
            "  dword 0:\n"
            "     0 aab\n"
            "     1 abc\n"
            "    a=00000007 b=00000008 c=00000009\n"
            "  dword 1:\n"
            "     0 aab\n"
            "     1 ab \n"
            "    a=00000064 b=000000c8\n");
}

TEST_F(DumpWatch, PastFiftyTwoValuesAColumnShowsQuestionMarks) {
  watch("0:256:0:4:64:1");
  std::vector<u32> w(64);
  // 64 values against 52 letters leave 12 question marks. The first, 1000, is 0x3e8 and gets a;
  // the 52nd, 1051, is 0x41b and gets Z.
  for (u32 i = 0; i < 64; i++) w[i] = 1000 + i;
  const std::vector<u8> b = words(w);
  dump_buf_arrived(b.data(), b.size(), 0);
  const std::string s = bufs();
  EXPECT_NE(s.find("     0 abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ????????????\n"), std::string::npos) << s;
  EXPECT_NE(s.find("    a=000003e8 b=000003e9"), std::string::npos);
  EXPECT_NE(s.find("    i=000003f0 "), std::string::npos) << "four spaces before every eighth";
  EXPECT_NE(s.find(" Z=0000041b (more: ?)\n"), std::string::npos) << s;
}

TEST_F(DumpWatch, SettingsThatWatchNothing) {
  // In turn: an address without a size, a size of 0, an empty setting and one that is not a
  // number.
  for (const char *v : {"0x1000", "0x1000:0", "", "junk"}) {
    dump_buf_test_reset();
    watch(v);
    const std::vector<u8> b = words({1});
    dump_buf_arrived(b.data(), b.size(), 0);
    EXPECT_EQ(bufs(), "") << v;
  }
}

TEST_F(DumpWatch, DrawSelection) NO_THREAD_SAFETY_ANALYSIS {
  struct Case {
    const char *draws, *rect;
    u64 fs;
    int lo, hi, rect_on;
  } cases[] = {
      {"00000000000010-2", nullptr, 0x10, -1, -1, 0},  // 16 characters: a hash, though it reads as a range
      {"10-80", "1,2,3,0", 0, -1, -1, 0},               // wider than 64 passes; a zero height
      {"10-74", "1,2,3,4", 0, 10, 74, 1},
      {"3-3", "1,2,3", 0, 3, 3, 0},
      {"abc", "x", 0, -1, -1, 0},
  };
  for (const Case &c : cases) {
    setenv("KZV_DUMP_DRAWS", c.draws, 1);
    // Without the unset, the rectangle of the previous row would still be in force.
    if (c.rect)
      setenv("KZV_DUMP_DRAWS_RECT", c.rect, 1);
    else
      unsetenv("KZV_DUMP_DRAWS_RECT");
    plat_mutex_lock(&rec_lock);
    draws_init();
    plat_mutex_unlock(&rec_lock);
    u64 fs = 0;
    // No row expects 0 for lo or hi, so a call that failed to fill them in would be noticed.
    int lo = 0, hi = 0, rect = 0;
    draws_test_state(&fs, &lo, &hi, &rect);
    EXPECT_EQ(fs, c.fs) << c.draws;
    EXPECT_EQ(lo, c.lo) << c.draws;
    EXPECT_EQ(hi, c.hi) << c.draws;
    EXPECT_EQ(rect, c.rect_on) << c.draws;
  }
}

}  // namespace
