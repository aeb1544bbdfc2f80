// The voices' wave-buffer rings around each mixed frame: what becomes playable before the mix,
// and how far each voice moves after it.
#include <cmath>
#include <cstdint>

#include "audio/audren_int.h"

static void next_slot(ServerVoice *v) { v->index = (v->index + 1) & 3; }

// Gives back the buffer at the index: it is no longer valid and counts as consumed.
static void give_back(ServerVoice *v) {
  v->valid[v->index] = 0;
  v->consumed++;
  v->offset = 0;
  v->loops_done = 0;
  next_slot(v);
}

// Returns 1 when it stopped at a buffer with end_of_stream.
static int give_back_empty(AudioRenderer *r, ServerVoice *v) REQUIRES(r->lock) {
  while (v->valid[v->index]) {
    const AudrenWaveBuffer &b = v->buffers[v->index];
    if (!audio_buffer_empty(b) || audio_buffer_loops_forever(b)) break;
    int eos = b.end_of_stream;
    give_back(v);
    r->empty_played++;
    if (eos) {
      v->played = 0;
      return 1;
    }
  }
  return 0;
}

void audren_give_back_empty(AudioRenderer *r, ServerVoice *v) { give_back_empty(r, v); }

void audren_prepare_voices(AudioRenderer *r) {
  for (int i = 0; i < r->param.voice_count; i++) {
    ServerVoice *v = &r->voices[i];
    if (!v->in.in_use) continue;
    if (v->flush > 0) {
      for (u32 k = 0; k < v->flush; k++) {
        unsigned s = (v->flush_from + k) & 3;
        v->pending[s] = 0;
        if (v->valid[s]) {
          v->valid[s] = 0;
          v->consumed++;
          next_slot(v);
          v->offset = 0;
          v->loops_done = 0;
          r->flushed++;
        }
      }
      v->flush = 0;
    }
    if (v->state == SV_STOPPING) {
      for (int s = 0; s < 4; s++) {
        if (v->valid[s]) {
          v->consumed++;
          next_slot(v);
          r->stop_released++;
        }
        v->valid[s] = 0;
        v->pending[s] = 0;
      }
      v->state = SV_STOPPED;
      v->offset = 0;
      v->fraction = 0;
      v->loops_done = 0;
      v->played = 0;
    } else if (v->state == SV_STARTED) {
      for (unsigned s = 0; s < 4; s++) {
        if (!v->pending[s]) continue;
        v->pending[s] = 0;
        v->valid[s] = 1;
        if (s == v->index) {
          v->offset = 0;
          v->loops_done = 0;
        }
      }
      give_back_empty(r, v);
    }
  }
}

double audren_pitch(float pitch) {
  if (!(pitch > 0)) return 1.0;
  if (pitch > 64) return 64.0;
  return pitch;
}

double audren_voice_step(const AudioRenderer *r, const ServerVoice *v) {
  return audren_pitch(v->in.pitch) * (double)v->in.sample_rate / (double)r->param.sample_rate;
}

u64 audren_frame_samples(double step, int frame, double *fraction) {
  double f = *fraction;
  u64 n = 0;
  for (int k = 0; k < frame; k++) {
    f += step;
    if (f >= 1) {
      // Subtracting the whole number at once leaves exactly what subtracting 1 that many times
      // would (each of those subtractions is exact below 2^53).
      double whole = f < 2 ? 1.0 : std::floor(f);
      f -= whole;
      n += (u64)whole;
    }
  }
  *fraction = f;
  return n;
}

void audren_voice_consume(AudioRenderer *r, ServerVoice *v, u64 samples) {
  while (samples > 0 && v->valid[v->index]) {
    const AudrenWaveBuffer &b = v->buffers[v->index];
    i64 length = (i64)b.end - (i64)b.start;
    if (length <= 0) {
      if (audio_buffer_loops_forever(b)) break;
      // Nothing to play in it: given back as an empty buffer would be, without looping.
      int eos = b.end_of_stream;
      give_back(v);
      r->empty_played++;
      if (eos) {
        v->played = 0;
        break;
      }
      continue;
    }
    u64 remain = v->offset < (u64)length ? (u64)length - v->offset : 0;
    u64 step = samples < remain ? samples : remain;
    v->offset += step;
    v->played += step;
    samples -= step;
    if (v->offset < (u64)length) break;
    if (b.loop && (b.loop_count < 0 || v->loops_done < b.loop_count)) {
      v->played += audio_loop_again(b, length, &v->loops_done, &v->offset, &samples);
      continue;
    }
    int eos = b.end_of_stream;
    give_back(v);
    if (eos) {
      v->played = 0;
      break;
    }
    // The walk ends at an empty buffer with end_of_stream, so the voice stops there too.
    if (give_back_empty(r, v)) break;
  }
}

void audren_advance_voices(AudioRenderer *r) {
  int frame = r->param.sample_count;
  for (int i = 0; i < r->param.voice_count; i++) {
    ServerVoice *v = &r->voices[i];
    const u8 mixed = v->mixed;
    v->mixed = 0;
    if (!v->in.in_use || v->state != SV_STARTED || v->in.sample_rate == 0) continue;
    u64 samples;
    if (mixed) {
      samples = v->mixed_samples;
      v->fraction = v->mixed_fraction;
    } else {
      samples = audren_frame_samples(audren_voice_step(r, v), frame, &v->fraction);
    }
    audren_voice_consume(r, v, samples);
  }
}
