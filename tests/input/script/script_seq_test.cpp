// The input script driven by the sequence watch through the default input hooks: held while a
// held node runs, timed lines on the watch's world clock, phases from the nodes it enters.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "core/diag/seqwatch.h"
#include "tests/diag/seq_world.h"
#include "tests/input/script/script_test_util.h"

namespace {

std::atomic<uint64_t> tick{0};

class ScriptSeq : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    // Only the tick clock is the test's; the hold and the world clock are the defaults.
    static const InputHooks h = {nullptr, nullptr, nullptr, nullptr, [] { return tick.load(); }, nullptr, nullptr, nullptr};
    input_hooks_set(&h);
    tick = 0;
  }
  void TearDown() override {
    unsetenv("KZV_SEQ_HOLD");
    unsetenv("KZV_SEQ_UNTIL");
    seqwatch_test_reset();
    ScriptTest::TearDown();
  }
  void script(const char *text) { script_load_text(text, strlen(text)); }
  uint64_t at(uint64_t t) {
    tick = t;
    return read_player(0).b;
  }
};

constexpr uint64_t A = 1u << 0;

TEST_F(ScriptSeq, HeldNodeHoldsTheScriptUntilAMovieEnds) {
  setenv("KZV_SEQ_HOLD", "Menu", 1);
  SeqWorld w({"Title", "Menu"}, "script-seq-hold");
  w.start();
  script("10 A 100");
  EXPECT_EQ(at(10), A);
  w.enter(1);
  EXPECT_EQ(at(11), 0u) << "held while Menu runs";
  seqwatch_movie_end();
  EXPECT_EQ(at(12), A) << "a movie ended: let go";
}

TEST_F(ScriptSeq, TimedLinesFollowTheWorldClock) {
  setenv("KZV_SEQ_UNTIL", "Title", 1);
  SeqWorld w({"Title", "Menu"}, "script-seq-world");
  w.start();
  script("@100 A 50");
  EXPECT_EQ(at(1), 0u) << "no world clock before the until point";
  w.enter(0);
  SeqWorld::clock_ns += 99000000;
  EXPECT_EQ(at(2), 0u);
  SeqWorld::clock_ns += 2000000;
  EXPECT_EQ(at(3), A) << "101 ms after the until point";
}

TEST_F(ScriptSeq, EnteredNodeStartsItsPhase) {
  SeqWorld w({"Title", "Menu"}, "script-seq-phase");
  w.start();
  script("Menu+40 A 6");
  tick = 1000;
  w.enter(1);
  EXPECT_EQ(at(1039), 0u);
  EXPECT_EQ(at(1041), A);
}

}  // namespace
