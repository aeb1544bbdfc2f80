// The movie decoder is not built yet: no movie ever plays. Tests stand in for it through
// ov_int.h and see the cup-movie notices it was given.
#include "sdk/ov/ov_movie.h"

#include <atomic>

#include "sdk/ov/ov_int.h"

namespace {

std::atomic<int> playing{0};
std::atomic<unsigned> cup_begins{0};

}  // namespace

int ov_movie_playing(void) { return playing.load(std::memory_order_relaxed); }

void ov_cup_movie_begin(unsigned width) {
  if (width >= 1280) cup_begins.fetch_add(1, std::memory_order_relaxed);
}

int ov_cup_movie_guard(void) { return 0; }

void ov_test_movie_playing(int on) { playing.store(on, std::memory_order_relaxed); }
unsigned ov_test_cup_movie_begins(void) { return cup_begins.load(std::memory_order_relaxed); }
