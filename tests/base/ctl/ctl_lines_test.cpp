/*
 * Feeds the line splitter with text cut at awkward places and compares the lines it hands on, then
 * checks how a socket name is taken from a setting. A case starts with a reset splitter, feeds its
 * writes in order and may end the client, which releases a last line without a feed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/ctl/ctl_int.h"

namespace {

// Copies the text into the vector behind ctx, so a line stays valid after the callback returns.
void collect(const char *line, void *ctx) { ((std::vector<std::string> *)ctx)->push_back(line); }

// Feeds the writes in order, then ends the client; the lines that came out.
std::vector<std::string> split(const std::vector<std::string> &writes, bool end = true) {
  CtlLines l;
  ctl_lines_reset(&l);
  std::vector<std::string> out;
  for (const std::string &w : writes) ctl_lines_feed(&l, w.data(), w.size(), collect, &out);
  if (end) ctl_lines_end(&l, collect, &out);
  return out;
}

using V = std::vector<std::string>;

// The longest line handed on has 510 bytes. At 511 the line is dropped up to its next feed: 510
// bytes, then "b", then "c\nframe\n" gives "frame" alone.
TEST(CtlLines, Cases) {
  const std::string l510(510, 'a'), l511(511, 'b');
  struct Case {
    const char *what;
    V writes;
    bool end;
    V want;
  } cases[] = {
      {"two lines in one write", {"frame\nvram\n"}, true, {"frame", "vram"}},
      {"a line split over two writes runs once", {"fra", "me\n"}, false, {"frame"}},
      {"split before its feed", {"frame", "\n"}, false, {"frame"}},
      {"not run before its feed", {"fra", "me"}, false, {}},
      {"final line without a feed runs at the end", {"frame\nvr", "am"}, true, {"frame", "vram"}},
      {"empty lines pass through", {"\n\nframe\n"}, true, {"", "", "frame"}},
      {"byte by byte", {"s", "e", "q", "\n", "f"}, true, {"seq", "f"}},
      {"510 bytes and the feed", {l510 + "\nframe\n"}, true, {l510, "frame"}},
      {"511 bytes without a feed are dropped", {l511}, true, {}},
      {"511-byte remainder dropped, its tail too", {l511, "tail\nframe\n"}, true, {"frame"}},
      {"511 bytes over several writes", {l510, "b", "c\nframe\n"}, true, {"frame"}},
      {"long line then a final line", {std::string(2000, 'x') + "\nlast"}, true, {"last"}},
      {"carriage returns stay for the interpreter", {"frame\r\n"}, true, {"frame\r"}},
  };
  for (const Case &c : cases) EXPECT_EQ(split(c.writes, c.end), c.want) << c.what;
}

// Slash and backslash both separate, so "a/b\c" gives "c"; an empty last part is refused.
TEST(CtlLines, SocketNameIsTheLastComponent) {
  struct Case {
    const char *value, *want;
  } cases[] = {
      {"kzv", "kzv"}, {"/run/x/kzv-ctl", "kzv-ctl"}, {"\\\\.\\pipe\\kzvpipe", "kzvpipe"}, {"a/b\\c", "c"},
      {"dir/", nullptr}, {"", nullptr},
  };
  for (const Case &c : cases) {
    char out[300];
    const int ok = ctl_socket_name(c.value, out, sizeof out);
    EXPECT_EQ(ok, c.want != nullptr) << c.value;
    if (c.want) EXPECT_STREQ(out, c.want) << c.value;
  }
  // "toolong" needs 8 bytes with its terminator; it is refused, not cut to fit.
  char small[4];
  EXPECT_EQ(ctl_socket_name("toolong", small, sizeof small), 0);
}

}  // namespace
