// The output gain: the host volume and background mute from the settings (re-read when the
// settings change) and the device volume the game sets.
#include <algorithm>
#include <cmath>

#include "audio/audio_out_int.h"
#include "core/base/cfg.h"
#include "gfx/present/win/gfx_win_focus.h"

namespace {

std::atomic<float> g_device_volume{1.0f};
// Settings versions the cached values were read at; -1: not read yet.
std::atomic<i64> g_volume_version{-1};
std::atomic<float> g_host_volume{1.0f};
std::atomic<i64> g_mute_version{-1};
std::atomic<int> g_mute{0};

float host_volume(i64 version) {
  if (g_volume_version.load(std::memory_order_acquire) != version) {
    const double v = std::clamp(cfg_double("KZV_VOLUME"), 0.0, 100.0);
    g_host_volume.store((float)(v / 100.0), std::memory_order_relaxed);
    g_volume_version.store(version, std::memory_order_release);
  }
  return g_host_volume.load(std::memory_order_relaxed);
}

int background_mute(i64 version) {
  if (g_mute_version.load(std::memory_order_acquire) != version) {
    g_mute.store(cfg_int("KZV_BACKGROUND_MUTE") != 0, std::memory_order_relaxed);
    g_mute_version.store(version, std::memory_order_release);
  }
  return g_mute.load(std::memory_order_relaxed);
}

}  // namespace

float audio_device_volume(void) { return g_device_volume.load(std::memory_order_acquire); }

void audio_device_set_volume(float volume) {
  g_device_volume.exchange(std::isfinite(volume) ? volume : 0.0f, std::memory_order_acq_rel);
}

float audio_output_gain(void) {
  const i64 version = (i64)cfg_version();
  const float mute = background_mute(version) && !gfx_window_focused() ? 0.0f : 1.0f;
  return host_volume(version) * mute * audio_device_volume();
}

void audio_gain_test_reset(void) {
  g_device_volume.store(1.0f);
  g_volume_version.store(-1);
  g_host_volume.store(1.0f);
  g_mute_version.store(-1);
  g_mute.store(0);
}
