// The audio update request on arbitrary bytes: header, every section's size and records,
// splitters and mixes, effect updates and the response, then one mixed frame of the result. A malformed request ends the game's run on purpose;
// here that end returns to the target (through the fatal hooks), which drops the renderer and
// takes the next input. The request and the buffers it names lie in a block mapped below 2 GiB,
// where the client-buffer check accepts them and the address sanitizer keeps no shadow.
//
// Seeds are written by the build into <build>/fuzz/seeds/audren_update.
#include <csetjmp>
#include <cstring>

#include "audio/audio_mixer.h"
#include "audio/audren_out_int.h"
#include "core/base/host.h"
#include "tests/audio/audio_fixture.h"

namespace {

jmp_buf g_back;
bool g_armed;

void back_to_target(void) {
  if (g_armed) longjmp(g_back, 1);
}

// The renderers here never play: the output is left out, so no input opens a sound device.
void no_output(AudioRenderer *) {}
void no_running(AudioRenderer *, int) {}
void no_push(AudioRenderer *, const float *, int, int) {}
int two_channels(void) { return 2; }
float unity(void) { return 1.0f; }
void no_volume(float) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t n) NO_THREAD_SAFETY_ANALYSIS {
  static bool once = [] {
    rt_on_fatal(back_to_target);
    audren_out = {no_output, no_output, no_running, no_push, two_channels, unity, unity, no_volume};
    // Every guest address the update and the frame reach must lie in the mapped block; any
    // other ends the input as a client-buffer fault.
    low_range(&audren_guest_lo, &audren_guest_hi);
    return true;
  }();
  (void)once;
  low_reset();
  const AudrenParameter p = routing_params();
  AudioRenderer *r = bare_renderer(p);
  std::vector<u8> input(data, data + n);
  SentUpdate s = place_update(input, 0x10000);
  if (setjmp(g_back) == 0) {
    g_armed = true;
    audren_update(r, s.out, s.perf, s.in);
    // One frame of what the update set: voices, effects, mixes and sinks.
    plat_mutex_lock(&r->lock);
    audren_frame(r);
    plat_mutex_unlock(&r->lock);
    g_armed = false;
  } else {
    // The fatal end left the renderer lock held by this thread: a zero lock is a free one.
    g_armed = false;
    memset(static_cast<void *>(&r->lock), 0, sizeof r->lock);
  }
  bare_free(r);
  return 0;
}
