// The prof variant's burn function: a chain of dependent multiply-adds whose cost is its step
// count, and the caller that runs it before every frame. Both keep a frame of their own (taking
// their frame address needs one), so that a walk over the main thread's stack goes from the
// burn function to its caller whatever the build's frame-pointer setting. Their names are what a
// test looks up in the library's symbols.
#include "tests/title/vkframe/vkframe_burn.h"

#include "tests/title/gen/title_gfx.h"

extern "C" {

u64 kzt_prof_sink;

__attribute__((noinline)) u64 kzt_prof_burn(u64 steps) {
  asm volatile("" ::"r"(__builtin_frame_address(0)));
  u64 x = steps;
  for (u64 i = 0; i < steps; ++i) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    asm volatile("" : "+r"(x));
  }
  return x;
}

__attribute__((noinline)) void kzt_prof_frame(u64 k) {
  asm volatile("" ::"r"(__builtin_frame_address(0)));
  const u64 steps = (u64)TITLE_PROF_BURN_STEPS * (k == TITLE_PROF_SLOW_FRAME ? 10 : 1);
  kzt_prof_sink += kzt_prof_burn(steps);
}

}  // extern "C"

void vkframe_burn_frame(u64 k) { kzt_prof_frame(k); }
