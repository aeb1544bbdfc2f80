// The Files page's text for each setup error code, with and without a message.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "ui/launcher/launcher_files_text.h"

namespace {

struct Case {
  const char *code, *message, *text;
};

class SetupErrorText : public ::testing::TestWithParam<Case> {
 protected:
  // The expected texts are English, so the language is forced before each case, replacing a value
  // already in the environment.
  void SetUp() override { setenv("KZV_MENU_LANG", "en", 1); }
};

TEST_P(SetupErrorText, Text) {
  const Case &k = GetParam();
  char out[700];
  setup_error_text(k.code, k.message, out, sizeof out);
  EXPECT_STREQ(out, k.text);
}

// The two "stopped" rows show that this code drops its message, while "unknown" passes the message
// through as it is. The last row guards against using the message as a format string: its percent
// signs must come out unchanged.
INSTANTIATE_TEST_SUITE_P(
    Table, SetupErrorText,
    ::testing::Values(
        Case{"nogame", "/games/x", "no exefs/main and romfs/ in /games/x: choose the folder of your copy of the game"},
        Case{"version", "0123abcd",
             "the game is not Torvale 1.0.0 or 1.8.0 (build id 0123abcd): only those versions are supported"},
        Case{"failed", "compiler error", "compiler error (more in logs/setup.log)"},
        Case{"io", "disk full", "file error: disk full (more in logs/setup.log)"},
        Case{"stopped", "", "the setup stopped (more in logs/setup.log)"},
        Case{"stopped", "ignored", "the setup stopped (more in logs/setup.log)"},
        Case{"cancelled", "", "cancelled"},
        Case{"no_setup", "",
             "the setup tools are missing (setup/ next to the program): extract the release again"},
        Case{"unknown", "a message of the tool", "a message of the tool"},
        Case{"", "", ""},
        Case{"io", "100% %s %n", "file error: 100% %s %n (more in logs/setup.log)"}));

TEST(SetupErrorTextCut, FitsItsBuffer) {
  setenv("KZV_MENU_LANG", "en", 1);
  char out[16];
  // 16 bytes hold 15 characters and the terminator. "file error: " takes 12 of them, which leaves
  // room for three of the hundred x's.
  setup_error_text("io", std::string(100, 'x').c_str(), out, sizeof out);
  EXPECT_STREQ(out, "file error: xxx");
}

}  // namespace
