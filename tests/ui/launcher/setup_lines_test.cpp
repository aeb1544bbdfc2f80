// The setup tool's lines applied to the job's state, one table row per transcript.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/launcher/launcher_setup_int.h"

namespace {

// Applies each row's lines, in order, to one SetupState and compares the fields left at the end,
// so a later line always acts on what the earlier ones left. In done a step is 0 while open, 1
// when done and 2 when skipped. step is the index of the current step, or -1 before one has
// started.
struct Case {
  const char *name;
  std::vector<const char *> lines;
  std::vector<int> done;
  int step, progress, total;
  const char *code, *error;
};

class SetupLines : public ::testing::TestWithParam<Case> {};

TEST_P(SetupLines, StateAfterTheLines) {
  const Case &k = GetParam();
  // A run under way with no current step: running is 1 and step is -1. Rows in which no step line
  // is accepted expect that -1 back.
  SetupState s = {1, -1, {}, 0, 0, 0, {}, {}};
  for (const char *l : k.lines) setup_apply_line(&s, l);
  // The vectors' sizes are compared too, so a row must give exactly SETUP_STEPS values.
  EXPECT_EQ(std::vector<int>(s.done, s.done + SETUP_STEPS), k.done);
  EXPECT_EQ(s.step, k.step);
  EXPECT_EQ(s.progress, k.progress);
  EXPECT_EQ(s.total, k.total);
  EXPECT_STREQ(s.code, k.code);
  EXPECT_STREQ(s.error, k.error);
  EXPECT_EQ(s.running, 1) << "lines never end the run";
  EXPECT_EQ(s.finished, 0);
}

const std::vector<int> kNone(8, 0);

// First row: "step exefs" closes check, "skip romfs" writes 2 at index 2, and "step generate"
// closes exefs and puts progress back to 0 of 0. A step line closes just the step being left:
// "step shaders" as the first line leaves indices 0 to 4 open. The names become test names, so
// they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Table, SetupLines,
    ::testing::Values(
        Case{"StepsSkipsAndCurrent",
             {"step check", "step exefs", "skip romfs", "progress 3 9", "step generate"},
             {1, 1, 2, 0, 0, 0, 0, 0}, 3, 0, 0, "", ""},
        Case{"DoneMarksTheCurrentToo", {"step check", "step cleanup", "done"}, {1, 1, 1, 1, 1, 1, 1, 1}, 7, 0, 0, "", ""},
        Case{"DoneKeepsKept", {"skip romfs", "done"}, {1, 1, 2, 1, 1, 1, 1, 1}, -1, 0, 0, "", ""},
        Case{"Progress", {"step shaders", "progress 120 4096"}, {0, 0, 0, 0, 0, 0, 0, 0}, 5, 120, 4096, "", ""},
        Case{"NegativeProgress", {"step warm", "progress -1 -5"}, {0, 0, 0, 0, 0, 0, 0, 0}, 6, -1, -5, "", ""},
        Case{"ProgressNotTwoNumbers",
             {"step warm", "progress 5", "progress a b", "progress 1 2 3", "progress 4 x"},
             kNone, 6, 0, 0, "", ""},
        Case{"UnknownStepIgnored", {"step check", "step nothing", "skip"}, kNone, 0, 0, 0, "", ""},
        Case{"StepAgainKeepsItOpen", {"step check", "step check"}, kNone, 0, 0, 0, "", ""},
        Case{"MarkedStepStaysKept", {"skip check", "step check", "step exefs"}, {2, 0, 0, 0, 0, 0, 0, 0}, 1, 0, 0, "",
             ""},
        Case{"ErrorWithMessage", {"error version the copy is 1.0.0, 1.8.0 is needed"}, kNone, -1, 0, 0, "version",
             "the copy is 1.0.0, 1.8.0 is needed"},
        Case{"ErrorCodeAlone", {"error space"}, kNone, -1, 0, 0, "space", ""},
        Case{"ErrorWordAloneIgnored", {"error"}, kNone, -1, 0, 0, "", ""},
        Case{"LongCodeCut", {"error abcdefghijklmnopqrstuvwxyz why"}, kNone, -1, 0, 0, "abcdefghijklmno", "why"},
        Case{"DoneWithTextIgnored", {"done already"}, kNone, -1, 0, 0, "", ""},
        Case{"OtherWordsOnlyLogged", {"Step check", "", " step check", "stepcheck"}, kNone, -1, 0, 0, "", ""}),
    [](const auto &i) { return std::string(i.param.name); });

}  // namespace
