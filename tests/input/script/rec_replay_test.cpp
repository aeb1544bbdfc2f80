#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "input/input_players.h"
#include "input/input_players_int.h"
#include "tests/input/script/script_test_util.h"

namespace {

// A session: a script played for ticks 0..last with the world clock starting at world_tick
// (16.6 ms per tick from there), recorded; then the recording played back and recorded again.
struct Session {
  const char *name;
  const char *script;
  uint64_t world_tick, last;
};

const Session kSessions[] = {
    // Tick lines only: presses and stick segments across the start of the world clock.
    {"ticks",
     "3 A 4\n"
     "6 LSTICK 0 -32767 5\n"
     "8 B 2\n"
     "9 RSTICK 12000 -5000 6\n"
     "15 X 10\n"
     "18 LSTICK 20000 20000 8\n"
     "19 Y 1\n"
     "30 ZR 40\n"
     "35 LSTICK -30000 100 40\n",
     20, 60},
    // Tick lines before the clock, timed ones after it, a press shorter than a read interval and
    // presses still held at the end.
    {"mixed",
     "p1 2 A 3\n"
     "4 LEFT 3\n"
     "5 RSTICK 100 200 30\n"
     "@50 Y 100\n"
     "@80 RSTICK -32768 32767 200\n"
     "@200 A 16.6\n"
     "@300.1 PLUS 1\n"
     "@400 LSTICK 5000 0 100000\n"
     "@450 DOWN 100000\n",
     10, 50},
};

void PrintTo(const Session &s, std::ostream *os) { *os << s.name; }

class RecReplay : public ScriptTest, public ::testing::WithParamInterface<Session> {
 protected:
  // Plays the script file at `script` for the session, recording into `record`; with
  // via_players each read is the game's own player-0 read (devices off).
  std::vector<Read> play(const Session &s, const std::string &script, const std::string &record,
                         bool via_players = false) {
    script_test_reset();
    rec_test_reset();
    input_players_test_reset();
    cfg_set("KZV_INPUT_SCRIPT", script.c_str());
    cfg_set("KZV_INPUT_RECORD", record.c_str());
    if (via_players) cfg_set("KZV_INPUT", "none");
    std::vector<Read> reads;
    for (uint64_t t = 0; t <= s.last; t++) {
      ScriptClock::tick = t;
      ScriptClock::world = t < s.world_tick ? -1 : (int64_t)(t - s.world_tick) * 16600;
      if (via_players) {
        Read r;
        input_poll_player(0, &r.b, &r.sl[0], &r.sl[1], &r.sr[0], &r.sr[1]);
        reads.push_back(r);
      } else {
        reads.push_back(read_player(0, true));
      }
    }
    rec_flush_all();
    input_players_test_reset();
    return reads;
  }
};

TEST_P(RecReplay, ThePlayersReadReplaysTheSameAndRecordsTheSameFile) {
  const Session &s = GetParam();
  std::string script = file("script.txt", s.script);
  std::string first = dir + "/first.txt", second = dir + "/second.txt";
  std::vector<Read> original = play(s, script, first, true);
  std::vector<Read> replay = play(s, first, second, true);
  ASSERT_EQ(original.size(), replay.size());
  int pressed = 0;
  for (size_t t = 0; t < original.size(); t++) {
    EXPECT_TRUE(original[t] == replay[t]) << "tick " << t << ": buttons " << original[t].b
                                          << " then " << replay[t].b;
    pressed += (original[t].b & 0xFFFF) != 0;
  }
  EXPECT_GT(pressed, 10);
  EXPECT_EQ(slurp(first), slurp(second));
  EXPECT_GT(slurp(first).size(), 200u);
}

TEST_P(RecReplay, ReplayReadsTheSameAndRecordsTheSameFile) {
  const Session &s = GetParam();
  std::string script = file("script.txt", s.script);
  std::string first = dir + "/first.txt", second = dir + "/second.txt";
  std::vector<Read> original = play(s, script, first);
  std::vector<Read> replay = play(s, first, second);
  ASSERT_EQ(original.size(), replay.size());
  int pressed = 0;
  for (size_t t = 0; t < original.size(); t++) {
    EXPECT_TRUE(original[t] == replay[t]) << "tick " << t << ": buttons " << original[t].b << " then "
                                          << replay[t].b << ", left stick " << original[t].sl[0] << ","
                                          << original[t].sl[1] << " then " << replay[t].sl[0] << ","
                                          << replay[t].sl[1];
    pressed += original[t].b != 0;
  }
  EXPECT_GT(pressed, 10);
  std::string a = slurp(first), b = slurp(second);
  EXPECT_GT(a.size(), 200u);
  EXPECT_EQ(a, b);
}

INSTANTIATE_TEST_SUITE_P(Sessions, RecReplay, ::testing::ValuesIn(kSessions),
                         [](const ::testing::TestParamInfo<Session> &i) { return std::string(i.param.name); });

// The recording of the tick session, line by line: what the replay above rests on.
TEST_F(ScriptTest, RecordingOfATickSession) {
  std::string script = file("script.txt", "3 A 4\n15 X 10\n18 LSTICK 20000 20000 8\n");
  cfg_set("KZV_INPUT_SCRIPT", script.c_str());
  std::string record = dir + "/rec.txt";
  cfg_set("KZV_INPUT_RECORD", record.c_str());
  for (uint64_t t = 0; t <= 30; t++) {
    ScriptClock::tick = t;
    ScriptClock::world = t < 20 ? -1 : (int64_t)(t - 20) * 16600;
    read_player(0, true);
  }
  EXPECT_EQ(slurp(record),
            "# Recorded input (KZV_INPUT_RECORD); frame = 60 Hz ticks of game time, @ms = world clock.\n"
            "3 A 4\n"
            "15 X 5\n"
            "18 LSTICK 20000 20000 2\n"
            "@0.0 X 83.0\n"
            "@0.0 LSTICK 20000 20000 99.6\n");
}

}  // namespace
