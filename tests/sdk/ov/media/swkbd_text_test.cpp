/*
 * Runs the keyboard's text functions over tables of cases: UTF-8 to UTF-16, UTF-16 back to UTF-8,
 * and the filter that edits a text in place. Each test loops over its table, takes the returned
 * count as the length of the result and names the failing case by its label. The two converters
 * also get a buffer longer than the stated capacity, so a write just past the limit shows up.
 * Malformed text is replaced by U+FFFD in the converters but dropped by the filter.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sdk/ov/ov_swkbd.h"

namespace {

typedef std::vector<u16> U16;

struct ToUtf16Case {
  const char *what;
  const char *text;
  size_t cap;
  U16 want;
};

// Literals such as "\x80" "A" are split because a hex escape takes every hex digit that follows.
// The pair comes from U+1F434: less 0x10000 it is 0xF434, whose top bits 0x3D give 0xD83D and low
// ten bits 0x34 give 0xDC34.
const ToUtf16Case kToUtf16[] = {
    {"ASCII", "Ab", 10, {'A', 'b'}},
    {"3-byte characters", "\xE5\xB0\x8F\xE9\xA9\xAC", 10, {0x5C0F, 0x9A6C}},
    {"a pair from 4 bytes", "\xF0\x9F\x90\xB4", 10, {0xD83D, 0xDC34}},
    {"a stray continuation", "\x80" "A", 10, {0xFFFD, 'A'}},
    {"a lead byte that starts nothing", "\xF8\xFF" "A", 10, {0xFFFD, 0xFFFD, 'A'}},
    {"a missing continuation resumes at that byte", "\xE5\xB0" "A", 10, {0xFFFD, 'A'}},
    {"a sequence cut by the end", "A\xF0\x9F\x90", 10, {'A', 0xFFFD}},
    {"an encoded surrogate", "\xED\xA0\x80" "B", 10, {0xFFFD, 'B'}},
    {"past U+10FFFF", "\xF4\x90\x80\x80", 10, {0xFFFD}},
    {"a pair that no longer fits", "a\xF0\x9F\x90\xB4" "b", 2, {'a'}},
    {"capacity reached", "abcdef", 4, {'a', 'b', 'c', 'd'}},
    {"capacity 0", "abc", 0, {}},
};

TEST(SwkbdText, Utf8ToUtf16) {
  for (const ToUtf16Case &c : kToUtf16) {
    U16 out(c.cap + 4, 0x5555);
    size_t n = swkbd_utf8_to_utf16(c.text, out.data(), c.cap);
    EXPECT_EQ(U16(out.begin(), out.begin() + (long)n), c.want) << c.what;
    EXPECT_EQ(out[c.cap], 0x5555) << c.what << ": wrote past the capacity";
  }
}

// Here cap counts bytes and includes the terminator, whereas the UTF-16 capacity is all text.
struct ToUtf8Case {
  const char *what;
  U16 units;
  size_t cap;
  std::string want;
};

// Sequences are never split: 'a', two bytes for 0xE9 and the terminator need 4 bytes, so capacity
// 3 leaves just "a".
const ToUtf8Case kToUtf8[] = {
    {"ASCII", {'A', 'b'}, 16, "Ab"},
    {"2 and 3 bytes", {0xE9, 0x5C0F}, 16, "\xC3\xA9\xE5\xB0\x8F"},
    {"a pair", {0xD83D, 0xDC34}, 16, "\xF0\x9F\x90\xB4"},
    {"a lone high surrogate at the end", {'A', 0xD83D}, 16, "A\xEF\xBF\xBD"},
    {"a high surrogate before a plain unit", {0xD83D, 'A'}, 16, "\xEF\xBF\xBD" "A"},
    {"a lone low surrogate", {0xDC34, 'A'}, 16, "\xEF\xBF\xBD" "A"},
    {"two highs and a low", {0xD83D, 0xD83D, 0xDC34}, 16, "\xEF\xBF\xBD\xF0\x9F\x90\xB4"},
    {"no room for the sequence and the terminator", {'a', 0xE9}, 3, "a"},
    {"exactly room", {'a', 0xE9}, 4, "a\xC3\xA9"},
    {"capacity 1", {'a'}, 1, ""},
};

TEST(SwkbdText, Utf16ToUtf8) {
  for (const ToUtf8Case &c : kToUtf8) {
    std::string out(c.cap + 4, '#');
    size_t n = swkbd_utf16_to_utf8(c.units.data(), c.units.size(), out.data(), c.cap);
    EXPECT_EQ(std::string(out.data(), n), c.want) << c.what;
    EXPECT_EQ(out[n], '\0') << c.what << ": not terminated";
    EXPECT_EQ(out[c.cap], '#') << c.what << ": wrote past the capacity";
  }
  char untouched = '#';
  EXPECT_EQ(swkbd_utf16_to_utf8(U16{'a'}.data(), 1, &untouched, 0), 0u);
  EXPECT_EQ(untouched, '#') << "capacity 0 writes nothing";
}

struct CleanCase {
  const char *what;
  U16 in;
  size_t max;
  u32 disabled;
  int digits_only;
  U16 want;
};

// When a pair does not fit, the text ends there: with a maximum of 3 and two units kept, the later
// 'x' is not pulled forward into the free place.
const CleanCase kClean[] = {
    {"control characters and DEL always go", {'a', 0x1, 'b', 0x7F, '\n', 'c'}, 10, 0, 0, {'a', 'b', 'c'}},
    {"disabled @ % and backslash", {'a', '@', 'b', '%', 'c', '\\', 'd', ' ', 'e', '/', 'f'}, 20, 0x2c, 0,
     {'a', 'b', 'c', 'd', ' ', 'e', '/', 'f'}},
    {"disabled space and slash", {'a', ' ', 'b', '/', 'c'}, 20, 0x12, 0, {'a', 'b', 'c'}},
    {"disabled digits", {'a', '1', 'b', '9'}, 20, 0x40, 0, {'a', 'b'}},
    {"number pad keeps digits only", {'a', '1', 'b', '2', 0xD83D, 0xDC34, '3'}, 20, 0, 1, {'1', '2', '3'}},
    {"cut at the maximum", {'a', 'b', 'c', 'd'}, 3, 0, 0, {'a', 'b', 'c'}},
    {"a pair that does not fit stops the text", {0x5C0F, 0x9A6C, 0xD83D, 0xDC34, 'x'}, 3, 0, 0, {0x5C0F, 0x9A6C}},
    {"a pair that fits", {'a', 0xD83D, 0xDC34}, 3, 0, 0, {'a', 0xD83D, 0xDC34}},
    // A high surrogate pairs only with a low one: one before a plain unit is a lone surrogate.
    {"a high surrogate before a plain unit", {0xD83D, 'A', 'B'}, 10, 0, 0, {'A', 'B'}},
    {"a high surrogate before another high one", {0xD83D, 0xD83D, 0xDC34}, 10, 0, 0, {0xD83D, 0xDC34}},
    {"a lone low surrogate", {'A', 0xDC34, 'B'}, 10, 0, 0, {'A', 'B'}},
    {"a high surrogate at the end", {'A', 0xD83D}, 10, 0, 0, {'A'}},
    {"a maximum of 0", {'a'}, 0, 0, 0, {}},
};

TEST(SwkbdText, CleanKeepsWhatTheKeyboardAllows) {
  for (const CleanCase &c : kClean) {
    // The filter overwrites its input, so it works on a copy of the constant table entry.
    U16 t = c.in;
    size_t n = swkbd_clean(t.data(), t.size(), c.max, c.disabled, c.digits_only);
    EXPECT_EQ(U16(t.begin(), t.begin() + (long)n), c.want) << c.what;
  }
}

}  // namespace
