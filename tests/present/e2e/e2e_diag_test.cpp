// The diagnostics on the shot title in a real window (lavapipe, validation on): a timed run with a
// --shot picture, and one with a KZV_SHOTS series and a flight dump at a listed present.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/png_check.h"
#include "tests/support/png_read.h"

namespace {

struct DiagRun {
  ChildResult r;
  std::string dir;
};

DiagRun run_title(const std::string &name, const std::vector<std::string> &args, std::vector<std::string> env) {
  DiagRun d;
  d.dir = test_dir(name);
  env.insert(env.end(), {"KZV_GAME_DIR=" KZV_TITLE_SHOT_DIR, "KZV_PROFILE_DIR=" + d.dir, "KZV_NO_LAUNCHER=1",
                         "KZV_GPU=vulkan", "KZV_VK_VALIDATION=1"});
  std::vector<std::string> a;
  for (const std::string &x : args) a.push_back(x == "DIR" ? d.dir : x.rfind("DIR/", 0) == 0 ? d.dir + x.substr(3) : x);
  for (std::string &e : env)
    if (const size_t at = e.find("=DIR"); at != std::string::npos) e = e.substr(0, at + 1) + d.dir + e.substr(at + 4);
  d.r = run_kzv(a, env);
  return d;
}

// A short timed run that ends with its --shot picture.
const DiagRun &shot_run() {
  static const DiagRun run = run_title("e2e_diag_shot", {"--seconds", "2", "--shot", "DIR/x.png"}, {});
  return run;
}

// A longer one with a shot series and a flight dump at a listed present: 30 s of game time reach
// the dump's present (60 + 16 presents of a ring of 64) even on a machine busy with other tests.
// The spike trigger is off so that no slow present takes the dump's place.
const DiagRun &series_run() {
  static const DiagRun run = run_title(
      "e2e_diag_series", {"--seconds", "30"},
      {"KZV_SHOTS=10-30:10", "KZV_SHOTS_DIR=DIR/shots", "KZV_FLIGHT=1", "KZV_FLIGHT_AT=60", "KZV_FLIGHT_FRAMES=64",
       "KZV_FLIGHT_SPIKE_MS=0", "KZV_FLIGHT_DIR=DIR/flight"});
  return run;
}

::testing::AssertionResult ran_well(const DiagRun &d) {
  if (d.r.exit_code != 0) return ::testing::AssertionFailure() << "exit " << d.r.exit_code << "\n" << d.r.output;
  if (d.r.output.find("vk validation") != std::string::npos)
    return ::testing::AssertionFailure() << "validation messages\n" << d.r.output;
  return ::testing::AssertionSuccess();
}

class E2eDiag : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(__has_feature) && __has_feature(address_sanitizer)
    GTEST_SKIP() << "the program cannot reserve guest memory under the address sanitizer";
#endif
  }
};

TEST_F(E2eDiag, TimedRunShotIsAValidPicture) {
  const DiagRun &d = shot_run();
  ASSERT_TRUE(ran_well(d));
  const std::string shot = d.dir + "/x.png";
  EXPECT_NE(d.r.output.find("boot: shot " + shot + " (1280x720)\n"), std::string::npos) << d.r.output;
  EXPECT_NE(d.r.output.find("boot: frames "), std::string::npos);
  const PngChecked chk = png_check(shot);
  EXPECT_EQ(chk.exit_code, 0) << chk.output;
  const PngDecoded stb = png_decode(shot, 4);
  ASSERT_EQ(stb.fault, "");
  ASSERT_EQ(stb.w, 1280);
  ASSERT_EQ(stb.h, 720);
  const Png own = read_png(shot);
  ASSERT_EQ(own.fault, "");
  EXPECT_TRUE(own.rgba == stb.px);
}

TEST_F(E2eDiag, SeriesGivesThreeSmallPictures) {
  const DiagRun &d = series_run();
  ASSERT_TRUE(ran_well(d));
  std::vector<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator(d.dir + "/shots")) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"f00010.png", "f00020.png", "f00030.png"}));
  for (const std::string &n : names) {
    SCOPED_TRACE(n);
    const PngChecked chk = png_check(d.dir + "/shots/" + n);
    EXPECT_EQ(chk.exit_code, 0) << chk.output;
    const PngDecoded p = png_decode(d.dir + "/shots/" + n, 4);
    EXPECT_EQ(p.w, 480);
    EXPECT_EQ(p.h, 270);
  }
}

TEST_F(E2eDiag, FlightDumpAtTheListedPresent) {
  const DiagRun &d = series_run();
  ASSERT_TRUE(ran_well(d));
  std::string dump;
  for (const auto &e : std::filesystem::directory_iterator(d.dir + "/flight"))
    if (e.path().filename().string().ends_with("-f60")) dump = e.path();
  ASSERT_FALSE(dump.empty()) << d.r.output;
  EXPECT_NE(d.r.output.find("flight: dump " + dump + ": KZV_FLIGHT_AT at frame 60"), std::string::npos) << d.r.output;
  std::ifstream in(dump + "/frames.tsv");
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line.rfind("# kzv flight dump: KZV_FLIGHT_AT at frame 60, interval ", 0), 0u) << line;
  int rows = 0, thumbs = 0;
  u64 last = 0;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string x; std::getline(ss, x, '\t');) f.push_back(x);
    ASSERT_EQ(f.size(), 29u) << line;
    if (rows++ == 0) {
      EXPECT_EQ(f[0], "frame");
      continue;
    }
    last = std::stoull(f[0]);
    if (f[28] != "1") continue;
    ++thumbs;
    char name[32];
    snprintf(name, sizeof name, "/f%06llu.png", (unsigned long long)last);
    const PngChecked chk = png_check(dump + name);
    EXPECT_EQ(chk.exit_code, 0) << chk.output;
    const PngDecoded p = png_decode(dump + name, 3);
    EXPECT_EQ(p.w, 320);
    EXPECT_EQ(p.h, 180);
  }
  EXPECT_EQ(rows, 65);  // the header and 64 records
  EXPECT_EQ(last, 76u);
  EXPECT_GT(thumbs, 0) << "no thumbnail reached the dump";
}

}  // namespace
