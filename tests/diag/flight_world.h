// The flight recorder's test world: settings through the environment, presents fed straight into
// flight_frame with chosen intervals and counters, a fake thumbnail ring, and the dumps read back
// from a fresh base folder.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "core/diag/flight_int.h"

// A dump folder read back.
struct FlightDump {
  std::string dir;
  std::string first_line;
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;  // every row's fields
  std::vector<std::string> pngs;                // file names of the thumbnails
};

// How long a test waits for the dumps it started: a bound for a hang, not a speed check (six
// dumps of 64 thumbnails took 35 s under the thread checker on a loaded machine).
inline constexpr u64 kFlightDumpWaitNs = 300000000000ull;

// The fake ring's picture of a frame: a pattern that differs per frame and compresses a little.
std::vector<u8> flight_fake_thumb(u64 frame);

class FlightWorld : public ::testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;

  // Sets a KZV_ setting for this test (null removes it).
  void set(const char *name, const char *value);
  // flight_init with the settings given so far and the base folder of this test.
  void start(const std::map<std::string, std::string> &settings = {});
  // One present of number frame, interval_ms after the previous one.
  void present(u64 frame, double interval_ms = 16.7);
  // Presents from..to.
  void presents(u64 from, u64 to, double interval_ms = 16.7);
  // Waits for the n-th dump since the start of the test and reads the folder of trigger frame f.
  FlightDump dump(u64 n, u64 f);

  std::string base;      // the base folder of the dumps
  u64 now_ns = 1000000000ull;
  u64 blocked[6] = {};   // handed to the next present
  i64 counts[FLIGHT_PERF_N] = {};
  u64 exec[C_EXEC_N] = {};
  u64 shaders = 0;
  int key = 0;           // F8 held
  // The fake ring holds frames thumbs_from..thumbs_to; frames from late_from on only from their
  // second read (their images had not reached the ring at the first).
  u64 thumbs_from = 1, thumbs_to = ~0ull, late_from = ~0ull;
  std::map<u64, int> reads;  // thumbnail reads by frame (the dump thread's)
  u64 dumps0 = 0;        // dumps done before the test

 private:
  std::map<std::string, std::string> saved_;
};
