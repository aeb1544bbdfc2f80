// Movie skip (KZV_SKIP_MOVIES): while a cup's opening movie plays, the controller presses A
// now and then, so the game skips it as a player would. The movie service is told of every such
// movie whether or not skipping is on.
#include <atomic>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/hack/hack.h"
#include "core/hack/hack_int.h"
#include "core/patch/frame_step.h"
#include "sdk/ov/ov_movie.h"

namespace {

// The frame tick at which the presses began, 0 when none.
std::atomic<u64> since{0};

constexpr unsigned kMovieWidth = 2560;
constexpr u64 kGiveUp = 600;  // ticks of pressing without the movie ending
constexpr u64 kCycle = 12;    // A is held for the first 4 ticks of every 12
constexpr u64 kHeld = 4;
constexpr u8 kButtonA = 0x01;

bool ends_with(const char *s, size_t n, const char *tail) {
  size_t t = strlen(tail);
  return n >= t && !memcmp(s + n - t, tail, t);
}

// A cup's opening movie: under a "Movie/" folder, a name of 8 or more characters ending in
// "Op.webm" or "OP.webm".
bool is_cup_movie(const char *path) {
  if (!path || !strstr(path, "Movie/")) return false;
  const char *name = strrchr(path, '/') + 1;  // there is one: "Movie/" has it
  size_t n = strlen(name);
  return n >= 8 && (ends_with(name, n, "Op.webm") || ends_with(name, n, "OP.webm"));
}

}  // namespace

void skip_file_opened(const char *path) {
  if (!is_cup_movie(path)) return;
  ov_cup_movie_begin(kMovieWidth);
  if (!cfg_bool("KZV_SKIP_MOVIES")) return;
  since.store(frame_step_ticks() + 1, std::memory_order_relaxed);
  rt_log("skip: %s opened: pressing A until it ends (KZV_SKIP_MOVIES)", path);
}

void skip_input(u8 *buttons) {
  u64 s = since.load(std::memory_order_relaxed);
  if (!s) return;
  u64 a = frame_step_ticks() + 1 - s;
  if (a > kGiveUp) {
    // Only the reader that clears it reports the end of the presses.
    if (since.compare_exchange_strong(s, 0, std::memory_order_relaxed))
      rt_log("skip: no end of the movie after %d ticks: presses stopped", (int)kGiveUp);
    return;
  }
  if (buttons && a % kCycle < kHeld) *buttons |= kButtonA;
}

void skip_movie_closed(void) {
  u64 s = since.exchange(0, std::memory_order_relaxed);
  if (s)
    rt_log("skip: the movie ended after %llu ticks", (unsigned long long)(frame_step_ticks() + 1 - s));
}

void skip_test_reset(void) { since.store(0, std::memory_order_relaxed); }
