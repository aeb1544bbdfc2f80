// The output channel count of the process: stereo or 5.1, decided once.
#include <SDL3/SDL.h>

#include <cstring>

#include "audio/audio_out_int.h"
#include "core/base/cfg.h"
#include "core/base/host.h"

// Answers from one atomic, g_channels, where 0 means undecided. The first call works out the count
// from the settings, asking SDL or the test hook about the default device only under "auto", and
// publishes it; later calls just load it. The reset puts 0 back so that the next call decides
// afresh.
std::atomic<int (*)(void)> audio_out_test_device_channels{nullptr};

namespace {

std::atomic<int> g_channels{0};

// The default playback device's channel count; 0 when SDL's audio cannot say.
int default_device_channels(void) {
  if (int (*seam)(void) = audio_out_test_device_channels.load(std::memory_order_acquire)) return seam();
  if (!SDL_InitSubSystem(SDL_INIT_AUDIO)) return 0;
  SDL_AudioSpec spec{};
  int n = 0;
  if (SDL_GetAudioDeviceFormat(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &spec, nullptr)) n = spec.channels;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  return n;
}

}  // namespace

int audio_output_channels(void) {
  if (int c = g_channels.load(std::memory_order_acquire)) return c;
  const char *key = cfg_value("KZV_AUDIO_CHANNELS");
  const char *audio = cfg_get("KZV_AUDIO");
  const bool no_device = audio && strcmp(audio, "none") == 0;
  const int device = strcmp(key, "auto") == 0 && !no_device ? default_device_channels() : 0;
  const int want = device >= 6 || strcmp(key, "6") == 0 ? 6 : 2;
  int seen = 0;
  // Threads that race here may each have asked the device; one store wins, and a loser returns the
  // winner's value from seen without logging.
  if (!g_channels.compare_exchange_strong(seen, want, std::memory_order_acq_rel)) return seen;
  rt_log("audio: %s output (KZV_AUDIO_CHANNELS=%s, default device %d channels)", want == 6 ? "5.1" : "stereo",
         key, device);
  return want;
}

void audio_channels_test_reset(void) { g_channels.store(0); }
