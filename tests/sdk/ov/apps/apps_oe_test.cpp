/*
 * Checks the functions that tell the game about its surroundings: language, operation mode, active
 * time and window focus. Language and modes come from environment variables, which the tests set
 * for one pass or inside a child. Focus changes go in through oe_set_focus or the window hook and
 * come out as a state and as messages in a ring, which the game takes with PopNotificationMessage.
 * FinishStartupLogo is the turning point, since a loss of focus is held back until it is called.
 * The ring and the focus state are process-wide, so OeFocus resets them around each test.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "core/boot/rt_entry.h"
#include "cpu/exports.h"
#include "gfx/present/gfx_present_hooks.h"
#include "gfx/present/win/gfx_win.h"
#include "platform/plat_clock.h"
#include "sdk/ov/ov_int.h"
#include "sdk/ov/ov_oe.h"
#include "sdk/ov/ov_oe_int.h"
#include "sdk/ov/ov_rows.h"
#include "tests/base/cfg_test_util.h"
#include "tests/sdk/ov/apps/apps_call.h"
#include "tests/support/fatal_case.h"

namespace {

// The code as GetDesiredLanguage packs it: characters from the lowest byte, zero-filled.
std::string unpack(u64 v) {
  // Stops at the first zero byte or after 8 characters. For example, 0x616A gives "ja": 0x6A is
  // 'j' in the lowest byte and 0x61 is 'a' above it.
  std::string s;
  for (int i = 0; i < 8 && (v >> (8 * i) & 0xFF); ++i) s += (char)(v >> (8 * i) & 0xFF);
  return s;
}

// The settings lang, locale and menu, with the code the game should get. A set lang beats the
// locale, and so does a menu language the game has: "ja" wins over en-US, but "tr" falls back to
// the locale de-DE. A menu of "en" takes its region from an English locale and is otherwise en-US.
// Catalan, Basque and Galician become "es". Polish is only given when lang asks for it, not when
// it comes from the locale.
struct LangCase {
  const char *lang, *locale, *menu, *expected;
};

// The cases the game's language depends on; the game data here has no Polish or Thai texts.
const LangCase kLangs[] = {
    {"", "en-US", "", "en-US"},       {"", "be-BY", "", "en-US"},       {"", "xx", "", "en-US"},
    {"", "ja-JP", "", "ja"},          {"", "fr-CA", "", "fr-CA"},       {"", "es-MX", "", "es-419"},
    {"", "es_ES", "", "es"},          {"", "zh-Hant-TW", "", "zh-Hant"}, {"", "zh-CN", "", "zh-Hans"},
    {"", "en-GB", "", "en-GB"},       {"", "ru", "", "ru"},             {"ja", "fr-FR", "", "ja"},
    {"en-US", "", "", "en-US"},       {"", "ca-ES", "", "es"},          {"", "eu", "", "es"},
    {"", "pl-PL", "", "en-US"},       {"ca", "", "", "es"},             {"gl", "de-DE", "", "es"},
    {"pl", "en-US", "", "pl"},        {"zh-TW", "", "", "zh-TW"},       {"", "en-US", "ja", "ja"},
    {"", "en-GB", "en", "en-GB"},     {"", "de-DE", "en", "en-US"},     {"", "de-DE", "tr", "de"},
    {"", "en-US", "zh-Hant", "zh-Hant"}, {"", "pt-PT", "pt-BR", "pt-BR"}, {"", "en-US", "ca", "es"},
};

class OeLanguage : public CfgTest {};

TEST_F(OeLanguage, TheGameIsToldTheCodeOfTheSettingsOrTheLocale) {
  // Answers 0 for each language asked about, which stands for game data without those texts.
  ov_set_language_probe([](const char *) { return 0; });
  for (const LangCase &c : kLangs) {
    // These live for one pass of the loop, so no row sees the settings of the one before.
    EnvVar lang("KZV_LANG", c.lang), locale("KZV_LOCALE", c.locale), menu("KZV_MENU_LANG", c.menu);
    EXPECT_STREQ(ov_language(), c.expected) << c.lang << " / " << c.locale << " / " << c.menu;
    EXPECT_EQ(unpack(call(ov_sym::oe_GetDesiredLanguage)), c.expected) << c.lang << " / " << c.locale << " / " << c.menu;
  }
  ov_set_language_probe(nullptr);
}

TEST_F(OeLanguage, FirstAnswerIsLoggedOnceWithWhereItCameFrom) {
  struct Case {
    const char *lang, *locale, *line;
  } cases[] = {
      {"gl", "en-US", "[host] oe: game language es (Settings > Game > Language: gl)\n"},
      {"", "es-MX", "[host] oe: game language es-419 (automatic, from es-MX)\n"},
  };
  for (const Case &k : cases) {
    ChildResult r = run_in_child([&] {
      EnvVar lang("KZV_LANG", k.lang), locale("KZV_LOCALE", k.locale), menu("KZV_MENU_LANG", "");
      // An earlier test in the parent may already have used up the single log line.
      oe_test_language_reset();
      call(ov_sym::oe_GetDesiredLanguage);
      // The second call must add nothing, since the output is compared whole.
      call(ov_sym::oe_GetDesiredLanguage);
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, k.line);
  }
}

const FatalCase kFatals[] = {
    {"UnknownLanguage",
     [] {
       // Set without being restored, because the case is expected to end the process it runs in.
       setenv("KZV_LANG", "tlh", 1);
       ov_language();
     },
     "FATAL: KZV_LANG 'tlh' is not a Corvel language code"},
    {"CpuBoostMode3", [] { call(ov_sym::oe_SetCpuBoostMode, {3}); }, "FATAL: vz::oe::SetCpuBoostMode: unknown mode 3"},
    {"CpuBoostModeNegative", [] { call(ov_sym::oe_SetCpuBoostMode, {0xFFFFFFFFu}); },
     "FATAL: vz::oe::SetCpuBoostMode: unknown mode -1"},
    {"FocusHandlingMode4", [] { call(ov_sym::oe_SetFocusHandlingMode, {4}); },
     "FATAL: vz::oe::SetFocusHandlingMode: unknown mode 4"},
};

class OeFatal : public FatalCases {};
TEST_P(OeFatal, EndsTheProgram) { expect_fatal(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Oe, OeFatal, ::testing::ValuesIn(kFatals), fatal_case_name);

TEST(OeModes, AcceptedModesReturnAndTheModesFollowTheOperationMode) {
  for (const char *mode : {"docked", "handheld"}) {
    // One child for each mode, so the variable and whatever is kept from it end with that pass.
    ChildResult r = run_in_child([&] {
      setenv("KZV_OPERATION_MODE", mode, 1);
      for (u64 m = 0; m <= 2; ++m) EXPECT_EQ(call(ov_sym::oe_SetCpuBoostMode, {m}), m);  // x0 left alone
      for (u64 m = 0; m <= 3; ++m) call(ov_sym::oe_SetFocusHandlingMode, {m});
      // Docked is 1 and handheld 0, and the performance mode must give the same number.
      u64 expect = mode[0] == 'd' ? 1 : 0;
      EXPECT_EQ(call(ov_sym::oe_GetOperationMode), expect);
      EXPECT_EQ(call(ov_sym::oe_GetPerformanceMode), expect);
      _exit(::testing::Test::HasFailure() ? 1 : 0);
    });
    EXPECT_EQ(r.exit_code, 0) << mode << r.output;
    EXPECT_NE(r.output.find("oe: focus handling mode 3 from "), std::string::npos) << r.output;
  }
}

TEST(OeFixed, AnswersOfAConsoleRunningOneGame) {
  // Rows with kUntouched are functions that return nothing and must leave the marker in x0. The
  // previous program index is -1 across all 64 bits, not just the lower 32.
  struct Case {
    const char *sym;
    u64 expect;
  } cases[] = {
      {ov_sym::oe_GetCurrentGraphicsScale, 10},
      {ov_sym::applet_GetPreviousProgramIndex, ~0ull},
      {ov_sym::applet_GetAppletResourceUserId, 1},
      {ov_sym::am_GetAppletResourceUserId, 1},
      {ov_sym::oe_EnterExitRequestHandlingSection, kUntouched},
      {ov_sym::oe_LeaveExitRequestHandlingSection, kUntouched},
      {ov_sym::oe_SetGraphicsScaleChangedNotificationEnabled, kUntouched},
      {ov_sym::oe_SetResumeNotificationEnabled, kUntouched},
      {ov_sym::oe_SetUserInactivityDetectionTimeExtended, kUntouched},
  };
  for (const Case &k : cases) EXPECT_EQ(call(k.sym), k.expect) << k.sym;
}

TEST(OeFixed, DisplayVersionIgnoresANullRecord) {
  // Reading the version would need the game; a null record must not reach it.
  EXPECT_EQ(call(ov_sym::oe_GetDisplayVersion, {0}), 0u);
}

TEST(OeActiveTime, NanosecondsOfTheGuestCounter) {
  u64 first = call(ov_sym::oe_GetProgramTotalActiveTime);
  // Both tick readings lie between the two calls, so the reported time must grow by at least their
  // difference. It may grow by more, hence the GE below. The 2 ms sleep alone is 62500 ticks.
  u64 a = rt_ticks();
  plat_sleep_ns(2000000);
  u64 b = rt_ticks();
  u64 second = call(ov_sym::oe_GetProgramTotalActiveTime);
  EXPECT_GE(first, 1u);
  EXPECT_EQ(first % 32, 0u);
  EXPECT_GE(second - first, (b - a) * 32) << "32 ns per tick of the 31.25 MHz counter";
}

class OeFocus : public ::testing::Test {
 protected:
  void SetUp() override { oe_test_reset(); }
  void TearDown() override { oe_test_reset(); }
  // Takes every queued message.
  std::string drain() {
    // Pop blocks when nothing is queued, so the pending count is asked before each call. Two focus
    // messages come back as "15;15;".
    std::string s;
    while (oe_test_pending()) s += std::to_string(call(ov_sym::oe_PopNotificationMessage)) + ";";
    return s;
  }
  // Unset for the whole test, so that a value in the environment of whoever runs the tests cannot
  // change the results.
  EnvVar assume{"KZV_ASSUME_FOCUS", nullptr};
};

TEST_F(OeFocus, ALossBeforeTheLogoIsReportedWhenTheLogoFinishes) {
  oe_set_focus(0);
  // Before the logo finishes, the game still sees state 1, in focus, and no message is queued.
  EXPECT_EQ(call(ov_sym::oe_GetCurrentFocusState), 1u);
  EXPECT_EQ(oe_test_pending(), 0u);
  call(ov_sym::oe_FinishStartupLogo);
  EXPECT_EQ(call(ov_sym::oe_GetCurrentFocusState), 2u);
  EXPECT_EQ(drain(), "15;");
  oe_set_focus(1);
  oe_set_focus(1);  // no change, still a message
  EXPECT_EQ(call(ov_sym::oe_GetCurrentFocusState), 1u);
  EXPECT_EQ(drain(), "15;15;");
}

TEST_F(OeFocus, AssumedFocusReportsALossAsInFocus) {
  struct Case {
    const char *value;
    u64 state;
  } cases[] = {{"1", 1}, {"-1", 1}, {"0", 2}, {"", 2}, {"no", 2}};
  for (const Case &k : cases) {
    // The finished logo and the focus of the previous pass would otherwise carry over.
    oe_test_reset();
    EnvVar on("KZV_ASSUME_FOCUS", k.value);
    call(ov_sym::oe_FinishStartupLogo);
    // Assuming focus changes only the state the game reads; the message is queued either way.
    // Among the values, "1" and "-1" turn it on, while "0", an empty text and "no" do not.
    oe_set_focus(0);
    EXPECT_EQ(call(ov_sym::oe_GetCurrentFocusState), k.state) << k.value;
    EXPECT_EQ(drain(), "15;") << k.value;
  }
}

// The window's focus changes reach the game as the program wires them at start.
TEST_F(OeFocus, TheWindowsFocusChangesReachTheGame) {
  rt_present_hooks_install();
  call(ov_sym::oe_FinishStartupLogo);
  // Drops anything queued so far, so that the messages below come from the window alone.
  drain();
  gfx_window_focus_changed(0);
  EXPECT_EQ(call(ov_sym::oe_GetCurrentFocusState), 2u);
  EXPECT_EQ(drain(), "15;");
  gfx_window_focus_changed(1);
  EXPECT_EQ(call(ov_sym::oe_GetCurrentFocusState), 1u);
  EXPECT_EQ(drain(), "15;");
  // Unhooks the window again so that later tests start without the wiring.
  gfx_present_hooks_reset();
}

// The window regains the focus just as the logo finishes: the game is told that the window has
// the focus, not the loss from before the logo.
TEST_F(OeFocus, AGainDuringTheLogosReportIsNotOvertaken) {
  oe_set_focus(0);
  oe_test_logo_pause([] { oe_set_focus(1); });
  call(ov_sym::oe_FinishStartupLogo);
  oe_test_logo_pause(nullptr);
  EXPECT_EQ(call(ov_sym::oe_GetCurrentFocusState), 1u);
  std::string queued = drain();
  // The gain may share the logo's message or add its own, so one or two are accepted. What must
  // hold is the state above, which the game reads after a message.
  EXPECT_TRUE(queued == "15;" || queued == "15;15;") << queued;
}

TEST_F(OeFocus, TheRingKeeps32UnreadMessagesInOrderAndDropsMore) {
  for (unsigned round = 0; round < 3; ++round) {  // the counts run past the ring's end
    // One push more than the ring holds. In round 1 the values 100 to 131 are kept and 132 is
    // dropped, so the oldest messages survive, not the newest.
    for (unsigned i = 0; i < 33; ++i) oe_push_message(100 * round + i);
    EXPECT_EQ(oe_test_pending(), 32u);
    for (unsigned i = 0; i < 32; ++i) EXPECT_EQ(call(ov_sym::oe_PopNotificationMessage), 100 * round + i);
    EXPECT_EQ(oe_test_pending(), 0u);
  }
}

TEST_F(OeFocus, PopBlocksUntilAPush) {
  std::atomic<int> done{0};
  std::atomic<u64> got{0};
  std::thread popper([&] {
    got = call(ov_sym::oe_PopNotificationMessage);
    done = 1;
  });
  // Gives the thread 50 ms to reach the wait. If it starts late, done is still 0, so a slow
  // machine cannot fail the check.
  plat_sleep_ns(50000000);
  // An ASSERT would leave the function with the thread still joinable, and destroying it then ends
  // the program.
  EXPECT_EQ(done.load(), 0) << "Pop returned with nothing queued";
  oe_push_message(33);
  popper.join();
  EXPECT_EQ(got.load(), 33u);
}

}  // namespace
