/*
 * Drives the software keyboard override with a hand-built argument block and checks the text,
 * result and log line it gives. Each test chooses the answer through environment settings, fills a
 * Keyboard, calls show() and reads the output back as UTF-16 or UTF-8. The output starts as 0x55
 * bytes, so missing terminators and writes past the stated size can be seen. Tests that read the
 * log run the call in a child and search its output.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "sdk/ov/ov_rows.h"
#include "sdk/ov/ov_swkbd.h"
#include "tests/base/cfg_test_util.h"
#include "tests/sdk/ov/media/media_call.h"
#include "tests/support/fatal_case.h"
#include "ui/text/ui_text.h"

namespace {

typedef std::vector<u16> U16;

// Returns the units without a terminator: "Hdr" gives 3. The limit of 1000 stays below the 1100
// units of room, and the vector is then cut to the count the conversion returns.
U16 to16(const char *utf8) {
  U16 out(1100);
  out.resize(swkbd_utf8_to_utf16(utf8, out.data(), 1000));
  return out;
}

// The game's keyboard argument and its work buffer, as the SDK lays them out.
struct Keyboard {
  alignas(8) u8 arg[1352] = {};
  alignas(8) u8 work[4096] = {};
  alignas(8) u8 out[2004];
  struct {
    u64 buf, size;
  } str;

  Keyboard(u32 mode, i32 max, i32 min, u32 disabled, bool utf8) {
    put(0, mode);
    put(940, max);
    put(944, min);
    put(28, disabled);
    arg[957] = utf8;
    put(1304, gp(work));
    put(1312, (u64)sizeof work);
    memset(out, 0x55, sizeof out);
    // str and the argument's work pointer hold addresses inside this object, so a copy would still
    // point at the original's buffers.
    str = {gp(out), sizeof out};
  }
  template <typename T>
  void put(size_t off, T v) {
    memcpy(arg + off, &v, sizeof v);
  }
  // Copies no terminator; the text ends because arg starts out zeroed.
  void text(size_t off, const U16 &t) { memcpy(arg + off, t.data(), t.size() * 2); }
  // The initial text where the SDK puts it: into the work buffer, its offset and length in the
  // argument.
  void initial(const U16 &t, i32 off = 64) {
    // off counts bytes but the stored length counts UTF-16 units: "Orlenne" takes the 14 bytes
    // from 64 on and is stored as length 7. The text must fit in work after off.
    memcpy(work + off, t.data(), t.size() * 2);
    put(960, off);
    put(964, (i32)t.size());
  }
  u64 show() { return ov_call(ov_sym::swkbd_ShowKeyboard, {gp(&str), gp(arg)}); }
  U16 utf16() const {
    U16 t;
    // The bytes are read through memcpy, one unit at a time, until the 0 unit the override must
    // have written.
    for (size_t i = 0; i + 1 < sizeof out; i += 2) {
      u16 u;
      memcpy(&u, out + i, 2);
      if (!u) return t;
      t.push_back(u);
    }
    ADD_FAILURE() << "not terminated";
    return t;
  }
  std::string utf8() const { return std::string(reinterpret_cast<const char *>(out), strnlen(reinterpret_cast<const char *>(out), sizeof out)); }
};

struct KbCase {
  u32 mode;
  // Both count UTF-16 units, and a max of 0 sets no limit. A character outside the basic plane
  // takes two units, so alone it satisfies a min of 2. With a max of 3, two one-unit characters
  // and such a pair come back without the pair, because half of it would not be valid text.
  i32 max, min;
  u32 disabled;
  bool utf8;
  const char *test;     // KZV_SWKBD_TEST, the interactive path (answer unset)
  const char *initial;  // the game's initial text
  const char *answer;   // KZV_SWKBD_ANSWER
  const char *want;     // nullptr: the default name
  // 671 goes with an empty text, both for a cancelled keyboard and for an answer shorter than min.
  u64 result;
};

// The user-name keyboard the game shows (mode 8, 9 units, no @ % or backslash) and a plain one.
const KbCase kCases[] = {
    {8, 9, 0, 0x2c, false, nullptr, nullptr, "Brannic", "Brannic", 0},
    {8, 9, 0, 0x2c, false, nullptr, nullptr, "ABCDEFGHIJKL", "ABCDEFGHI", 0},
    {8, 9, 0, 0x2c, false, nullptr, nullptr, "a@b%c\\d e/f", "abcd e/f", 0},
    {8, 9, 0, 0x2c, false, nullptr, nullptr, "<cancel>", "", 671},
    {8, 9, 0, 0x2c, false, nullptr, nullptr, "<initial>", nullptr, 0},
    {2, 0, 0, 0, false, nullptr, "Orlenne", "<initial>", "Orlenne", 0},
    {2, 0, 0, 0, true, nullptr, nullptr, "\xE5\xB0\x8F\xE9\xA9\xAC" "Ab", "\xE5\xB0\x8F\xE9\xA9\xAC" "Ab", 0},
    {2, 3, 0, 0, false, nullptr, nullptr, "\xE5\xB0\x8F\xE9\xA9\xAC\xF0\x9F\x90\xB4", "\xE5\xB0\x8F\xE9\xA9\xAC", 0},
    {1, 0, 0, 0, false, nullptr, nullptr, "a1b2c3", "123", 0},
    {2, 9, 3, 0, false, nullptr, nullptr, "ab", "", 671},
    {8, 9, 0, 0x2c, false, "ok", nullptr, nullptr, nullptr, 0},
    {8, 9, 0, 0x2c, false, "cancel", nullptr, nullptr, "", 671},
    // Without any setting the game's own initial text comes back, cleaned.
    {2, 5, 0, 0x2c, false, nullptr, "Or@lenne", nullptr, "Orlen", 0},
    {2, 0, 0, 0, true, nullptr, nullptr, "<cancel>", "", 671},
    {2, 0, 2, 0, false, nullptr, nullptr, "\xF0\x9F\x90\xB4", "\xF0\x9F\x90\xB4", 0},
};

class ShowKeyboard : public CfgTest {};

// Disabled characters go before the text is cut to max: "Or@lenne" with a max of 5 gives "Orlen",
// where cutting first would leave "Orle".
TEST_F(ShowKeyboard, AnswersFromTheSettingsTheGameAndTheDefaultName) {
  int i = 0;
  for (const KbCase &c : kCases) {
    EnvVar answer("KZV_SWKBD_ANSWER", c.answer), test("KZV_SWKBD_TEST", c.test);
    Keyboard k(c.mode, c.max, c.min, c.disabled, c.utf8);
    k.text(36, to16("Hdr"));
    if (c.initial) k.initial(to16(c.initial));
    const char *want = c.want ? c.want : ui_text(UI_SWKBD_DEFAULT_NAME);
    EXPECT_EQ(k.show(), c.result) << "case " << i;
    if (c.utf8)
      EXPECT_EQ(k.utf8(), want) << "case " << i;
    else
      EXPECT_EQ(k.utf16(), to16(want)) << "case " << i;
    ++i;
  }
}

// Lone surrogates from the game's own text never reach the answer, in either encoding.
TEST_F(ShowKeyboard, LoneSurrogatesOfTheGameTextAreDropped) {
  EnvVar answer("KZV_SWKBD_ANSWER", "<initial>");
  // 0xD800 is followed by a letter, 0xDC00 has no high half before it and 0xDBFF ends the text, so
  // these three go. 0xD83D with 0xDC34 is a whole pair and stays, which leaves 5 of the 8 units.
  const U16 initial = {'A', 0xD800, 'B', 0xDC00, 'C', 0xD83D, 0xDC34, 0xDBFF};
  for (bool utf8 : {false, true}) {
    Keyboard k(2, 0, 0, 0, utf8);
    k.initial(initial);
    EXPECT_EQ(k.show(), 0u);
    if (utf8)
      EXPECT_EQ(k.utf8(), "ABC\xF0\x9F\x90\xB4");
    else
      EXPECT_EQ(k.utf16(), (U16{'A', 'B', 'C', 0xD83D, 0xDC34}));
  }
}

TEST_F(ShowKeyboard, SmallOutputBuffersKeepPairsWhole) {
  EnvVar answer("KZV_SWKBD_ANSWER", "ab\xF0\x9F\x90\xB4" "c");
  struct {
    u64 size;
    // Sizes are in bytes and include the terminator. 8 bytes leave 3 units, enough for a, b and
    // half a pair, so the pair is left out; 10 bytes leave 4 and the pair fits. The final c never
    // fits.
    U16 want;  // then a 0 unit
  } cases[] = {{8, {'a', 'b'}}, {10, {'a', 'b', 0xD83D, 0xDC34}}, {4, {'a'}}, {2, {}}};
  for (const auto &c : cases) {
    Keyboard k(2, 0, 0, 0, false);
    k.str.size = c.size;
    EXPECT_EQ(k.show(), 0u);
    EXPECT_EQ(k.utf16(), c.want) << c.size;
    for (size_t i = c.size; i < sizeof k.out; ++i) ASSERT_EQ(k.out[i], 0x55) << c.size << ": byte " << i;
  }
  for (u64 size : {0, 1}) {  // no room for even the terminator: nothing is written
    Keyboard k(2, 0, 0, 0, false);
    k.str.size = size;
    EXPECT_EQ(k.show(), 0u);
    EXPECT_EQ(k.out[0], 0x55) << size;
  }
}

TEST_F(ShowKeyboard, TheLogLineTellsWhatWasAskedAndAnswered) {
  struct {
    const char *answer;
    bool password;
    const char *tail;
  } cases[] = {
      {"Brannic", false,
       ": \"Gd\" (0-9 units, disabled keys 0x2c, UTF-16 out, default start) [KZV_SWKBD_ANSWER] -> \"Brannic\"\n"},
      {"<cancel>", false, ": \"Gd\" (0-9 units, disabled keys 0x2c, UTF-16 out, default start) [KZV_SWKBD_ANSWER] -> cancelled\n"},
      {"abc", true,
       ": \"Gd\" (0-9 units, disabled keys 0x2c, UTF-16 out, default start) [KZV_SWKBD_ANSWER] -> (password, 3 units, not logged)\n"},
  };
  for (const auto &c : cases) {
    ChildResult r = run_in_child([&] {
      EnvVar answer("KZV_SWKBD_ANSWER", c.answer);
      Keyboard k(8, 9, 0, 0x2c, false);
      k.text(424, to16("Gd"));  // no header: the guide text is the prompt
      // Marks the entry as a password, for which the log may give the number of units but not the
      // text.
      k.arg[948] = c.password;
      k.show();
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
    // The text right after "from" is not compared; the expected tail is searched for from here on.
    size_t at = r.output.find("[host] swkbd: from ");
    ASSERT_NE(at, std::string::npos) << r.output;
    EXPECT_NE(r.output.find(c.tail, at), std::string::npos) << r.output;
  }
}

TEST_F(ShowKeyboard, WithoutSettingsTheGameNameOrTheDefaultIsTaken) {
  for (bool game : {true, false}) {
    ChildResult r = run_in_child([&] {
      EnvVar answer("KZV_SWKBD_ANSWER", nullptr), test("KZV_SWKBD_TEST", nullptr);
      Keyboard k(2, 0, 0, 0, true);
      if (game) k.initial(to16("Orlenne"));
      // The answer is judged inside the child and handed over as its exit code, while the log line
      // is checked outside from the captured output.
      _exit(k.show() == 0 && k.utf8() == (game ? "Orlenne" : ui_text(UI_SWKBD_DEFAULT_NAME)) ? 0 : 1);
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find(game ? "the game's name is taken" : "the default name is taken"), std::string::npos) << r.output;
  }
}

// An initial text whose length runs past the work buffer is not the game's: the default name.
TEST_F(ShowKeyboard, InitialTextOutsideTheWorkBufferIsIgnored) {
  EnvVar answer("KZV_SWKBD_ANSWER", "<initial>");
  // 4 units at 4090 would end at 4098, past the 4096 bytes. The last row's offset and length add
  // up to 0xffffffe0, which is -32 in signed 32 bits and would slip through a check done at that
  // width.
  struct {
    i32 off, len;
    u64 work_size;
  } cases[] = {{4090, 4, 4096}, {-2, 3, 4096}, {0, 0, 4096}, {0, 3, 0}, {0x7ffffff0, 0x7ffffff0, 4096}};
  for (const auto &c : cases) {
    Keyboard k(2, 0, 0, 0, true);
    // This is "Orl" in little-endian UTF-16, so a row wrongly accepted at offset 0 would answer
    // with it instead of the default name.
    memcpy(k.work, "O\0r\0l\0", 6);
    k.put(960, c.off);
    k.put(964, c.len);
    k.put(1312, c.work_size);
    EXPECT_EQ(k.show(), 0u);
    EXPECT_EQ(k.utf8(), ui_text(UI_SWKBD_DEFAULT_NAME)) << c.off << " " << c.len << " " << c.work_size;
  }
}

// 0x1000 is not a readable argument block, so the null output has to be noticed before the
// argument is read.
void null_out() { ov_call(ov_sym::swkbd_ShowKeyboard, {0, 0x1000}); }
void null_arg() {
  static u64 str[2];
  ov_call(ov_sym::swkbd_ShowKeyboard, {gp(str), 0});
}

class SwkbdFatal : public FatalCases {};

INSTANTIATE_TEST_SUITE_P(Null, SwkbdFatal,
                         ::testing::Values(FatalCase{"Out", null_out, "vz::swkbd::ShowKeyboard from "},
                                           FatalCase{"Arg", null_arg, ": null argument"}),
                         fatal_case_name);

TEST_P(SwkbdFatal, Stops) { expect_fatal(GetParam()); }

}  // namespace
