// The render thread: one frame per period on an absolute schedule, under the renderer lock, and
// the renderer's event signalled after the lock is released.
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "audio/audio_mixer.h"
#include "audio/audren_int.h"
#include "core/base/host.h"
#include "core/kernel/kern.h"
#include "platform/plat_clock.h"

static u64 clock_now(void) { return kern_now_ns(); }

AudrenClock audren_clock = {clock_now, plat_wait_ns};
void (*audren_tick_hook)(AudioRenderer *r, u64 tick);

// A frame that starts this much later than planned restarts the schedule instead of catching up.
static constexpr u64 kMaxLateNs = 100000000;

void audren_frame(AudioRenderer *r) {
  double frame = (double)r->param.sample_count / (double)r->param.sample_rate;
  audren_prepare_voices(r);
  audio_mixer_render(r, frame);
  audren_advance_voices(r);
  r->elapsed_frames++;
  if (rt_trace & RT_TRACE_AUDIO) {
    u64 sum = r->stop_released + r->empty_played + r->flushed;
    if (sum != r->logged_released && r->elapsed_frames % 1000 == 0) {
      r->logged_released = sum;
      rt_log("audren: wave buffers given back: %llu by stopped voices, %llu without samples, %llu flushed",
             (unsigned long long)r->stop_released, (unsigned long long)r->empty_played,
             (unsigned long long)r->flushed);
    }
  }
}

// The effects' feedback lines and filter states decay through denormal floats after a sound
// ends, which the processor handles tens of times slower; they are far below anything audible,
// so the render thread takes them as zero.
static void flush_denormals(void) {
#if defined(__SSE2__)
  _mm_setcsr(_mm_getcsr() | 0x8040);  // flush to zero, denormals are zero
#endif
}

void audren_render_thread(void *arg) {
  AudioRenderer *r = static_cast<AudioRenderer *>(arg);
  plat_thread_priority(PLAT_PRIO_HIGHEST);
  flush_denormals();
  u64 frame_ns = (u64)r->param.sample_count * 1000000000ull / (u64)r->param.sample_rate;
  u64 next = audren_clock.now();
  u64 tick = 0;
  for (;;) {
    i32 zero = 0;
    // Read with a compare-exchange of 0 for 0: the value, and a full barrier with the close.
    r->running.compare_exchange_strong(zero, 0);
    if (zero != 1) break;
    plat_mutex_lock(&r->lock);
    if (r->state.load() == 0) audren_frame(r);
    plat_mutex_unlock(&r->lock);
    next += frame_ns;
    kern_event_signal(r->event);
    if (audren_tick_hook) audren_tick_hook(r, tick);
    tick++;
    u64 now = audren_clock.now();
    if (now < next)
      audren_clock.wait_ns(next - now);
    else if (now - next > kMaxLateNs)
      next = now;
  }
}
