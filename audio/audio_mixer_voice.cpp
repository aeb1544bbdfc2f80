// The voice path of a frame: each playing voice read, resampled, filtered and added into the
// mix buffers of its mix or splitter destinations.
#include <cmath>
#include <cstring>

#include "audio/audio_mixer.h"
#include "core/base/bytes.h"
#include "core/base/host.h"

namespace {

template <int F>
inline float pcm_at(const u8 *p) {
  if constexpr (F == FMT_PCM8) return (float)(int8_t)p[0] / 128.0f;
  if constexpr (F == FMT_PCM16) return (float)(int16_t)rd16(p) / 32768.0f;
  if constexpr (F == FMT_PCM24) return (float)((i32)((u32)p[0] << 8 | (u32)p[1] << 16 | (u32)p[2] << 24) >> 8) / 8388608.0f;
  if constexpr (F == FMT_PCM32) return (float)((double)(i32)rd32(p) * (1.0 / 2147483648.0));
  if constexpr (F == FMT_PCMF32) {
    float f;
    memcpy(&f, p, 4);
    return f;
  }
  return 0;
}

// The frame of a voice whose every read lies inside the current buffer: the same samples and
// the same arithmetic as the walk, without its per-sample bookkeeping.
template <int F, int N>
__attribute__((always_inline)) inline void render_direct(Mixer *m, const u8 *data, u64 pos, int nch, double step, double fraction) {
  for (int k = 0; k < m->frame; k++) {
    const u8 *a = data + (size_t)N * pos * (size_t)nch;
    const u8 *b = a + (size_t)N * (size_t)nch;
    for (int c = 0; c < nch; c++) {
      const float s0 = pcm_at<F>(a + N * c), s1 = pcm_at<F>(b + N * c);
      m->voice_scratch[c][k] = (float)std::fma(fraction, (double)(s1 - s0), (double)s0);
    }
    fraction += step;
    if (fraction >= 1) {
      const double whole = fraction < 2 ? 1.0 : std::floor(fraction);
      fraction -= whole;
      pos += (u64)whole;
    }
  }
}

// Each format's loop is built twice: with the processor's fused multiply-add where it has one,
// and without (the same results, from the library's exact routine).
#define AUDIO_FAST_FORMAT(F, N)                                                                \
  AUDIO_FMA_CLONES void render_direct_##F(                   \
      Mixer *m, const u8 *data, u64 pos, int nch, double step, double fraction) {              \
    render_direct<F, N>(m, data, pos, nch, step, fraction);                                    \
  }
AUDIO_FAST_FORMAT(FMT_PCM8, 1)
AUDIO_FAST_FORMAT(FMT_PCM16, 2)
AUDIO_FAST_FORMAT(FMT_PCM24, 3)
AUDIO_FAST_FORMAT(FMT_PCM32, 4)
AUDIO_FAST_FORMAT(FMT_PCMF32, 4)

// Renders the frame directly when the walk would stay inside its current PCM buffer (no end, no
// loop point, no read past the buffer's size); returns false to leave the frame to the walk.
bool render_fast(Mixer *m, const Walk &w, ServerVoice *v, double step, double fraction, u64 *consumed) {
  if (w.ended || !w.valid[w.index]) return false;
  const u8 fmt = v->in.sample_format;
  if (fmt < FMT_PCM8 || fmt > FMT_PCMF32) return false;
  const AudrenWaveBuffer &b = v->buffers[w.index];
  const i64 length = (i64)b.end - (i64)b.start;
  if (b.start < 0 || length <= 0 || b.address == 0) return false;
  double f = fraction;
  const u64 total = audren_frame_samples(step, m->frame, &f);
  if (w.offset + total + 1 >= (u64)length || total >= (1ull << 40)) return false;
  static const u64 kBytes[] = {0, 1, 2, 3, 4, 4};
  const u64 n = kBytes[fmt];
  const u64 nch = v->in.channel_count;
  const u64 last = (u64)b.start + w.offset + total + 1;  // the furthest sample position read
  if (n * (last * nch + nch) > b.size) return false;
  const u8 *data = reinterpret_cast<const u8 *>(b.address);
  const u64 pos = (u64)b.start + w.offset;
  switch (fmt) {
    case FMT_PCM8: render_direct_FMT_PCM8(m, data, pos, (int)nch, step, fraction); break;
    case FMT_PCM16: render_direct_FMT_PCM16(m, data, pos, (int)nch, step, fraction); break;
    case FMT_PCM24: render_direct_FMT_PCM24(m, data, pos, (int)nch, step, fraction); break;
    case FMT_PCM32: render_direct_FMT_PCM32(m, data, pos, (int)nch, step, fraction); break;
    default: render_direct_FMT_PCMF32(m, data, pos, (int)nch, step, fraction); break;
  }
  *consumed = total;
  v->mixed = 1;
  v->mixed_samples = total;
  v->mixed_fraction = f;
  return true;
}

}  // namespace

u64 audio_voice_render(AudioRenderer *r, ServerVoice *v) {
  Mixer *m = r->mixer;
  const int nch = (int)v->in.channel_count;
  Walk w = audio_walk_start(v);
  const double step = audren_voice_step(r, v);
  double fraction = v->fraction;
  u64 consumed = 0;
  if (render_fast(m, w, v, step, fraction, &consumed)) return consumed;
  for (int k = 0; k < m->frame; k++) {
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
    fraction += step;
    if (fraction >= 1) {
      double whole = fraction < 2 ? 1.0 : std::floor(fraction);
      fraction -= whole;
      audio_walk_advance(&w, (u64)whole);
      consumed += (u64)whole;
    }
  }
  v->mixed = 1;
  v->mixed_samples = consumed;
  v->mixed_fraction = fraction;
  v->adpcm.history[0] = w.h1;
  v->adpcm.history[1] = w.h2;
  v->adpcm.buffer = w.abuf;
  v->adpcm.at = w.aat;
  return consumed;
}

static void biquad(const AudrenBiquadFloat &f, float *x, float *state, int frames) {
  const float b0 = f.numerator[0], b1 = f.numerator[1], b2 = f.numerator[2];
  const float d0 = f.denominator[0], d1 = f.denominator[1];
  float z1 = state[0], z2 = state[1];
  for (int i = 0; i < frames; i++) {
    const float in = x[i];
    const float y = std::fmaf(b0, in, z1);
    z1 = std::fmaf(b1, in, std::fmaf(d0, y, z2));
    z2 = std::fmaf(b2, in, d1 * y);
    x[i] = y;
  }
  state[0] = z1;
  state[1] = z2;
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
AUDIO_FMA_CLONES static void add_into(Mixer *m, int target, const float *src, float volume) {
  if (volume == 0 || target < 0 || target >= m->nbuf) return;
  float *dst = m->buf + (size_t)target * (size_t)m->frame;
  for (int i = 0; i < m->frame; i++) dst[i] = std::fmaf(volume, src[i], dst[i]);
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

void audio_mixer_voices(AudioRenderer *r) {
  Mixer *m = r->mixer;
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
    audio_voice_render(r, v);
    audio_voice_filters(v, m->voice_scratch, nch, m->frame);
    audio_voice_route(r, v);
  }
}
