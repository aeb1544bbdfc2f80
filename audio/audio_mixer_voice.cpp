// The voice path of a frame: each playing voice read, resampled, filtered and added into the
// mix buffers of its mix or splitter destinations.
#include <cmath>
#include <cstring>

#include "audio/audio_mixer.h"
#include "audio/audio_mixer_int.h"
#include "core/base/bytes.h"
#include "core/base/host.h"

int audio_mixer_walk_only;

AUDIO_FMA_CLONES u64 audio_voice_render_lane(AudioRenderer *r, ServerVoice *v, int lane) {
  Mixer *m = r->mixer;
  const int nch = (int)v->in.channel_count;
  // The walk at the frame's start, unless the batch's look ahead already found it.
  Walk w = m->voice_walk_set[lane] ? m->voice_walk[lane] : audio_walk_start(v);
  u64 consumed = 0;
  int k = 0;
  while (k < m->frame) {
    // The stretches inside one buffer are read straight from it; what is left (a buffer's end,
    // a loop point, silence) goes through the walk one output sample at a time.
    if (!audio_mixer_walk_only) {
      k = audio_voice_run(m, &w, lane, &consumed, k);
      if (k >= m->frame) break;
    }
    const double fraction = m->step_frac[k][lane];
    const u64 whole = m->step_whole[k][lane];
    Walk next = w;
    audio_walk_advance(&next, 1);
    for (int c = 0; c < nch; c++) {
      float s0 = audio_walk_sample(&w, c), s1 = audio_walk_sample(&next, c);
      m->voice_scratch[c][k] = (float)std::fma(fraction, (double)(s1 - s0), (double)s0);
    }
    // The decoder's state is carried by whichever copy read further.
    if (next.aat > w.aat && next.abuf == w.abuf) {
      w.h1 = next.h1;
      w.h2 = next.h2;
      w.aat = next.aat;
    }
    if (whole != 0) {
      audio_walk_advance(&w, whole);
      consumed += whole;
    }
    k++;
  }
  v->mixed = 1;
  v->mixed_samples = consumed;
  v->mixed_fraction = m->step_end[lane];
  v->adpcm.history[0] = w.h1;
  v->adpcm.history[1] = w.h2;
  v->adpcm.buffer = w.abuf;
  v->adpcm.at = w.aat;
  return consumed;
}

u64 audio_voice_render(AudioRenderer *r, ServerVoice *v) {
  const double step = audren_voice_step(r, v), fraction = v->fraction;
  audio_voice_steps(r->mixer, &step, &fraction, 1);
  return audio_voice_render_lane(r, v, 0);
}

// y = b0·x + z1; z1 = b1·x + d0·y + z2; z2 = b2·x + d1·y, with the state kept as (z1, z2).
// Written out, y[n] = b0·x[n] + b1·x[n-1] + b2·x[n-2] + d0·y[n-1] + d1·y[n-2]: past the first two
// samples the loop runs in that form, whose chain from one output to the next is one fused
// multiply-add instead of three (a splitter destination's filter runs every voice through it, one
// after the other), and the state is formed again from the last two samples at the end.
AUDIO_FMA_CLONES static void biquad(const AudrenBiquadFloat &f, float *x, float *state, int frames) {
  const float b0 = f.numerator[0], b1 = f.numerator[1], b2 = f.numerator[2];
  const float d0 = f.denominator[0], d1 = f.denominator[1];
  float z1 = state[0], z2 = state[1];
  float x1 = 0, x2 = 0, y1 = 0, y2 = 0;  // x[n-1], x[n-2], y[n-1], y[n-2]
  int i = 0;
  for (; i < frames && i < 2; i++) {
    const float in = x[i];
    const float y = std::fmaf(b0, in, z1);
    z1 = std::fmaf(b1, in, std::fmaf(d0, y, z2));
    z2 = std::fmaf(b2, in, d1 * y);
    x[i] = y;
    x2 = x1;
    x1 = in;
    y2 = y1;
    y1 = y;
  }
  if (i == frames) {
    state[0] = z1;
    state[1] = z2;
    return;
  }
  for (; i < frames; i++) {
    const float in = x[i];
    const float v = std::fmaf(b2, x2, std::fmaf(b1, x1, b0 * in));
    const float y = std::fmaf(d0, y1, std::fmaf(d1, y2, v));
    x[i] = y;
    x2 = x1;
    x1 = in;
    y2 = y1;
    y1 = y;
  }
  const float z2_before = std::fmaf(b2, x2, d1 * y2);
  state[0] = std::fmaf(b1, x1, std::fmaf(d0, y1, z2_before));
  state[1] = std::fmaf(b2, x1, d1 * y1);
}

void audio_voice_filters(ServerVoice *v, float (*ch)[1024], int nch, int frame) {
  for (int k = 0; k < 2; k++) {
    if (!v->in.biquads[k].enable) continue;
    AudrenBiquadFloat f = {};
    if (v->use_float_biquads) {
      f = v->float_biquads[k];
    } else {
      for (int i = 0; i < 3; i++) f.numerator[i] = (float)v->in.biquads[k].numerator[i] / 16384.0f;
      for (int i = 0; i < 2; i++) f.denominator[i] = (float)v->in.biquads[k].denominator[i] / 16384.0f;
    }
    for (int c = 0; c < nch; c++) biquad(f, ch[c], v->biquad_state[k][c], frame);
  }
}

