// An effect slot's state after each update request: which engines it keeps, remakes or frees.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "audio/audio_fx_int.h"
#include "core/base/host.h"

namespace {

// Compares a new record with the stored one and drops only what it can't reuse, so delay lines and
// filter history survive plain parameter changes. DSP engines and the limiter's lines are made
// here, while for the 3D reverb the update only sets pending and leaves the work to the next
// enabled run. The comparisons need the old type, wire and param, so these are overwritten only
// after the tests that read them. audio_fx_group stands apart from this state and turns the
// records' keys into one running order per mix.
bool is_dsp(u32 type) {
  return type == AUDIO_FX_DELAY || type == AUDIO_FX_REVERB || type == AUDIO_FX_COMPRESSOR;
}

// Whether the engine of the previous record old cannot take the record now.
bool dsp_must_go(u32 type, const u8 *old, const u8 *now) {
  switch (type) {
    case AUDIO_FX_COMPRESSOR: {
      auto a = audio_fx_read<AudrenCompressorParam>(old);
      auto b = audio_fx_read<AudrenCompressorParam>(now);
      return b.status == 0 || a.channels != b.channels;
    }
    case AUDIO_FX_REVERB: {
      auto a = audio_fx_read<AudrenReverbParam>(old), b = audio_fx_read<AudrenReverbParam>(now);
      // audio_sreverb_update ends the process on a changed channel count and does not resize the
      // lines that audio_sreverb_create cut for the old rate, so either change needs a new engine.
      return b.status == 0 || a.sample_rate != b.sample_rate || a.channels != b.channels;
    }
    default: {
      auto a = audio_fx_read<AudrenDelayParam>(old), b = audio_fx_read<AudrenDelayParam>(now);
      return a.channels != b.channels || b.status == 0 || a.delay_max != b.delay_max ||
             a.sample_rate != b.sample_rate;
    }
  }
}

u32 dsp_channels(u32 type, const u8 *rec) {
  // The delay, reverb and compressor records all keep channels at byte 14.
  (void)type;
  u16 n;
  memcpy(&n, rec + 14, sizeof n);
  return n;
}

void limiter_lines(EffectState *s, bool is_new, bool enabled, const u8 *rec) {
  auto p = audio_fx_read<AudrenLimiterParam>(rec);
  // Lines are kept only when they exist, the record isn't asking for a restart with status 0, and
  // both dimensions match. A disabled slot that lost its lines has a null delay, so the first
  // enabled update lands in the branch below and allocates them.
  bool keep = !is_new && s->delay && p.status != 0 && p.channels == s->channels &&
              p.delay_max == s->delay_max;
  if (!keep) {
    free(s->delay);
    s->delay = nullptr;
    s->delay_max = p.delay_max;
    s->channels = p.channels;
    for (int c = 0; c < 6; c++) {
      s->detector[c] = s->peak[c] = 0;
      s->position[c] = 0;
      s->compression[c] = s->minimum[c] = 1.0f;
    }
    if (enabled) {
      // The dimensions are checked only when memory is needed. The largest case is 6 x 192000
      // floats, 4608000 bytes; calloc makes the lines start silent.
      if (p.channels < 1 || p.channels > 6 || p.delay_max < 1 || p.delay_max > 192000)
        rt_fatal("limiter delay dimensions");
      s->delay = static_cast<float *>(calloc(size_t(p.channels) * size_t(p.delay_max),
                                             sizeof(float)));
      if (!s->delay) rt_fatal("limiter delay allocation");
    }
  }
  // Only the reported statistics restart here; detector, compression and position go on, so the
  // sound is not disturbed.
  if (p.statistics_reset) {
    for (int c = 0; c < 6; c++) {
      s->peak[c] = 0;
      s->minimum[c] = 1.0f;
    }
  }
}

void biquad_take(EffectState *s, bool enabled, const u8 *rec, int revision) {
  u8 status;
  if (revision < 15) {
    auto p = audio_fx_read<AudrenBiquadEffectV1>(rec);
    s->biquad_channels = p.channels;
    // Before revision 15 the coefficients are fixed point with 16384 as 1.0, so 8192 becomes 0.5;
    // later records hold floats and are copied as they are.
    for (int i = 0; i < 3; i++) s->numerator[i] = p.numerator[i] / 16384.0f;
    for (int i = 0; i < 2; i++) s->denominator[i] = p.denominator[i] / 16384.0f;
    status = p.status;
  } else {
    auto p = audio_fx_read<AudrenBiquadEffectV2>(rec);
    s->biquad_channels = p.channels;
    memcpy(s->numerator, p.numerator, sizeof s->numerator);
    memcpy(s->denominator, p.denominator, sizeof s->denominator);
    status = p.status;
  }
  // Status 0 clears the filter history at any revision, status 1 only below revision 6. From 6 on,
  // status 1 keeps it, so the filter runs on without a break.
  if (status == 0 || (status == 1 && revision < 6)) memset(s->biquad_z, 0, sizeof s->biquad_z);
  if (!enabled) return;
  if (s->biquad_channels == 0 || s->biquad_channels > 6) rt_fatal("biquad effect channel count");
  // The filter's state feeds back: a coefficient that is not finite would leave NaN in it, and
  // in every mix after it, for the rest of the run.
  bool finite = true;
  for (float v : s->numerator) finite = finite && std::isfinite(v);
  for (float v : s->denominator) finite = finite && std::isfinite(v);
  if (!finite) rt_fatal("biquad effect coefficients");
}

}  // namespace

