/*
 * Drives the flight recorder from a test: plain functions handed over as its sources read the
 * fixture's fields through one global pointer, presents are fed in on a made-up clock, and the
 * resulting dump folders are parsed. SetUp installs the sources and clears the settings, start
 * applies a test's own and calls flight_init, and dump waits for the dump to end before it opens
 * files. Thumbnail reads are counted under a lock because they come from the dump thread.
 */
#include "tests/diag/flight_world.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "tests/support/child.h"

namespace {

FlightWorld *world;
std::mutex reads_lock;

void exec_counts(u64 out[C_EXEC_N]) { memcpy(out, world->exec, sizeof world->exec); }
u64 shaders_loaded(void) { return world->shaders; }
void thumbs_enable(int) {}
bool thumbs_read(u64 frame, u8 *rgba) {
  int nth;
  {
    std::lock_guard<std::mutex> g(reads_lock);
    // Counted before any refusal, so the map also shows reads of frames the ring does not hold.
    nth = ++world->reads[frame];
  }
  if (frame < world->thumbs_from || frame > world->thumbs_to) return false;
  // With late_from 10, the first read of frame 10 fails and its second succeeds, while frame 9 is
  // not held back.
  if (frame >= world->late_from && nth < 2) return false;
  const std::vector<u8> t = flight_fake_thumb(frame);
  memcpy(rgba, t.data(), t.size());
  return true;
}
int key_held(void) { return world->key; }

// Empty fields between tabs are kept, but nothing is added after a final tab: a, tab, tab, b gives
// three fields, and a, tab gives one.
std::vector<std::string> split(const std::string &line) {
  std::vector<std::string> out;
  std::stringstream ss(line);
  std::string f;
  while (std::getline(ss, f, '\t')) out.push_back(f);
  return out;
}

}  // namespace

std::vector<u8> flight_fake_thumb(u64 frame) {
  std::vector<u8> t((size_t)FLIGHT_TH_W * FLIGHT_TH_H * 4);
  for (u32 y = 0; y < FLIGHT_TH_H; ++y)
    for (u32 x = 0; x < FLIGHT_TH_W; ++x) {
      u8 *p = &t[((size_t)y * FLIGHT_TH_W + x) * 4];
      p[0] = (u8)(x + frame * 3);
      p[1] = (u8)(y * 2 + (x / 40) * 17);
      p[2] = (u8)((x * y) >> 5 ^ frame);
      p[3] = (u8)(x ^ 0x5A);  // the thumbnails have no alpha: dropped
    }
  return t;
}

void FlightWorld::SetUp() {
  world = this;
  flight_test_reset();
  static const FlightSources src = {exec_counts, shaders_loaded, thumbs_enable, thumbs_read};
  flight_set_sources(&src);
  flight_test_key(key_held);
  flight_test_retry_wait(1000000);
  base = test_dir(std::string("flight_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  for (const char *k : {"KZV_FLIGHT", "KZV_FLIGHT_FRAMES", "KZV_FLIGHT_SPIKE_MS", "KZV_FLIGHT_AT", "KZV_FLIGHT_DIR",
                        "KZV_FLIGHT_THUMBS"}) {
    const char *v = getenv(k);
    // The leading = tells a variable set to an empty value (saved as =) from an unset one (saved
    // as an empty string), so TearDown can restore either.
    saved_[k] = v ? std::string("=") + v : "";
    unsetenv(k);
  }
  dumps0 = flight_test_dumps_done();
}

void FlightWorld::TearDown() {
  // No dump thread may outlive the world it reads.
  EXPECT_TRUE(flight_test_wait_dumps(flight_test_dumps_started(), kFlightDumpWaitNs));
  flight_test_reset();
  flight_set_sources(nullptr);
  flight_test_key(nullptr);
  for (auto &[k, v] : saved_) {
    if (v.empty()) unsetenv(k.c_str());
    else setenv(k.c_str(), v.c_str() + 1, 1);
  }
  world = nullptr;
}

void FlightWorld::set(const char *name, const char *value) {
  if (value) setenv(name, value, 1);
  else unsetenv(name);
}

void FlightWorld::start(const std::map<std::string, std::string> &settings) {
  set("KZV_FLIGHT", "1");
  set("KZV_FLIGHT_DIR", base.c_str());
  // Applied last, so a test's settings can replace the two defaults above.
  for (auto &[k, v] : settings) set(k.c_str(), v.c_str());
  flight_init();
}

void FlightWorld::present(u64 frame, double interval_ms) {
  const u64 d = (u64)(interval_ms * 1e6);
  now_ns += d;
  flight_frame(frame, now_ns, d, blocked, counts);
}

void FlightWorld::presents(u64 from, u64 to, double interval_ms) {
  for (u64 f = from; f <= to; ++f) present(f, interval_ms);
}

FlightDump FlightWorld::dump(u64 n, u64 f) {
  FlightDump d;
  EXPECT_TRUE(flight_test_wait_dumps(dumps0 + n, kFlightDumpWaitNs)) << "dump " << n << " did not end";
  // The -f in front keeps frame 5 from matching a folder that ends in -f15.
  const std::string suffix = "-f" + std::to_string(f);
  for (const auto &e : std::filesystem::directory_iterator(base)) {
    const std::string name = e.path().filename().string();
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      d.dir = e.path().string();
  }
  // No folder for this frame: the caller gets a dump with an empty dir and no rows.
  if (d.dir.empty()) return d;
  std::ifstream in(d.dir + "/frames.tsv");
  std::string line;
  if (std::getline(in, line)) d.first_line = line;
  if (std::getline(in, line)) d.header = split(line);
  while (std::getline(in, line)) d.rows.push_back(split(line));
  for (const auto &e : std::filesystem::directory_iterator(d.dir))
    if (e.path().extension() == ".png") d.pngs.push_back(e.path().filename().string());
  // Directory iteration has no specified order.
  std::sort(d.pngs.begin(), d.pngs.end());
  return d;
}
