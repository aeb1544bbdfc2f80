// The report formatter of the write-fault hook: the printf forms it promises, and what it does
// when the buffer is too small.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gfx/qgx/api/qgx_watch_int.h"

namespace {

struct Row {
  const char *fmt;
  unsigned long long a, b;
  size_t cap;
  const char *want;
};

TEST(WatchFormat, PrintfFormsAndCutOffs) {
  constexpr unsigned long long kMax = ~0ull;
  const Row rows[] = {
      {"%llu", 0, 0, 64, "0"},
      {"%llu", kMax, 0, 64, "18446744073709551615"},
      {"%llu", 1234567890, 0, 64, "1234567890"},
      {"%#llx", 0, 0, 64, "0"},  // printf writes no prefix for zero
      {"%#llx", 1, 0, 64, "0x1"},
      {"%#llx", 0xABCDEF, 0, 64, "0xabcdef"},
      {"%#llx", kMax, 0, 64, "0xffffffffffffffff"},
      {"at %#llx (+%llu)\n", 0x7000001000ull, 16, 64, "at 0x7000001000 (+16)\n"},
      {"100%% %llu", 5, 0, 64, "100% 5"},
      {"%d %s %llx %llu", 9, 0, 64, "%d %s %llx 9"},  // unknown conversions stay and take nothing
      {"trailing %", 0, 0, 64, "trailing %"},
      // Too small a buffer keeps what fits and its terminating zero.
      {"%llu", kMax, 0, 5, "1844"},
      {"%#llx", 0xABC, 0, 3, "0x"},
      {"abc", 0, 0, 1, ""},
      {"%llu%llu", 12, 34, 4, "123"},
      {"abcdef", 0, 0, 7, "abcdef"},  // exactly fits
  };
  for (const Row &r : rows) {
    char buf[80];  // room past every row's cap, to see nothing is written there
    memset(buf, '#', sizeof buf);
    size_t n = qgx2_sigfmt(buf, r.cap, r.fmt, r.a, r.b);
    EXPECT_EQ(std::string(buf), r.want) << r.fmt << " cap " << r.cap;
    EXPECT_EQ(n, strlen(r.want)) << r.fmt << " cap " << r.cap;
    EXPECT_EQ(buf[r.cap], '#') << "wrote past the buffer: " << r.fmt << " cap " << r.cap;
  }
}

TEST(WatchFormat, ANoRoomBufferIsLeftAlone) {
  char buf[4] = {'x', 'y', 'z', 0};
  EXPECT_EQ(qgx2_sigfmt(buf, 0, "%llu", 1ull), 0u);
  EXPECT_STREQ(buf, "xyz");
}

// The two report lines the hook writes, at their longest, fit their buffers whole.
TEST(WatchFormat, TheLongestReportsFitTheirBuffers) {
  constexpr unsigned long long kMax = ~0ull;
  char line[160];
  size_t n = qgx2_sigfmt(line, sizeof line,
                         "[host] write watch: frame %llu write at %#llx (+%#llx) from host rip %#llx\n", kMax,
                         kMax, kMax, kMax);
  EXPECT_LT(n, sizeof line - 1);
  EXPECT_EQ(line[n - 1], '\n');
  char gen[128];
  n = qgx2_sigfmt(gen, sizeof gen, "[host] gen watch: write at %#llx from host rip %#llx\n", kMax, kMax);
  EXPECT_LT(n, sizeof gen - 1);
  EXPECT_EQ(gen[n - 1], '\n');
}

}  // namespace
