// The vkframe title measured in a child process (kzv_vkframe_run) and vkref's frame time, each
// run once per process and shared by the rows that read them. A smoke run takes the light title
// (64 x 64) and vkref's light picture; otherwise the heavy title at 1280 x 720 and vkref --heavy.
#pragma once

#include <string>

struct BenchVkframe {
  std::string error;  // empty when the run gave its line
  double ms_per_frame = 0;
  double front_ns_per_op = 0;   // the front end's recording of the measured frames, per op
  double replay_ns_per_op = 0;  // the replay of their submissions, per op
  double ops_per_frame = 0;
  double frames = 0;
  double reuse_hits = 0, reuse_looked = 0;  // draws, over the whole run
  std::string capture_dir;                  // BENCH_REPLAY_CAPTURE: the capture it wrote
};

struct BenchVkref {
  std::string error;
  double ms_per_frame = 0;
};

// How the title is replayed: the defaults; in chunks (on the title without samples-passed
// counting, which would keep every submission serial); reusing recorded draws; with the draw cache
// that reuse needs but no reuse (what reuse is measured against); the defaults while a graphics
// capture records the measured frames but the last (the run ends at once after its last present:
// the capture ends before it, whole).
enum BenchReplay {
  BENCH_REPLAY_DEFAULT,
  BENCH_REPLAY_CHUNKS,
  BENCH_REPLAY_REUSE,
  BENCH_REPLAY_CACHE,
  BENCH_REPLAY_CAPTURE,
  BENCH_REPLAY_N
};
// A fresh profile folder under the test tree for one title run (name: its prefix); empty, with
// *error set, when it cannot be made.
std::string bench_profile_dir(const char *name, std::string *error);

const BenchVkframe &bench_vkframe(BenchReplay how = BENCH_REPLAY_DEFAULT);
// The game folder of the title bench_vkframe runs.
const char *bench_vkframe_title(void);
const BenchVkref &bench_vkref(void);
