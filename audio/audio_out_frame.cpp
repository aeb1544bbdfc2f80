// What happens to each built frame: the level trace, the raw dump, then the ring.
#include <algorithm>
#include <cmath>

#include "audio/audio_out_int.h"
#include "core/base/cfg.h"
#include "core/base/host.h"
#include "platform/plat_file.h"
#include "platform/plat_thread.h"

namespace {

enum { RAW_UNDECIDED = 0, RAW_WRITING = 1, RAW_OFF = 2 };

// One dump for the process: every renderer's frames go into it, one whole frame at a time.
struct RawDump {
  PlatMutex lock;
  int state GUARDED_BY(lock);
  PlatAppend *file GUARDED_BY(lock);
};
RawDump g_raw;

void raw_dump(const float *samples, size_t count) {
  plat_mutex_lock(&g_raw.lock);
  if (g_raw.state == RAW_UNDECIDED) {
    g_raw.state = RAW_OFF;
    const char *path = cfg_get("KZV_AUDIO_RAW");
    if (path && *path) {
      if ((g_raw.file = plat_append_open(path))) {
        g_raw.state = RAW_WRITING;
        rt_log("audio: raw output to %s (float32, the output's channels)", path);
      }
    }
  }
  // The file is unbuffered: each frame is on disk as soon as it is written. A write that fails
  // ends the dump rather than leaving a file with a frame missing in the middle.
  if (g_raw.state == RAW_WRITING && !plat_append_write(g_raw.file, samples, count * sizeof(float)))
    g_raw.state = RAW_OFF;
  plat_mutex_unlock(&g_raw.lock);
}

int level_trace(AudioOut *o, const float *samples, size_t count, int frames, u64 elapsed_frames) {
  double sum = 0.0, peak = o->level_peak;
  bool nonzero = false;
  for (size_t i = 0; i < count; i++) {
    const double s = samples[i];
    sum += s * s;
    peak = std::max(peak, std::fabs(s));
    nonzero |= samples[i] != 0.0f;
  }
  o->level_sum += sum;
  o->level_peak = peak;
  o->level_count += count;
  o->level_frames += (u64)frames;
  if (nonzero && !o->first_sound_logged) {
    o->first_sound_logged = 1;
    rt_log("audio: first nonzero output after %llu frames", (unsigned long long)elapsed_frames);
  }
  if (o->level_frames < 5ull * (u64)std::max(o->rate, 1)) return 0;
  const double rms = o->level_count ? std::sqrt(o->level_sum / (double)o->level_count) : 0.0;
  rt_log(
      "audio: level rms %.4f peak %.4f over %.1f s; written %llu frames, underruns %llu, overruns %llu, "
      "missing frames %llu, callback frames %llu (nonzero %llu)",
      rms, o->level_peak, (double)o->level_frames / std::max(o->rate, 1),
      (unsigned long long)o->wr.load(std::memory_order_relaxed),
      (unsigned long long)o->underruns.load(std::memory_order_relaxed),
      (unsigned long long)o->overruns.load(std::memory_order_relaxed),
      (unsigned long long)o->missing_frames.load(std::memory_order_relaxed),
      (unsigned long long)o->callback_frames.load(std::memory_order_relaxed),
      (unsigned long long)o->callback_nonzero.load(std::memory_order_relaxed));
  o->level_sum = o->level_peak = 0.0;
  o->level_count = o->level_frames = 0;
  return 1;
}

}  // namespace

int audio_out_frame(AudioOut *o, const float *samples, u64 elapsed_frames) {
  const int frames = o->frame;
  const size_t count = (size_t)frames * (size_t)o->ch;
  int reported = 0;
  if (rt_trace & RT_TRACE_AUDIO) reported = level_trace(o, samples, count, frames, elapsed_frames);
  raw_dump(samples, count);
  audio_ring_push(o, samples, frames);
  return reported;
}

void audio_raw_test_reset(void) {
  plat_mutex_lock(&g_raw.lock);
  g_raw.state = RAW_UNDECIDED;
  g_raw.file = nullptr;  // an append handle has no close; tests reset rarely
  plat_mutex_unlock(&g_raw.lock);
}
