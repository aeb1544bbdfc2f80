// Whether a movie is on screen, as the presentation and the game patches ask: a wide frame read
// recently, and the cup guard around the full-screen movie that opens a cup.
#include <atomic>

#include "core/base/host.h"
#include "core/patch/frame_step.h"
#include "sdk/ov/ov_int.h"
#include "sdk/ov/ov_movie.h"
#include "sdk/ov/ov_vp9_int.h"

namespace {

constexpr unsigned kWide = 1280;
constexpr u64 kPlayingTicks = 30;
constexpr u64 kSettleTicks = 300;  // CUP_SETTLE_TICKS
constexpr u64 kStaleBeginTicks = 1200;

// Frame ticks plus one (0 = never).
std::atomic<u64> movie_at{0};
std::atomic<int> cup_live{0};
std::atomic<u64> cup_began_at{0};
std::atomic<u64> cup_ended_at{0};

std::atomic<int> forced_playing{0};
std::atomic<unsigned> cup_begins{0};

bool read_recently() {
  const u64 at = movie_at.load(std::memory_order_relaxed);
  return at && frame_step_ticks() - at + 1 < kPlayingTicks;
}

}  // namespace

void ov_movie_frame_read(unsigned width) {
  if (width >= kWide) movie_at.store(frame_step_ticks() + 1, std::memory_order_relaxed);
}

int ov_movie_playing(void) {
  return forced_playing.load(std::memory_order_relaxed) || read_recently();
}

void ov_cup_movie_begin(unsigned width) {
  if (width < kWide) return;
  cup_begins.fetch_add(1, std::memory_order_relaxed);
  cup_ended_at.store(0, std::memory_order_relaxed);
  if (cup_live.exchange(1, std::memory_order_acq_rel)) return;
  cup_began_at.store(frame_step_ticks() + 1, std::memory_order_relaxed);
  rt_log("codec: full-screen movie begin (%ux): cup guard on (DLSS-G hold + NVIDIA hang-cluster skips; RM-28)",
         width);
}

void ov_cup_movie_end(unsigned width) {
  if (width < kWide) return;
  cup_live.store(0, std::memory_order_release);
  cup_ended_at.store(frame_step_ticks() + 1, std::memory_order_relaxed);
  rt_log("codec: full-screen movie end (%ux): cup guard settle %d ticks", width, (int)kSettleTicks);
}

int ov_cup_movie_guard(void) {
  const u64 now = frame_step_ticks();
  if (cup_live.load(std::memory_order_acquire)) {
    // A movie that began but whose frames stopped long ago was never finalised: let it go.
    const u64 began = cup_began_at.load(std::memory_order_relaxed);
    const bool stale = !read_recently() && began && now - began + 1 >= kStaleBeginTicks;
    if (!stale) return 1;
    cup_live.store(0, std::memory_order_release);
  }
  const u64 ended = cup_ended_at.load(std::memory_order_relaxed);
  return ended && now - ended + 1 < kSettleTicks;
}

void ov_test_movie_playing(int on) { forced_playing.store(on, std::memory_order_relaxed); }
unsigned ov_test_cup_movie_begins(void) { return cup_begins.load(std::memory_order_relaxed); }
