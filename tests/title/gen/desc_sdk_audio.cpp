// The SDK's audio renderer functions, under the SDK's own (mangled) names, over the service
// objects that vz::audio::CreateAudioRendererManager hands out; their guest code is
// guest/sdk_audio*.cpp. The SDK's audio constructor sits where the game's SDK keeps it, as one of
// the module's init-array entries, and main imports every function as the game does.
#include "tests/title/gen/title_desc.h"

using namespace xemw;

namespace {

struct SdkFn {
  const char *label;
  const char *cname;
  const char *sym;
};

const SdkFn kFns[] = {
    {"audio_init_parameter", "sdk_audio_InitializeAudioRendererParameter",
     "_ZN2vz5audio32InitializeAudioRendererParameterEPNS0_22AudioRendererParameterE"},
    {"audio_work_size", "sdk_audio_GetAudioRendererWorkBufferSize",
     "_ZN2vz5audio30GetAudioRendererWorkBufferSizeERKNS0_22AudioRendererParameterE"},
    {"audio_open", "sdk_audio_OpenAudioRenderer",
     ("_ZN2vz5audio17OpenAudioRendererEPNS0_19AudioRendererHandleEPNS_2os11SystemEventERKNS0_"
      "22AudioRendererParameterEPvm")},
    {"audio_config_size", "sdk_audio_GetAudioRendererConfigWorkBufferSize",
     "_ZN2vz5audio36GetAudioRendererConfigWorkBufferSizeERKNS0_22AudioRendererParameterE"},
    {"audio_init_config", "sdk_audio_InitializeAudioRendererConfig",
     "_ZN2vz5audio29InitializeAudioRendererConfigEPNS0_19AudioRendererConfigERKNS0_22AudioRendererParameterEPvm"},
    {"audio_start", "sdk_audio_StartAudioRenderer", "_ZN2vz5audio18StartAudioRendererENS0_19AudioRendererHandleE"},
    {"audio_update", "sdk_audio_RequestUpdateAudioRenderer",
     "_ZN2vz5audio26RequestUpdateAudioRendererENS0_19AudioRendererHandleEPKNS0_19AudioRendererConfigE"},
    {"audio_elapsed", "sdk_audio_GetAudioRendererElapsedFrameCount",
     "_ZN2vz5audio33GetAudioRendererElapsedFrameCountEPKNS0_19AudioRendererConfigE"},
    {"audio_device_name", "sdk_audio_GetActiveAudioOutputDeviceName",
     "_ZN2vz5audio30GetActiveAudioOutputDeviceNameEPNS0_15AudioDeviceNameE"},
    {"audio_channels", "sdk_audio_GetActiveAudioDeviceChannelCountForOutput",
     "_ZN2vz5audio41GetActiveAudioDeviceChannelCountForOutputEv"},
    {"audio_stop", "sdk_audio_StopAudioRenderer", "_ZN2vz5audio17StopAudioRendererENS0_19AudioRendererHandleE"},
    {"audio_close", "sdk_audio_CloseAudioRenderer", "_ZN2vz5audio18CloseAudioRendererENS0_19AudioRendererHandleE"},
};

// The title's own helpers over an AudioRendererConfig: what a program sets to play sound.
const SdkFn kHelpers[] = {
    {"audio_kzt_mix", "sdk_audio_kzt_mix", "kzt_audio_mix"},
    {"audio_kzt_sink", "sdk_audio_kzt_sink", "kzt_audio_sink"},
    {"audio_kzt_voice", "sdk_audio_kzt_voice", "kzt_audio_voice"},
    {"audio_kzt_wave", "sdk_audio_kzt_wave", "kzt_audio_wave"},
    {"audio_kzt_voice_state", "sdk_audio_kzt_voice_state", "kzt_audio_voice_state"},
    {"audio_kzt_voice_format", "sdk_audio_kzt_voice_format", "kzt_audio_voice_format"},
    {"audio_kzt_send", "sdk_audio_kzt_send", "kzt_audio_send"},
    {"audio_kzt_wave_at", "sdk_audio_kzt_wave_at", "kzt_audio_wave_at"},
    {"audio_kzt_wave_context", "sdk_audio_kzt_wave_context", "kzt_audio_wave_context"},
    {"audio_kzt_mix_dest", "sdk_audio_kzt_mix_dest", "kzt_audio_mix_dest"},
    {"audio_kzt_effect", "sdk_audio_kzt_effect", "kzt_audio_effect"},
    {"audio_kzt_split", "sdk_audio_kzt_split", "kzt_audio_split"},
    {"audio_kzt_circular", "sdk_audio_kzt_circular", "kzt_audio_circular"},
};

// Room for the guest addresses of the calls inside each function (return addresses, svc sites).
constexpr u32 kWords = 64;

}  // namespace

void desc_sdk_audio(Title &t) {
  TitleModule &m = t.sdk;
  for (const SdkFn &f : kFns) m.fn(f.label, f.cname, f.sym, kWords);
  for (const SdkFn &f : kHelpers) m.fn(f.label, f.cname, f.sym, 16);
  // The SDK's audio state, set up by its constructor.
  m.object(DATA, "audio_state", 64, 16, 0, "kzt_sdk_audio_state");
  m.ctors.push_back(m.fn("audio_ctor", "sdk_audio_ctor", "", 16, TITLE_SDK_AUDIO_CTOR));
  // The SDK reaches the service through the manager function, which the runtime answers.
  m.plt("_ZN2vz5audio26CreateAudioRendererManagerEb", "plt_audio_create_manager");
  for (const SdkFn &f : kFns) t.main.plt(f.sym, std::string("plt_") + f.label);
  for (const SdkFn &f : kHelpers) t.main.plt(f.sym, std::string("plt_") + f.label);
  t.main.plt("_ZN2vz2os15WaitSystemEventEPNS0_15SystemEventTypeE", "plt_os_wait_system_event");
}
