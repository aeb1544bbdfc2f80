// Movie skip: which opened files are cup movies, the presses of A by frame tick, giving up, and
// the report when the movie closes.
#include "core/patch/frame_step.h"
#include "sdk/ov/ov_int.h"
#include "tests/hack/hack_fixture.h"

namespace {

// The log without the movie service's own lines (its cup guard announces the movie it is told of).
std::string skip_lines_only(const std::string &log) {
  std::string out;
  for (size_t at = 0; at < log.size();) {
    size_t end = log.find('\n', at);
    end = end == std::string::npos ? log.size() : end + 1;
    if (log.compare(at, 14, "[host] codec: ") != 0) out += log.substr(at, end - at);
    at = end;
  }
  return out;
}

class Skip : public HackTest {};

// Advances the frame tick by n.
void tick(u32 n = 1) { frame_step_present(0, n); }

// The A bit skip_input adds to a byte with another button held.
bool pressed(void) {
  u8 b = 0x80;
  skip_input(&b);
  EXPECT_EQ(b & 0xFE, 0x80) << "other buttons untouched";
  return b & 1;
}

struct PathRow {
  const char *path;
  bool cup_movie;
};

TEST_F(Skip, CupMoviesAreOpeningMoviesUnderAMovieFolder) {
  const PathRow rows[] = {
      {"Movie/CupOP.webm", true},
      {"rom:/Movie/Cup01Op.webm", true},
      {"Movie/Sub/CupXOp.webm", true},
      {"Movie/XOp.webm", true},  // 8 characters
      {"Movie/Op.webm", false},  // the name alone is shorter than 8
      {"Movie/xOP.webm", true},
      {"Movie/CupOp.webm.bak", false},
      {"Movie/CupOp.WEBM", false},
      {"Movie/Cupop.webm", false},
      {"Movies/CupOp.webm", false},
      {"movie/CupOp.webm", false},
      {"Data/CupOp.webm", false},
      {"CupOp.webm", false},
      {"Movie/", false},
      {"", false},
  };
  set("KZV_SKIP_MOVIES", "1");
  for (const PathRow &r : rows) {
    skip_test_reset();
    unsigned begins = ov_test_cup_movie_begins();
    std::string log = skip_lines_only(logged([&] { skip_file_opened(r.path); }));
    EXPECT_EQ(ov_test_cup_movie_begins() - begins, r.cup_movie ? 1u : 0u) << r.path;
    EXPECT_EQ(log, r.cup_movie ? std::string("[host] skip: ") + r.path +
                                     " opened: pressing A until it ends (KZV_SKIP_MOVIES)\n"
                               : "")
        << r.path;
    EXPECT_EQ(pressed(), r.cup_movie) << r.path;
  }
  skip_file_opened(nullptr);
}

TEST_F(Skip, WithoutTheSettingTheMovieServiceIsToldButNothingIsPressed) {
  unsigned begins = ov_test_cup_movie_begins();
  EXPECT_EQ(skip_lines_only(logged([] { skip_file_opened("Movie/CupOP.webm"); })), "");
  EXPECT_EQ(ov_test_cup_movie_begins() - begins, 1u);
  EXPECT_FALSE(pressed());
  EXPECT_EQ(logged(skip_movie_closed), "");
}

TEST_F(Skip, PressesAFourTicksOfEveryTwelveAndGivesUpAfterSixHundred) {
  set("KZV_SKIP_MOVIES", "1");
  skip_file_opened("Movie/CupOP.webm");
  // The tick of the open counts as 0; from there ticks 1..600 of the presses.
  EXPECT_TRUE(pressed());
  int presses = 0;
  std::string log;
  for (int a = 1; a <= 600; ++a) {
    tick();
    bool p = pressed();
    EXPECT_EQ(p, a % 12 < 4) << "tick " << a;
    presses += p;
  }
  EXPECT_EQ(presses, 200);
  tick();
  EXPECT_EQ(logged([] { EXPECT_FALSE(pressed()); }), "[host] skip: no end of the movie after 600 ticks: presses stopped\n");
  tick(12);
  EXPECT_FALSE(pressed()) << "stopped for good";
  EXPECT_EQ(logged(skip_movie_closed), "") << "nothing was running any more";
}

TEST_F(Skip, ClosingTheMovieStopsThePressesAndLogsItsLength) {
  set("KZV_SKIP_MOVIES", "1");
  skip_file_opened("Movie/CupOP.webm");
  tick(2);  // an interval of two display intervals
  tick(7);
  EXPECT_EQ(logged(skip_movie_closed), "[host] skip: the movie ended after 9 ticks\n");
  tick(12);
  EXPECT_FALSE(pressed());
}

}  // namespace
