// The run of one effect slot on its mix's buffers for one frame, and the effects that are a
// loop over the buffers: buffer mix, biquad, and the engines' channel wiring.
#include <cmath>

#include "audio/audio_fx_int.h"
#include "core/base/host.h"

// Dispatches a slot on the type its last update stored and works on the mix's buffers in place, so
// a later slot hears what an earlier one wrote. Buffer indexes come from the record and pass
// through audio_fx_buffer, which ends the process on one outside the mix. The delay, reverb and
// compressor engines must already exist from an enabled update, while the 3D reverb's engine is
// made here on its first enabled frame. Disabled biquad, 3D reverb and DSP effects copy input to
// output and leave their state alone.
float *audio_fx_buffer(const AudioFxFrame &f, u32 i, const char *fatal) {
  if (i >= f.buffer_count) rt_fatal("%s", fatal);
  return f.buf[i];
}

// Channels are copied in turn, not as one set: input {0, 1} with output {1, 0} leaves both buffers
// holding what buffer 0 held.
void audio_fx_copy(const AudioFxFrame &f, const u8 *input, const u8 *output, u32 channels,
                   const char *fatal) {
  for (u32 c = 0; c < channels; c++) {
    const float *in = audio_fx_buffer(f, input[c], fatal);
    float *out = audio_fx_buffer(f, output[c], fatal);
    if (in != out) memmove(out, in, f.frame * sizeof(float));
  }
}

i32 audio_fx_quantise(float x) {
  if (!std::isfinite(x)) return 0;
  double v = std::trunc(double(x) * 32768.0);
  // The clamp comes before the cast because converting an out-of-range float to an integer is
  // undefined. Only the 32-bit range limits the result: 1.0 gives 32768, and -1.6 steps truncate
  // toward zero to -1.
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return i32(-2147483647 - 1);
  return i32(v);
}

void audio_fx_buffer_mix(const EffectState *s, const AudioFxFrame &f) {
  auto p = audio_fx_read<AudrenBufferMixParam>(s->wire);
  if (p.count > 24) rt_fatal("buffer-mix effect count");
  for (u32 c = 0; c < p.count; c++) {
    const float *in = audio_fx_buffer(f, p.input[c], "buffer-mix effect index");
    float *out = audio_fx_buffer(f, p.output[c], "buffer-mix effect index");
    const float v = p.volume[c] * 32768.0f;
    // Each addition is a whole 1/32768 step, rounded up.
    for (u32 k = 0; k < f.frame; k++) out[k] += ceilf(v * in[k]) / 32768.0f;
  }
}

void audio_fx_biquad(EffectState *s, bool enabled, const AudioFxFrame &f) {
  const u8 *input = s->wire, *output = s->wire + 6;
  const u32 n = s->biquad_channels;
  // biquad_take checks the channel count only for an enabled slot, so the copy of a disabled one
  // limits it to the six indexes the record holds.
  if (!enabled) {
    audio_fx_copy(f, input, output, n < 6 ? n : 6, "audio DSP effect buffer index");
    return;
  }
  if (n == 0 || n > 6) rt_fatal("audio DSP effect channels");
  const float b0 = s->numerator[0], b1 = s->numerator[1], b2 = s->numerator[2];
  const float d0 = s->denominator[0], d1 = s->denominator[1];
  for (u32 c = 0; c < n; c++) {
    const float *in = audio_fx_buffer(f, input[c], "audio DSP effect buffer index");
    float *out = audio_fx_buffer(f, output[c], "audio DSP effect buffer index");
    float z1 = s->biquad_z[c][0], z2 = s->biquad_z[c][1];
    for (u32 k = 0; k < f.frame; k++) {
      const float x = in[k];
      const float y = x * b0 + z1;
      // This is the transposed form with two state values per channel. The denominator terms are
      // added, so they must arrive with their sign already negated. With b0 = 0.5, d0 = 0.5 and
      // the rest 0, the input 1, 0, 0 gives 0.5, 0.25, 0.125.
      z1 = x * b1 + y * d0 + z2;
      z2 = x * b2 + y * d1;
      out[k] = y;
    }
    s->biquad_z[c][0] = z1;
    s->biquad_z[c][1] = z2;
  }
}

