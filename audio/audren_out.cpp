// The output and the effects as the renderer reaches them: the sound output of the mixer's
// AudioOut and the mixer's effect slots. Tests put their own in the records.
#include "audio/audio_mixer.h"
#include "audio/audren_fx_int.h"
#include "audio/audren_out_int.h"

namespace {

// Adapters join the renderer's two call records to the mixer it owns: output calls go to the
// mixer's AudioOut, effect calls to its array of effect slots. Both records start out filled with
// these adapters, and the reset functions put them back after a replacement. They need r->mixer to
// exist, and they take no lock themselves even where they read fields the renderer lock guards.
void out_open(AudioRenderer *r) NO_THREAD_SAFETY_ANALYSIS {
  Mixer *m = r->mixer;
  audio_out_open(&m->out, (int)r->param.sample_rate, m->frame, r->state.load() == PLAY_STARTED);
}
void out_close(AudioRenderer *r) { audio_out_close(&r->mixer->out); }
void out_set_running(AudioRenderer *r, int running) { audio_out_set_running(&r->mixer->out, running); }
void out_push(AudioRenderer *r, const float *samples, int, int) NO_THREAD_SAFETY_ANALYSIS {
  if (audio_out_frame(&r->mixer->out, samples, r->elapsed_frames)) audio_mixer_voice_report(r);
}

// Slot i follows effect record i; the order is worked out again after the loop, once the slots
// have taken their new records.
void fx_update(AudioRenderer *r) NO_THREAD_SAFETY_ANALYSIS {
  const int rev = audren_revision_number(r->revision);
  for (int i = 0; i < r->param.effect_count; i++) {
    const AudrenEffectIn &e = r->effects[i];
    audio_fx_slot_update(&r->mixer->effect[i], e.type, e.is_new != 0, e.enabled != 0, e.specific, rev);
  }
  mix_effects_order(r);
}
void fx_result(AudioRenderer *r, int id, u8 *out, u32 size) {
  audio_fx_slot_result(&r->mixer->effect[id], out, size);
}
void fx_mix(AudioRenderer *r, int mix) NO_THREAD_SAFETY_ANALYSIS { mix_effects(r, mix); }
void fx_close(AudioRenderer *r) {
  // With no effects the loop still frees slot 0, so the mixer must have at least one slot.
  const int n = r->param.effect_count > 0 ? r->param.effect_count : 1;
  for (int i = 0; i < n; i++) audio_fx_slot_free(&r->mixer->effect[i]);
}

// Entries are positional, and the two float getters share a type, so swapping them would still
// compile.
constexpr AudrenOut kOut = {out_open,         out_close,           out_set_running,     out_push,
                            audio_output_channels, audio_device_volume, audio_output_gain, audio_device_set_volume};
constexpr AudrenFx kFx = {fx_update, fx_result, fx_mix, fx_close};

}  // namespace

AudrenOut audren_out = kOut;
AudrenFx audren_fx = kFx;

void audren_out_reset(void) { audren_out = kOut; }
void audren_fx_reset(void) { audren_fx = kFx; }
