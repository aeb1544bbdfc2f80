/*
 * Checks when script lines reach a player's read. Each test loads a script from memory, sets the
 * tick, world time or phase by hand, and then reads the player, so nothing depends on real time.
 * World time is in microseconds, with -1 standing for a clock that has not started, while script
 * lines give milliseconds after an @.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/input/script/script_test_util.h"

namespace {

class ScriptApply : public ScriptTest {
 protected:
  void script(const char *text) { script_load_text(text, strlen(text)); }
  // Player p's buttons at each tick from..to.
  std::vector<uint64_t> buttons(int p, uint64_t from, uint64_t to) {
    // Leaves ScriptClock::tick at the last tick read, which later steps of a test build on.
    std::vector<uint64_t> v;
    for (uint64_t t = from; t <= to; t++) {
      ScriptClock::tick = t;
      v.push_back(read_player(p).b);
    }
    return v;
  }
};

constexpr uint64_t A = 1u << 0, B = 1u << 1;

TEST_F(ScriptApply, WorldClockPressOfAnotherPlayer) {
  // p2 is player index 1. 150.5 ms is 150500 us and the hold adds 100000, so the press covers
  // 150500 up to but not including 250500.
  script("p2 @150.5 B 100");
  struct {
    int64_t w;
    uint64_t p1, p0;
  } rows[] = {{-1, 0, 0}, {150499, 0, 0}, {150500, B, 0}, {250499, B, 0}, {250500, 0, 0}};
  for (auto &r : rows) {
    ScriptClock::world = r.w;
    EXPECT_EQ(read_player(1).b, r.p1) << r.w;
    EXPECT_EQ(read_player(0).b, r.p0) << r.w;
  }
}

TEST_F(ScriptApply, PhaseStartsTheCount) {
  script("TitleWait+40 A 6");
  EXPECT_EQ(buttons(0, 0, 200), std::vector<uint64_t>(201, 0));
  ScriptClock::tick = 1000;
  input_script_phase("TitleMenu");
  input_script_phase("TitleWait");
  // The count starts on the tick after the phase: 1000 + 1 + 40 = 1041, so A is down for
  // 1041..1046 and up at 1040 and 1047.
  std::vector<uint64_t> want(8, 0);
  for (int i = 1; i <= 6; i++) want[i] = A;
  EXPECT_EQ(buttons(0, 1040, 1047), want);
  // Only the first arrival of a phase counts.
  ScriptClock::tick = 2000;
  input_script_phase("TitleWait");
  EXPECT_EQ(buttons(0, 2040, 2047), std::vector<uint64_t>(8, 0));
}

TEST_F(ScriptApply, StickLine) {
  // Without a hold the line lasts 4 ticks, 10..13; the second line's hold of 1 covers tick 10
  // alone.
  script("10 LSTICK 0 -32767\n10 RSTICK 5 6 1");
  for (uint64_t t = 9; t <= 14; t++) {
    ScriptClock::tick = t;
    Read r;
    // Marker values, which show that a stick with no active line is left as the caller had it.
    r.sl[0] = r.sl[1] = 77;
    r.sr[0] = r.sr[1] = 88;
    script_apply(&r.b, r.sl, r.sr, 0);
    bool on = t >= 10 && t <= 13;
    EXPECT_EQ(r.sl[0], on ? 0 : 77) << t;
    EXPECT_EQ(r.sl[1], on ? -32767 : 77) << t;
    EXPECT_EQ(r.sr[0], t == 10 ? 5 : 88) << t;
    EXPECT_EQ(r.sr[1], t == 10 ? 6 : 88) << t;
  }
}

// A press shorter than the time between two reads is applied once at the next read.
TEST_F(ScriptApply, ShortTimedPressPlaysOnce) {
  script("@20 A 2");
  std::vector<uint64_t> got;
  // The press covers 20 to 22 ms, between the reads at 16 and 32 ms, so the read at 32 ms delivers
  // it and the one at 48 ms does not.
  for (int64_t w : {0, 16000, 32000, 48000}) {
    ScriptClock::world = w;
    got.push_back(read_player(0).b);
  }
  EXPECT_EQ(got, (std::vector<uint64_t>{0, 0, A, 0}));
}

TEST_F(ScriptApply, FirstApplicationIsLogged) {
  script("10 LSTICK 0 -32767\np3 @1.5 X");
  ScriptClock::frame = 7;
  BindLog log;
  buttons(0, 10, 12);
  ScriptClock::world = 1600;
  read_player(2);
  read_player(2);
  // The logged time is that of the read, 1.6 ms, not the line's 1.5. Later reads of the same press
  // or stick line add nothing.
  EXPECT_EQ(log.lines, (std::vector<std::string>{"input: script frame 7 tick 10: LSTICK 0 -32767",
                                                 "input: script frame 7 at 1.6 ms: p3 X"}));
}

// In a script with timed lines, tick lines only play before the world clock starts.
TEST_F(ScriptApply, MixedScript) {
  script("5 A 100\n@0 B 50");
  ScriptClock::tick = 6;
  EXPECT_EQ(read_player(0).b, A);
  ScriptClock::world = 0;
  EXPECT_EQ(read_player(0).b, B);
  script_test_reset();
  script("5 A 100");
  EXPECT_EQ(read_player(0).b, A);  // without timed lines they play on
}

TEST_F(ScriptApply, HeldBackByThePhaseWatcher) {
  script("0 A 10");
  ScriptClock::hold = 1;
  EXPECT_EQ(read_player(0).b, 0u);
  // The tick has not moved, so this shows that a held back read does not use up the line.
  ScriptClock::hold = 0;
  EXPECT_EQ(read_player(0).b, A);
}

TEST_F(ScriptApply, Inject) {
  // Keeps the built-in presses and their log line out of the exact log compared below.
  cfg_set("KZV_QUICK_RACE", "off");
  ScriptClock::tick = 50;
  BindLog log;
  EXPECT_EQ(input_script_inject("@100 A"), 0);
  EXPECT_EQ(input_script_inject("hello"), 0);
  EXPECT_EQ(input_script_inject(nullptr), 0);
  EXPECT_EQ(input_script_inject("0 a"), 0);
  EXPECT_EQ(log.lines, std::vector<std::string>{"input: script line 0: unknown button a"});
  EXPECT_EQ(input_script_inject("0 A"), 1);
  // Injected at tick 50, time 0 means tick 51, and the default hold of 4 ends after 54.
  EXPECT_EQ(buttons(0, 50, 55), (std::vector<uint64_t>{0, A, A, A, A, 0}));
  // A line waiting for a phase counts from the phase, not from the injection.
  EXPECT_EQ(input_script_inject("Race+2 B 1"), 1);
  ScriptClock::tick = 60;
  input_script_phase("Race");
  EXPECT_EQ(buttons(0, 62, 64), (std::vector<uint64_t>{0, B, 0}));
}

// Times at the top of the 64-bit range never wrap round into the present.
TEST_F(ScriptApply, HugeTimesStayInTheFuture) {
  // With wrapping, B would land on tick 15 once the phase arrives at 20 (21 +
  // 18446744073709551610), inside the range read below.
  script("18446744073709551615 A 18446744073709551615\nWait+18446744073709551610 B\n"
         "@18446744073709551.615 X 18446744073709551.615");
  ScriptClock::tick = 20;
  input_script_phase("Wait");
  EXPECT_EQ(input_script_inject("18446744073709551615 Y"), 1);
  EXPECT_EQ(buttons(0, 0, 30), std::vector<uint64_t>(31, 0));
  ScriptClock::tick = UINT64_MAX;
  // Sums that would overflow stop at the highest tick, so A, B and the injected Y are all down
  // there.
  EXPECT_EQ(read_player(0).b, A | B | 1u << 3);
  ScriptClock::world = INT64_MAX;
  // The started clock silences the tick lines, and X's time of UINT64_MAX us is still beyond
  // INT64_MAX.
  EXPECT_EQ(read_player(0).b, 0u);
}

}  // namespace
