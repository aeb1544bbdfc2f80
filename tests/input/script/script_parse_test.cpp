/*
 * Feeds single script lines to script_parse and compares its answer, the event it fills in and the
 * log lines it causes. A table drives one parameterised test, in which 1 means an event, 0 a line
 * passed over in silence and -1 a fault with one log line. Two further tests call the parser by
 * hand for what the table does not hold: the button and stick numbers, the length limit and the
 * switch that silences faults.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "tests/input/script/script_test_util.h"

namespace {

// One row of the table. The columns from text to node count only when result is 1; in other rows
// they are fillers.
struct ParseCase {
  const char *line;
  int result;          // script_parse's answer
  const char *text;    // the event's printable form, when it is one
  // player counts from 0, so p2 gives 1 and a line without a prefix gives 0. timed is 1 for lines
  // whose time starts with @.
  int player, timed;
  // Plain lines keep their numbers as ticks. Timed lines are written in milliseconds and stored
  // times 1000: @150.5 becomes 150500 and its hold of 100 becomes 100000.
  uint64_t at, hold;
  const char *node;
  // A std::string because one row joins its text at run time, with 60 nines before the dots.
  std::string log;     // the one log line expected, or "" for none
};

// Fractions round to the nearest unit after scaling, halves up: 10.5 gives 11, and @1.0006 is
// 1000.6, so 1001. The 64-bit limit applies to the rounded value: 18446744073709551615.4 still
// fits, while .5 would round past the maximum and is a fault. A phase name may have 39 characters;
// with 40 the line is no event.
const ParseCase kCases[] = {
    // Players, world-clock lines and phases.
    {"p2 @150.5 B 100", 1, "p2 B", 1, 1, 150500, 100000, "", ""},
    {"p1 10 A", 1, "A", 0, 0, 10, 4, "", ""},
    {"p8\t3 Y", 1, "p8 Y", 7, 0, 3, 4, "", ""},
    {"TitleWait+40 A 6", 1, "A", 0, 0, 40, 6, "TitleWait", ""},
    {"p3 Menu_2+0 DOWN 1", 1, "p3 DOWN", 2, 0, 0, 1, "Menu_2", ""},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLM+5 A", 1, "A", 0, 0, 5, 4,
     "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLM", ""},
    // Sticks.
    {"10 LSTICK 0 -32767", 1, "LSTICK 0 -32767", 0, 0, 10, 4, "", ""},
    {"10 RSTICK -2147483648 2147483647 3", 1, "RSTICK -2147483648 2147483647", 0, 0, 10, 3, "", ""},
    {"10 LSTICK 5", -1, "", 0, 0, 0, 0, "", "input: script line 7: LSTICK needs x y [hold]"},
    {"10 RSTICK x 5", -1, "", 0, 0, 0, 0, "", "input: script line 7: RSTICK needs x y [hold]"},
    {"10 LSTICK 2147483648 0", -1, "", 0, 0, 0, 0, "",
     "input: script line 7: LSTICK position 2147483648 0 does not fit in 32 bits"},
    // Names.
    {"10 a", -1, "", 0, 0, 0, 0, "", "input: script line 7: unknown button a"},
    {"10 ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJ", -1, "", 0, 0, 0, 0, "",
     "input: script line 7: unknown button ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJ"},
    {"10 \x01\x7f", -1, "", 0, 0, 0, 0, "", "input: script line 7: unknown button \\x01\\x7f"},
    // Not events: skipped without a line.
    {"hello", 0, "", 0, 0, 0, 0, "", ""},
    {"", 0, "", 0, 0, 0, 0, "", ""},
    {"   # 10 A", 0, "", 0, 0, 0, 0, "", ""},
    {"10", 0, "", 0, 0, 0, 0, "", ""},
    {"-5 A", 0, "", 0, 0, 0, 0, "", ""},
    {"p9 10 A", 0, "", 0, 0, 0, 0, "", ""},
    {"p0 10 A", 0, "", 0, 0, 0, 0, "", ""},
    {"pause 10 A", 0, "", 0, 0, 0, 0, "", ""},
    {"titleWait+40 A", 0, "", 0, 0, 0, 0, "", ""},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMN+5 A", 0, "", 0, 0, 0, 0, "", ""},
    {"1e3 A", 0, "", 0, 0, 0, 0, "", ""},
    // Comments, line ends and rounding.
    {"10 A # 20 B", 1, "A", 0, 0, 10, 4, "", ""},
    {"10 A 2\r", 1, "A", 0, 0, 10, 2, "", ""},
    {"10.5 A", 1, "A", 0, 0, 11, 4, "", ""},
    {"10.49 A 2.5", 1, "A", 0, 0, 10, 3, "", ""},
    {"@0.0004 A", 1, "A", 0, 1, 0, 66667, "", ""},
    {"@1.0006 A 0.0016", 1, "A", 0, 1, 1001, 2, "", ""},
    // Holds that are missing, not a number or not above 0 take the default.
    {"10 A 0", 1, "A", 0, 0, 10, 4, "", ""},
    {"10 A -3", 1, "A", 0, 0, 10, 4, "", ""},
    {"10 A soon", 1, "A", 0, 0, 10, 4, "", ""},
    {"@10 A 0", 1, "A", 0, 1, 10000, 66667, "", ""},
    // Numbers at and beyond 64 bits.
    {"18446744073709551615 A 18446744073709551615", 1, "A", 0, 0, UINT64_MAX, UINT64_MAX, "", ""},
    {"18446744073709551615.4 A", 1, "A", 0, 0, UINT64_MAX, 4, "", ""},
    {"@18446744073709551.615 A", 1, "A", 0, 1, UINT64_MAX, 66667, "", ""},
    {"18446744073709551616 A", -1, "", 0, 0, 0, 0, "",
     "input: script line 7: time 18446744073709551616 does not fit in 64 bits"},
    {"18446744073709551615.5 A", -1, "", 0, 0, 0, 0, "",
     "input: script line 7: time 18446744073709551615.5 does not fit in 64 bits"},
    {"@18446744073709552 A", -1, "", 0, 0, 0, 0, "",
     "input: script line 7: time 18446744073709552 does not fit in 64 bits"},
    {"99999999999999999999999999999999999999999999999999999999999999999999999999 B", -1, "", 0, 0, 0, 0, "",
     "input: script line 7: time " + std::string(60, '9') + "... does not fit in 64 bits"},
    {"10 A 18446744073709551616", -1, "", 0, 0, 0, 0, "",
     "input: script line 7: hold 18446744073709551616 does not fit in 64 bits"},
    {"@10 A 18446744073709552", -1, "", 0, 0, 0, 0, "",
     "input: script line 7: hold 18446744073709552 does not fit in 64 bits"},
    {"10 LSTICK 1 2 99999999999999999999", -1, "", 0, 0, 0, 0, "",
     "input: script line 7: hold 99999999999999999999 does not fit in 64 bits"},
};

// googletest finds this through the parameter's namespace and shows the script line in a failure
// instead of the struct's raw bytes.
void PrintTo(const ParseCase &c, std::ostream *os) { *os << '"' << c.line << '"'; }

class ScriptParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ScriptParse, Line) {
  const ParseCase &c = GetParam();
  BindLog log;
  ScriptEv ev;
  // 7 is the line number that the expected log texts carry, and the final 1 turns logging on. A
  // wrong answer ends the test here, as the event would mean nothing.
  ASSERT_EQ(script_parse(c.line, strlen(c.line), 7, &ev, 1), c.result);
  std::vector<std::string> want;
  if (!c.log.empty()) want.push_back(c.log);
  // Whole lists are compared, so a stray line fails a row that expects silence.
  EXPECT_EQ(log.lines, want);
  if (c.result != 1) return;
  EXPECT_STREQ(ev.text, c.text);
  EXPECT_EQ(ev.player, c.player);
  EXPECT_EQ(ev.timed, c.timed);
  EXPECT_EQ(ev.at, c.at);
  EXPECT_EQ(ev.hold, c.hold);
  EXPECT_STREQ(ev.node, c.node);
  EXPECT_EQ(ev.logged, 0);
}

// Rows are numbered by position in the test names, so a row put in the middle renumbers those
// after it.
INSTANTIATE_TEST_SUITE_P(Table, ScriptParse, ::testing::ValuesIn(kCases));

TEST(ScriptParseFields, ButtonsAndSticks) {
  // The order is the expectation: a name's index must equal its bit, from A at 0 to DOWN at 15.
  const char *names[] = {"A", "B", "X", "Y", "LCLICK", "RCLICK", "L", "R",
                         "ZL", "ZR", "PLUS", "MINUS", "LEFT", "UP", "RIGHT", "DOWN"};
  for (int i = 0; i < 16; i++) {
    std::string line = std::string("1 ") + names[i];
    ScriptEv ev;
    ASSERT_EQ(script_parse(line.c_str(), line.size(), 1, &ev, 1), 1) << line;
    EXPECT_EQ(ev.bit, i) << line;
    EXPECT_EQ(ev.stick, 0) << line;
  }
  ScriptEv ev;
  ASSERT_EQ(script_parse("1 RSTICK 7 -8", 13, 1, &ev, 1), 1);
  // A stick event has no button, hence bit -1; stick is 2 for RSTICK and 0 for a button.
  EXPECT_EQ(ev.bit, -1);
  EXPECT_EQ(ev.stick, 2);
  EXPECT_EQ(ev.x, 7);
  EXPECT_EQ(ev.y, -8);
}

// The text ends at n bytes or a NUL byte, whichever comes first; a fault is quiet without log.
TEST(ScriptParseFields, BoundsAndQuiet) {
  ScriptEv ev;
  // Length 4 ends the text after "10 A", so the 7 is not taken as the hold and the default of 4
  // applies.
  EXPECT_EQ(script_parse("10 A 7", 4, 1, &ev, 1), 1);
  EXPECT_EQ(ev.hold, 4u);
  // All 7 bytes are offered, but the NUL after B hides the hold.
  EXPECT_EQ(script_parse("10 B\0 7", 7, 1, &ev, 1), 1);
  EXPECT_EQ(ev.bit, 1);
  EXPECT_EQ(ev.hold, 4u);
  BindLog log;
  EXPECT_EQ(script_parse("10 a", 4, 1, &ev, 0), -1);
  EXPECT_TRUE(log.lines.empty());
}

}  // namespace
