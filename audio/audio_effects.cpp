// The engine's entry points and its delay lines.
#include <cstdlib>

#include "audio/audio_effects_int.h"
#include "core/base/host.h"

// Dispatches each engine call on the state's type to the delay, reverb or compressor code, and
// supplies the circular delay lines. Create checks the raw record, copies it into a new state and
// then calls the type's own create. Update and process work on that same state until free releases
// its lines and the state itself.
float *audio_line_alloc(DelayLine *line, u32 max) {
  // The extra sample gives even a line of max 0 storage to read and write, and calloc makes a new
  // line start silent.
  line->data = static_cast<float *>(calloc(size_t(max) + 1, sizeof(float)));
  if (!line->data) rt_fatal("audio effect delay allocation");
  line->max = max;
  line->count = max;
  line->at = 0;
  return line->data;
}

void audio_line_free(DelayLine *line) {
  free(line->data);
  *line = DelayLine{};
}

u32 audio_line_tap(const DelayLine &l, i64 index) {
  if (l.count == 0) return 0;
  i64 n = l.count;
  // The remainder keeps the sign of the dividend: with count 5, index -1 gives -1, and adding 5
  // makes it 4.
  i64 r = index % n;
  if (r < 0) r += n;
  if (r > i64(l.max)) rt_fatal("audio effect delay tap bounds");
  return u32(r);
}

AudioEffectDsp *audio_effect_create(u32 type, const u8 *record, int revision) {
  // The record is checked before anything is allocated.
  switch (type) {
    case AUDIO_FX_DELAY: audio_delay_check(audio_fx_read<AudrenDelayParam>(record)); break;
    case AUDIO_FX_REVERB: audio_sreverb_check(audio_fx_read<AudrenReverbParam>(record)); break;
    case AUDIO_FX_COMPRESSOR: audio_comp_check(audio_fx_read<AudrenCompressorParam>(record)); break;
    default: return nullptr;
  }
  auto *s = new AudioEffectDsp;
  s->type = type;
  s->revision = revision;
  memcpy(s->p, record, AUDIO_FX_WIRE);
  switch (type) {
    case AUDIO_FX_DELAY: audio_delay_create(s); break;
    case AUDIO_FX_REVERB: audio_sreverb_create(s); break;
    // Only the compressor can get here, since the first switch returned for unknown types.
    default: audio_comp_create(s); break;
  }
  return s;
}

void audio_effect_update(AudioEffectDsp *s, const u8 *record) {
  switch (s->type) {
    case AUDIO_FX_DELAY: audio_delay_update(s, record); break;
    case AUDIO_FX_REVERB: audio_sreverb_update(s, record); break;
    case AUDIO_FX_COMPRESSOR: audio_comp_update(s, record); break;
    default: break;
  }
}

void audio_effect_process(AudioEffectDsp *s, const float *const *in, float *const *out,
                          u32 frames) {
  switch (s->type) {
    case AUDIO_FX_DELAY: audio_delay_process(s, in, out, frames); break;
    case AUDIO_FX_REVERB: audio_sreverb_process(s, in, out, frames); break;
    case AUDIO_FX_COMPRESSOR: audio_comp_process(s, in, out, frames); break;
    default: break;
  }
}

void audio_effect_free(AudioEffectDsp *s) {
  if (!s) return;
  for (DelayLine &l : s->line) audio_line_free(&l);
  delete s;
}

bool audio_effect_statistics(const AudioEffectDsp *s, void *output, size_t bytes) {
  if (!s || s->type != AUDIO_FX_COMPRESSOR || bytes < 32) return false;
  // The other six slots start at zero and are then filled from stats_last, 2 + 6 floats making the
  // 32 bytes tested above.
  float v[8] = {s->stats_mean, s->stats_min};
  memcpy(v + 2, s->stats_last, sizeof s->stats_last);
  memcpy(output, v, sizeof v);
  return true;
}