void audio_fx_dsp(EffectState *s, bool enabled, const AudioFxFrame &f) {
  const u8 *input = s->wire, *output = s->wire + 6;
  u16 n;
  memcpy(&n, s->wire + 14, sizeof n);
  if (!enabled) {
    audio_fx_copy(f, input, output, n < 6 ? n : 6, "audio DSP effect buffer index");
    return;
  }
  if (n == 0 || n > 6) rt_fatal("audio DSP effect channels");
  // Six-channel layouts differ by type and revision: the delay below revision 11 and the reverb
  // from 11 take their channels in the order front, centre/LFE, rear.
  static const u8 six[6] = {0, 1, 4, 5, 2, 3};
  const bool swap = n == 6 && ((s->type == AUDIO_FX_DELAY && f.revision < 11) ||
                               (s->type == AUDIO_FX_REVERB && f.revision >= 11));
  const float *in[6];
  float *out[6];
  for (u32 c = 0; c < n; c++) {
    // When swapped, engine channels 2 and 3 use record entries 4 and 5, and engine channels 4 and
    // 5 use entries 2 and 3. One i serves input and output, so a processed channel returns to its
    // own place.
    u32 i = swap ? six[c] : c;
    in[c] = audio_fx_buffer(f, input[i], "audio DSP effect buffer index");
    out[c] = audio_fx_buffer(f, output[i], "audio DSP effect buffer index");
  }
  // audio_fx_slot_update makes this engine only for an enabled record with channels, so an enabled
  // run needs such an update before it.
  if (!s->dsp) rt_fatal("audio DSP effect state missing");
  audio_effect_process(s->dsp, in, out, f.frame);
}

void audio_fx_reverb3d(EffectState *s, bool enabled, const AudioFxFrame &f) {
  const Reverb3dParam &p = s->param;
  const u32 n = p.channels < 6 ? p.channels : 6;
  if (!enabled) {
    audio_fx_copy(f, p.input, p.output, n, "audio DSP effect buffer index");
    return;
  }
  // A new engine already takes the current parameters, so pending is cleared with it. Disabled
  // frames return above and keep pending set, and the next enabled frame then applies the change.
  if (!s->reverb) {
    s->reverb = audio_reverb_create(p);
    s->pending = 0;
  } else if (s->pending) {
    audio_reverb_update(s->reverb, p);
    s->pending = 0;
  }
  const float *in[6];
  float *out[6];
  for (u32 c = 0; c < n; c++) {
    in[c] = audio_fx_buffer(f, p.input[c], "audio DSP effect buffer index");
    out[c] = audio_fx_buffer(f, p.output[c], "audio DSP effect buffer index");
  }
  audio_reverb_process(s->reverb, in, out, f.frame);
}

void audio_fx_slot_run(EffectState *s, bool enabled, const AudioFxFrame &f) {
  switch (s->type) {
    case AUDIO_FX_NONE: return;
    case AUDIO_FX_BUFFER_MIX:
      // This effect adds to its outputs, so when disabled it leaves them as they are; a copy would
      // replace what they hold.
      if (enabled) audio_fx_buffer_mix(s, f);
      return;
    case AUDIO_FX_AUX: audio_fx_aux(s, enabled, f); return;
    case AUDIO_FX_DELAY:
    case AUDIO_FX_REVERB:
    case AUDIO_FX_COMPRESSOR: audio_fx_dsp(s, enabled, f); return;
    case AUDIO_FX_REVERB3D: audio_fx_reverb3d(s, enabled, f); return;
    case AUDIO_FX_BIQUAD: audio_fx_biquad(s, enabled, f); return;
    case AUDIO_FX_LIMITER: audio_fx_limiter(s, enabled, f); return;
    case AUDIO_FX_CAPTURE: audio_fx_capture(s, enabled, f); return;
    default:
      // The type < 32 test keeps the shift within the 32-bit mask, whose bit limits the log to one
      // line per type instead of one per frame.
      if (s->type < 32 && enabled && f.reported && !(*f.reported & (1u << s->type))) {
        *f.reported |= 1u << s->type;
        rt_log("audio: effect type %u not implemented", s->type);
      }
      return;
  }
}