const float *splitter_filter(SplitDest *d, const float *input, float *output, int frames) {
  if (!d->biquads[0].enable && !d->biquads[1].enable) return input;
  memcpy(output, input, sizeof(float) * (size_t)frames);
  for (int k = 0; k < 2; k++)
    if (d->biquads[k].enable) biquad(d->biquads[k], output, d->state[k], frames);
  return output;
}

// Adds volume × src into mix buffer `target` when that buffer exists.
AUDIO_WIDE_CLONES static void add_into(Mixer *m, int target, const float *src, float volume) {
  if (volume == 0 || target < 0 || target >= m->nbuf) return;
  // The count is read once: the stores into the buffer could otherwise be taken to change it,
  // which keeps the loop from being vectorised.
  const int frame = m->frame;
  float *dst = m->buf + (size_t)target * (size_t)frame;
  for (int i = 0; i < frame; i++) dst[i] = std::fmaf(volume, src[i], dst[i]);
}

static bool mix_usable(const AudioRenderer *r, i32 mix) REQUIRES(r->lock) {
  return mix >= 0 && mix <= r->param.submix_count && r->mixes[mix].in_use;
}

void audio_voice_route(AudioRenderer *r, ServerVoice *v) {
  Mixer *m = r->mixer;
  const int nch = (int)v->in.channel_count;
  const float vol = v->in.volume;
  if (v->in.splitter_id == 0xFFFFFFFFu || v->in.splitter_id >= (u32)m->nsplit) {
    const i32 mix = v->in.mix_id;
    if (!mix_usable(r, mix)) return;
    const int nb = r->mixes[mix].buffer_count < 24 ? r->mixes[mix].buffer_count : 24;
    for (int c = 0; c < nch; c++) {
      const i32 res = v->in.channel_ids[c];
      if (res < 0 || res >= 6 * r->param.voice_count) continue;
      for (int b = 0; b < nb; b++)
        add_into(m, m->offset[mix] + b, m->voice_scratch[c], r->channels[res].mix[b] * vol);
    }
    return;
  }
  const SplitInfo &s = m->split[v->in.splitter_id];
  for (int c = 0; c < nch; c++) {
    for (i32 e = c; e < s.ndest; e += nch) {
      const i32 id = s.ids[e];
      if (id < 0 || id >= m->ndest) continue;
      SplitDest *d = &m->dest[id];
      if (!d->used || !mix_usable(r, d->dest)) continue;
      const float *src = splitter_filter(d, m->voice_scratch[c], m->filter_scratch, m->frame);
      const int nb = r->mixes[d->dest].buffer_count < 24 ? r->mixes[d->dest].buffer_count : 24;
      for (int b = 0; b < nb; b++) add_into(m, m->offset[d->dest] + b, src, d->vol[b] * vol);
    }
  }
}

// Renders, filters and routes the voices of a batch, their fractions worked out together.
static void render_batch(AudioRenderer *r, const int *batch, int n) REQUIRES(r->lock) {
  Mixer *m = r->mixer;
  double step[AUDIO_STEP_LANES], fraction[AUDIO_STEP_LANES];
  for (int j = 0; j < n; j++) {
    step[j] = audren_voice_step(r, &r->voices[batch[j]]);
    fraction[j] = r->voices[batch[j]].fraction;
  }
  audio_voice_steps(m, step, fraction, n);
  ServerVoice *voices[AUDIO_STEP_LANES];
  for (int j = 0; j < n; j++) voices[j] = &r->voices[batch[j]];
  if (!audio_mixer_walk_only) audio_voice_ahead(m, voices, n);
  for (int j = 0; j < n; j++) {
    ServerVoice *v = voices[j];
    audio_voice_render_lane(r, v, j);
    audio_voice_filters(v, m->voice_scratch, (int)v->in.channel_count, m->frame);
    audio_voice_route(r, v);
  }
  audio_voice_ahead_drop(m);
}

void audio_mixer_voices(AudioRenderer *r) {
  Mixer *m = r->mixer;
  int batch[AUDIO_STEP_LANES];
  int n = 0;
  for (int i = 0; i < r->param.voice_count; i++) {
    ServerVoice *v = &r->voices[i];
    if (!v->in.in_use) continue;
    if (v->consumed > 3 && v->state != v->last_state) {
      if (v->last_state == SV_STARTED && v->state == SV_PAUSED) {
        m->pauses++;
        m->pause_voice = i;
      }
    }
    v->last_state = v->state;
    if (v->state != SV_STARTED || v->in.sample_rate == 0) continue;
    if (!v->valid[v->index & 3]) {
      if (v->consumed >= 4) {
        m->dry_blocks++;
        if (!v->dry) {
          m->dry_runs++;
          m->dry_count[i % 256]++;
        }
      }
      v->dry = 1;
    } else {
      v->dry = 0;
    }
    const int nch = (int)v->in.channel_count;
    if (nch < 1 || nch > 6) {
      if (!(m->reported & 4)) {
        m->reported |= 4;
        rt_log("audio: %s (%d)", "voice channel count unsupported", nch);
      }
      continue;
    }
    batch[n++] = i;
    if (n == AUDIO_STEP_LANES) {
      render_batch(r, batch, n);
      n = 0;
    }
  }
  if (n) render_batch(r, batch, n);
}
