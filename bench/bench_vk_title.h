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
};

struct BenchVkref {
  std::string error;
  double ms_per_frame = 0;
};

const BenchVkframe &bench_vkframe(void);
const BenchVkref &bench_vkref(void);
