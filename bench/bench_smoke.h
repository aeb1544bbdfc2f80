// A smoke run (KZV_BENCH_SMOKE set, as the test that runs the whole benchmark binary sets it):
// rows whose work is fixed rather than timed do only a little of it, so that every row runs and
// the run still takes seconds.
#pragma once

#include <cstdlib>

inline bool bench_smoke() { return std::getenv("KZV_BENCH_SMOKE") != nullptr; }
