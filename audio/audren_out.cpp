// The inert output and effects that stand in until the real ones are installed.
#include "audio/audren_fx_int.h"
#include "audio/audren_out_int.h"

namespace {

std::atomic<float> g_volume{1.0f};

void out_open(AudioRenderer *) {}
void out_close(AudioRenderer *) {}
void out_set_running(AudioRenderer *, int) {}
void out_push(AudioRenderer *, const float *, int, int) {}
int out_channels(void) { return 2; }
float out_volume(void) { return g_volume.load(); }
float out_host_gain(void) { return 1.0f; }
void out_set_volume(float v) { g_volume.store(v); }

void fx_update(AudioRenderer *) {}
void fx_result(AudioRenderer *, int, u8 *, u32) {}
void fx_mix(AudioRenderer *, int) {}
void fx_close(AudioRenderer *) {}

constexpr AudrenOut kOut = {out_open, out_close, out_set_running, out_push, out_channels, out_volume, out_host_gain,
                        out_set_volume};
constexpr AudrenFx kFx = {fx_update, fx_result, fx_mix, fx_close};

}  // namespace

AudrenOut audren_out = kOut;
AudrenFx audren_fx = kFx;

void audren_out_reset(void) { audren_out = kOut; }
void audren_fx_reset(void) { audren_fx = kFx; }