void audio_fx_slot_update(EffectState *s, u32 type, bool is_new, bool enabled, const u8 *rec,
                          int revision) {
  if (is_new || type != s->type) {
    audio_effect_free(s->dsp);
    s->dsp = nullptr;
    memset(s->biquad_z, 0, sizeof s->biquad_z);
  }
  if (is_dsp(type)) {
    if (s->dsp && dsp_must_go(type, s->wire, rec)) {
      audio_effect_free(s->dsp);
      s->dsp = nullptr;
    }
    // An engine kept through a disabled update misses that record, but the next enabled one passes
    // its record in full. A record with no channels gets no engine.
    if (enabled && dsp_channels(type, rec) != 0) {
      if (s->dsp) {
        audio_effect_update(s->dsp, rec);
      } else {
        s->dsp = audio_effect_create(type, rec, revision);
      }
    }
  } else {
    audio_effect_free(s->dsp);
    s->dsp = nullptr;
  }
  if (type == AUDIO_FX_BIQUAD) biquad_take(s, enabled, rec, revision);
  s->type = type;
  memcpy(s->wire, rec, AUDIO_FX_WIRE);
  // Only a continuing 3D reverb keeps its engine. In the other cases pending is set as well, ready
  // for a later 3D reverb in this slot.
  if (!(type == AUDIO_FX_REVERB3D && !is_new)) {
    audio_reverb_free(s->reverb);
    s->reverb = nullptr;
    s->pending = 1;
  }
  if (type != AUDIO_FX_LIMITER) {
    free(s->delay);
    s->delay = nullptr;
  } else {
    limiter_lines(s, is_new, enabled, rec);
  }
  if (type == AUDIO_FX_REVERB3D) {
    auto p = audio_fx_read<Reverb3dParam>(rec);
    if (s->reverb && p.sample_rate != s->param.sample_rate) {
      audio_reverb_free(s->reverb);
      s->reverb = nullptr;
    }
    // Must run before param is replaced below. A change within the first 72 bytes or a status
    // under 2 makes the next enabled run update the engine; otherwise it plays on untouched.
    if (memcmp(&p, &s->param, 72) != 0 || p.status < 2) s->pending = 1;
    s->param = p;
  }
}

void audio_fx_slot_result(const EffectState *s, void *output, size_t size) {
  if (s->type == AUDIO_FX_LIMITER && size >= 48) {
    float v[12];
    memcpy(v, s->peak, sizeof s->peak);
    memcpy(v + 6, s->minimum, sizeof s->minimum);
    memcpy(output, v, sizeof v);
  } else if (s->type == AUDIO_FX_COMPRESSOR) {
    audio_effect_statistics(s->dsp, output, size);
  }
}

void audio_fx_slot_free(EffectState *s) {
  audio_reverb_free(s->reverb);
  s->reverb = nullptr;
  audio_effect_free(s->dsp);
  s->dsp = nullptr;
  free(s->delay);
  s->delay = nullptr;
}

u32 audio_fx_group(const AudioFxSlotKey *slots, u32 count, i32 mix_count, int *order, int *first) {
  // A counting sort by mix, then each mix sorted by (order, slot), so equal orders keep slot
  // order. This runs once per update, so a frame only walks its own mix's slots.
  if (mix_count <= 0) {
    first[0] = 0;
    return 0;
  }
  // Both passes over the slots must use this same test: a slot counted but not placed would leave
  // a hole in order.
  auto placed = [&](const AudioFxSlotKey &k) { return k.type != 0 && k.mix_id >= 0 && k.mix_id < mix_count; };
  for (i32 m = 0; m <= mix_count; m++) first[m] = 0;
  for (u32 i = 0; i < count; i++)
    if (placed(slots[i])) first[slots[i].mix_id]++;
  // For two mixes and slots 0, 1, 2 in mixes 1, 0, 1 the counts 1, 2 become the ends 1, 3. Filling
  // backwards moves them to the starts 0, 1, while first[2] stays 3 as the end of the last group.
  for (i32 m = 1; m < mix_count; m++) first[m] += first[m - 1];
  first[mix_count] = first[mix_count - 1];  // first[m] is now the end of group m
  for (u32 i = count; i-- > 0;)
    if (placed(slots[i])) order[--first[slots[i].mix_id]] = (int)i;  // ... and ends at its start
  for (i32 m = 0; m < mix_count; m++)
    std::sort(order + first[m], order + first[m + 1], [&](int x, int y) {
      // std::sort is not stable, so the slot index settles ties. The orders are compared rather
      // than subtracted, which could overflow.
      return slots[x].order != slots[y].order ? slots[x].order < slots[y].order : x < y;
    });
  return (u32)first[mix_count];
}
