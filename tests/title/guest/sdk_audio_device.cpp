// The SDK's audio device functions: the active output's name and channel count, commands of the
// shared IAudioDevice object that the manager hands out.
#include <cstring>

#include "sdk_audio.h"

namespace {

constexpr u64 AT_CMD = 0x20;
// IAudioRendererManager and IAudioDevice commands (slot = command + 4).
enum : int { MGR_DEVICE = 2, DEV_ACTIVE_NAME = 3, DEV_CHANNELS = 5 };

SdkAudioState &state() { return guest_ref<SdkAudioState>(title::sdk::audio_state); }

// The shared device, asked for once.
u64 device(Cpu *c, u64 fn) {
  SdkAudioState &s = state();
  if (!s.device) {
    u64 m = sdk_audio_manager(c, fn);
    if (!m) return 0;
    s.out = 0;
    s.out_ref = title::sdk::audio_state + offsetof(SdkAudioState, out);
    sdk_audio_command(c, m, MGR_DEVICE, fn + AT_CMD, title::sdk::audio_state + offsetof(SdkAudioState, out_ref));
    s.device = s.out;
  }
  return s.device;
}

}  // namespace

// GetActiveAudioOutputDeviceName(name): 256 bytes, empty when the device cannot be asked.
void sdk_audio_GetActiveAudioOutputDeviceName(Cpu *c) {
  u64 fn = title::sdk::audio_device_name, name = c->x[0];
  memset(reinterpret_cast<void *>(name), 0, 256);
  GuestSaved saved(c);
  u64 d = sdk_audio_ready() ? device(c, fn) : 0;
  if (!d) return;
  // The buffer descriptor {address, size} in the state's two out words.
  u64 desc = title::sdk::audio_state + offsetof(SdkAudioState, out);
  guest_ref<u64>(desc) = name;
  guest_ref<u64>(desc + 8) = 256;
  sdk_audio_command(c, d, DEV_ACTIVE_NAME, fn + AT_CMD, desc);
}

void sdk_audio_GetActiveAudioDeviceChannelCountForOutput(Cpu *c) {
  GuestSaved saved(c);
  u64 fn = title::sdk::audio_channels;
  u64 d = sdk_audio_ready() ? device(c, fn) : 0;
  if (!d) {
    c->x[0] = 0;
    return;
  }
  u64 out = title::sdk::audio_state + offsetof(SdkAudioState, out);
  guest_ref<u64>(out) = 0;
  sdk_audio_command(c, d, DEV_CHANNELS, fn + AT_CMD, out);
  c->x[0] = guest_ref<u32>(out);
}
