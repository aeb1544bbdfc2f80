// Runs of a voice's frame inside one buffer: while both samples that an output sample reads lie
// in the walk's current buffer, they are read straight from the buffer's bytes, with the values
// and the arithmetic of the walk; only the output samples at a buffer's end are left to it.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/audio_adpcm.h"
#include "audio/audio_mixer.h"
#include "core/base/bytes.h"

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

// Where a run stands: the walk's offset, the samples consumed and the output sample; `left` is
// set when the walk has been moved past the buffer (the run is over).
struct Run {
  u64 off;
  u64 used;
  int k;
  bool left;
};

// The step after output sample k (the lane's whole samples): inside the buffer it moves the
// offset, at its end it moves the walk itself on.
__attribute__((always_inline)) inline void run_step(Run &s, Walk *w, u64 n, u64 length) {
  s.k++;
  if (n == 0) return;
  s.used += n;
  if (n < length - s.off) {
    s.off += n;
  } else {
    w->offset = s.off;
    audio_walk_advance(w, n);
    s.left = true;
  }
}

// When the lane's whole frame, from offset off0 at output sample 0, reads inside the buffer's
// first `stop` offsets and the walk stays inside it (below `length`): how many source samples
// it reads from off0 on, else 0.
__attribute__((always_inline)) inline u64 frame_span(const Mixer *m, int lane, u64 off0, u64 length, u64 stop) {
  const u64 total = m->step_total[lane], last_whole = m->step_whole[m->frame - 1][lane];
  const u64 end = off0 + total;        // where the walk stands after the frame
  const u64 last = end - last_whole;   // the last output sample's offset
  if (end >= length || last + 1 >= stop || total - last_whole + 2 > (u64)AUDIO_RUN_SPAN) return 0;
  return total - last_whole + 2;
}

// The frame's output samples from `vals` (the source samples from the frame's first offset
// on): each interpolates between the sample at its offset and the next, and the offset moves
// on by the lane's whole samples.
__attribute__((always_inline)) inline void interp_frame(const Mixer *m, int lane, const float *vals, float *out) {
  u64 off = 0;
  // The count is read once: the stores could otherwise be taken to change it.
  const int frame = m->frame;
  for (int k = 0; k < frame; k++) {
    const float s0 = vals[off], s1 = vals[off + 1];
    out[k] = (float)std::fma(m->step_frac[k][lane], (double)(s1 - s0), (double)s0);
    off += m->step_whole[k][lane];
  }
}

// A PCM run: `data` is the buffer's first sample, `stop` the first offset whose sample is not
// readable in every channel (the buffer's end or its size).
template <int F, int N, int C>
__attribute__((always_inline)) inline void pcm_run(Mixer *m, Walk *w, const u8 *data, int channels, u64 length,
                                                   u64 stop, int lane, Run &run) {
  const int nch = C ? C : channels;  // mono and stereo are built with their counts
  Run s = run;
  const int frame = m->frame;
  if (F != FMT_PCMF32 && m->step_unit[lane]) {
    // With the fraction 0 and a step of one sample all through, each output sample is its
    // source sample (0 × a finite difference added to it; only stored floats can make that NaN).
    const u64 n = std::min<u64>((u64)(frame - s.k), stop - 1 - s.off);
    if constexpr (C == 2) {
      // Both channels in one pass over the interleaved samples.
      float *out0 = m->voice_scratch[0] + s.k, *out1 = m->voice_scratch[1] + s.k;
      const u8 *p = data + (size_t)N * s.off * 2;
      for (u64 j = 0; j < n; j++) {
        out0[j] = pcm_at<F>(p + (size_t)N * 2 * j);
        out1[j] = pcm_at<F>(p + (size_t)N * (2 * j + 1));
      }
    } else {
      for (int c = 0; c < nch; c++) {
        float *out = m->voice_scratch[c] + s.k;
        const u8 *p = data + (size_t)N * (s.off * (u64)nch + (u64)c);
        for (u64 j = 0; j < n; j++) out[j] = pcm_at<F>(p + (size_t)N * (size_t)nch * j);
      }
    }
    s.off += n;
    s.used += n;
    s.k += (int)n;
  }
  if (s.k == 0) {
    if (const u64 span = frame_span(m, lane, s.off, length, stop)) {
      // The whole frame at once: its source samples converted, then interpolated.
      for (int c = 0; c < nch; c++) {
        float *vals = m->run_vals[c];
        const u8 *p = data + (size_t)N * (s.off * (u64)nch + (u64)c);
        for (u64 j = 0; j < span; j++) vals[j] = pcm_at<F>(p + (size_t)N * (size_t)nch * j);
        interp_frame(m, lane, vals, m->voice_scratch[c]);
      }
      s.k = frame;
      s.off += m->step_total[lane];
      s.used += m->step_total[lane];
      run = s;
      return;
    }
  }
  while (s.k < frame && s.off + 1 < stop && !s.left) {
    const u8 *a = data + (size_t)N * s.off * (size_t)nch;
    const u8 *b = a + (size_t)N * (size_t)nch;
    const double f = m->step_frac[s.k][lane];
    for (int c = 0; c < nch; c++) {
      const float s0 = pcm_at<F>(a + N * c), s1 = pcm_at<F>(b + N * c);
      m->voice_scratch[c][s.k] = (float)std::fma(f, (double)(s1 - s0), (double)s0);
    }
    run_step(s, w, m->step_whole[s.k][lane], length);
  }
  run = s;
}

// Each format's run is built twice: with the processor's fused multiply-add where it has one,
// and without (the same results, from the library's exact routine).
#define AUDIO_PCM_RUN(F, N)                                                                             \
  AUDIO_FMA_CLONES void pcm_run_##F(Mixer *m, Walk *w, const u8 *data, int nch, u64 length, u64 stop, \
                                    int lane, Run &s) {                                                 \
    if (nch == 1)                                                                                       \
      pcm_run<F, N, 1>(m, w, data, 1, length, stop, lane, s);                                           \
    else if (nch == 2)                                                                                  \
      pcm_run<F, N, 2>(m, w, data, 2, length, stop, lane, s);                                           \
    else                                                                                                \
      pcm_run<F, N, 0>(m, w, data, nch, length, stop, lane, s);                                         \
  }
AUDIO_PCM_RUN(FMT_PCM8, 1)
AUDIO_PCM_RUN(FMT_PCM16, 2)
AUDIO_PCM_RUN(FMT_PCM24, 3)
AUDIO_PCM_RUN(FMT_PCM32, 4)
AUDIO_PCM_RUN(FMT_PCMF32, 4)

// Decodes the walk's buffer from d->aat through sample `last`, storing each sample's value at
// out[a - base] for a ≥ base: one coefficient pair and scale per frame of 14, and past the
// buffer's data the history held (as audio_adpcm_decode_one does sample by sample).
__attribute__((always_inline)) inline void adpcm_decode_to(Walk *d, const u8 *data, u64 size, const u8 *table,
                                                           u64 last, float *out, u64 base) {
  const u64 data_end = size / 8 * 14;
  i64 h1 = d->h1, h2 = d->h2;
  u64 a = d->aat;
  while (a <= last) {
    if (a >= data_end) {
      for (; a <= last; a++)
        if (a >= base) out[a - base] = (float)h1 / 32768.0f;
      break;
    }
    const u64 f = a / 14;
    const u8 *fr = data + f * 8;
    const int shift = fr[0] & 15, pair = (fr[0] >> 4) & 7;
    const i64 c0 = (int16_t)rd16(table + 4 * pair), c1 = (int16_t)rd16(table + 4 * pair + 2);
    const u64 e = std::min<u64>(last + 1, (f + 1) * 14);
    for (; a < e; a++) {
      const unsigned nib = (unsigned)(a - f * 14);
      const u8 byte = fr[1 + nib / 2];
      int v = nib % 2 == 0 ? byte >> 4 : byte & 15;
      if (v >= 8) v -= 16;
      // The terms that do not need the last sample first: only c0 × h1 waits on it. (The empty
      // asm keeps the compiler from folding the sum back into one chain behind both products.)
      i64 t = (i64)(v * (1 << shift)) * 2048 + c1 * h2 + 1024;
      asm("" : "+r"(t));
      i64 h = (t + c0 * h1) >> 11;
      h = h > 32767 ? 32767 : h < -32768 ? -32768 : h;
      h2 = h1;
      h1 = h;
      if (a >= base) out[a - base] = (float)h1 / 32768.0f;
    }
  }
  d->h1 = (int16_t)h1;
  d->h2 = (int16_t)h2;
  d->aat = a;
}

// The output samples an ADPCM run (mono) covers and the offsets they read from (rel, from the
// run's first offset); moves `s` past them. `pending` is the step that leaves the buffer, if one
// does.
struct AdpcmPlan {
  int n;
  u64 pending;
  bool span, unit;
};

__attribute__((always_inline)) inline AdpcmPlan adpcm_plan(Mixer *m, u64 length, int lane, Run &s) {
  u32 *rel = m->run_rel;
  const u64 off0 = s.off;
  AdpcmPlan p = {0, 0, false, m->step_unit[lane] != 0};
  const u64 span = s.k == 0 && !p.unit ? frame_span(m, lane, off0, length, length) : 0;
  p.span = span != 0;
  if (span) {
    // The whole frame: the decoder's last sample is the one after the last output sample's.
    p.n = m->frame;
    rel[p.n - 1] = (u32)(span - 2);
    s.k = p.n;
    s.off += m->step_total[lane];
    s.used += m->step_total[lane];
  } else if (p.unit) {
    // One sample per output sample with the fraction 0: offsets in a row, never at the end.
    p.n = (int)std::min<u64>({(u64)(m->frame - s.k), length - 1 - s.off, AUDIO_RUN_SPAN - 1});
    for (int j = 0; j < p.n; j++) rel[j] = (u32)j;
    s.k += p.n;
    s.off += (u64)p.n;
    s.used += (u64)p.n;
  }
  while (!p.unit && !p.span && s.k < m->frame && s.off + 1 < length && s.off - off0 + 2 <= AUDIO_RUN_SPAN) {
    rel[p.n++] = (u32)(s.off - off0);
    const u64 whole = m->step_whole[s.k][lane];
    s.k++;
    if (whole == 0) continue;
    s.used += whole;
    if (whole < length - s.off) {
      s.off += whole;
    } else {
      p.pending = whole;
      s.left = true;
      break;
    }
  }
  return p;
}

// Whether the walk's buffer can be read as an ADPCM run at all, with the decoder put where the
// run starts (over from the buffer's start when it is behind).
__attribute__((always_inline)) inline bool adpcm_enter(Walk *w, const AudrenWaveBuffer &b) {
  const AudrenVoiceIn &in = w->v->in;
  if (in.channel_count != 1 || in.extra_address == 0 || in.extra_size < 32) return false;
  const u64 p = (u64)b.start + w->offset;
  // The walk reads p from its state and its copy reads p + 1 from the same state: both start
  // the decoder over, or neither, except when it stands exactly three samples on (only the
  // walk would), which is left to the walk.
  if (w->abuf == (i32)w->index && w->aat == p + 3) return false;
  if (audio_adpcm_behind(w, p)) audio_adpcm_restart(w, b);
  return true;
}

// An ADPCM run (mono). The output samples it covers and their offsets are laid out first, then
// the samples they read are decoded in one stretch (the walk and its one-step copy read the
// sample at the walk and the one after it, so the decoder ends one past the last offset), then
// they are interpolated. A stretch decoded ahead with the batch's other voices from the very
// same decoder state is taken as it is.
AUDIO_FMA_CLONES void adpcm_run(Mixer *m, Walk *w, const AudrenWaveBuffer &b, const u8 *table, u64 length, int lane,
                                Run &run) {
  Run s = run;
  const int k0 = s.k;
  const u64 off0 = s.off;
  const AdpcmPlan p = adpcm_plan(m, length, lane, s);
  const u32 *rel = m->run_rel;
  const int n = p.n;
  const u64 base = (u64)b.start + off0, last = base + rel[n - 1] + 1;
  const u8 *data = reinterpret_cast<const u8 *>(b.address);
  Walk d = *w;
  AdpcmAhead &ahead = m->adpcm_ahead[lane];
  const bool taken = ahead.valid && ahead.data == data && ahead.size == b.size && ahead.table == table &&
                     ahead.at == d.aat && ahead.h1 == d.h1 && ahead.h2 == d.h2 && ahead.last == last &&
                     ahead.base == base;
  ahead.valid = 0;
  // The stretch decoded ahead starts at the decoder's sample, which is up to two after base.
  float *vals = taken ? m->adpcm_ahead_vals[lane] + 2 + ((i64)base - (i64)ahead.at) : m->run_vals[0];
  if (d.aat == base + 2) {
    vals[0] = (float)audio_adpcm_previous(&d, b.size) / 32768.0f;
    vals[1] = (float)d.h1 / 32768.0f;
  } else if (d.aat == base + 1) {
    vals[0] = (float)d.h1 / 32768.0f;
  }
  if (taken) {
    d.h1 = ahead.end_h1;
    d.h2 = ahead.end_h2;
    d.aat = ahead.end_at;
  } else {
    adpcm_decode_to(&d, data, b.size, table, last, vals, base);
  }
  float *out = m->voice_scratch[0] + k0;
  if (p.span) {
    interp_frame(m, lane, vals, out);
  } else if (p.unit) {
    // 0 × a finite difference added to each sample: the samples themselves.
    memcpy(out, vals, sizeof(float) * (size_t)n);
  } else {
    for (int j = 0; j < n; j++) {
      const float s0 = vals[rel[j]], s1 = vals[rel[j] + 1];
      out[j] = (float)std::fma(m->step_frac[k0 + j][lane], (double)(s1 - s0), (double)s0);
    }
  }
  w->h1 = d.h1;
  w->h2 = d.h2;
  w->abuf = d.abuf;
  w->aat = d.aat;
  if (s.left) {
    w->offset = s.off;
    audio_walk_advance(w, p.pending);
  }
  run = s;
}

// The walk's current buffer when a run can read from it, with its length (end − start).
__attribute__((always_inline)) inline const AudrenWaveBuffer *run_buffer(const Walk *w, u64 *length) {
  if (w->ended || !w->valid[w->index]) return nullptr;
  const AudrenWaveBuffer &b = w->v->buffers[w->index];
  // A negative start reads silence before its data; empty buffers (a forever loop stops at
  // one) are the walk's.
  if (b.start < 0 || b.end <= b.start || b.address == 0 || b.size == 0) return nullptr;
  *length = (u64)((i64)b.end - (i64)b.start);
  if (w->offset + 1 >= *length) return nullptr;
  return &b;
}

}  // namespace

int audio_voice_run(Mixer *m, Walk *w, int lane, u64 *consumed, int k) {
  u64 length;
  const AudrenWaveBuffer *bp = run_buffer(w, &length);
  if (!bp) return k;
  const AudrenWaveBuffer &b = *bp;
  const ServerVoice *v = w->v;
  const u8 fmt = v->in.sample_format;
  const u64 nch = v->in.channel_count;
  Run s = {w->offset, *consumed, k, false};
  if (fmt == FMT_ADPCM) {
    if (!adpcm_enter(w, b)) return k;
    adpcm_run(m, w, b, reinterpret_cast<const u8 *>(v->in.extra_address), length, lane, s);
  } else {
    if (fmt < FMT_PCM8 || fmt > FMT_PCMF32) return k;
    const u64 n = (u64)audio_fmt_bytes[fmt];
    // Offsets whose sample has all its channels inside the buffer's size.
    const u64 whole = b.size / (n * nch);
    if (whole <= (u64)b.start) return k;
    const u64 stop = std::min<u64>(length, whole - (u64)b.start);
    if (w->offset + 1 >= stop) return k;
    const u8 *data = reinterpret_cast<const u8 *>(b.address) + n * (u64)b.start * nch;
    switch (fmt) {
      case FMT_PCM8: pcm_run_FMT_PCM8(m, w, data, (int)nch, length, stop, lane, s); break;
      case FMT_PCM16: pcm_run_FMT_PCM16(m, w, data, (int)nch, length, stop, lane, s); break;
      case FMT_PCM24: pcm_run_FMT_PCM24(m, w, data, (int)nch, length, stop, lane, s); break;
      case FMT_PCM32: pcm_run_FMT_PCM32(m, w, data, (int)nch, length, stop, lane, s); break;
      default: pcm_run_FMT_PCMF32(m, w, data, (int)nch, length, stop, lane, s); break;
    }
  }
  if (!s.left) w->offset = s.off;
  *consumed = s.used;
  return s.k;
}

void audio_voice_ahead(Mixer *m, ServerVoice *const *voices, int n) {
  AdpcmLane lanes[AUDIO_ADPCM_LANES];
  int owner[AUDIO_ADPCM_LANES];
  int count = 0;
  auto decode = [&] {
    // One voice alone decodes as fast by itself.
    if (count >= 2) {
      audio_adpcm_decode_lanes(lanes, count, &m->adpcm_scratch);
      for (int i = 0; i < count; i++) {
        AdpcmAhead &a = m->adpcm_ahead[owner[i]];
        a.valid = 1;
        a.end_h1 = lanes[i].h1;
        a.end_h2 = lanes[i].h2;
        a.end_at = lanes[i].at > lanes[i].last ? lanes[i].at : lanes[i].last + 1;
      }
    }
    count = 0;
  };
  for (int j = 0; j < n; j++) {
    ServerVoice *v = voices[j];
    // The frame's first run as audio_voice_run will find it.
    Walk w = audio_walk_start(v);
    m->voice_walk[j] = w;
    m->voice_walk_set[j] = 1;
    u64 length;
    const AudrenWaveBuffer *b = run_buffer(&w, &length);
    if (!b) continue;
    if (v->in.sample_format != FMT_ADPCM) {
      // The PCM bytes the frame reads (when they lie in this buffer) are asked for from memory
      // now, so that the voices of the batch wait for them together.
        if (v->in.sample_format > FMT_PCMF32 || v->in.channel_count > 6) continue;
      const u64 frame = (u64)audio_fmt_bytes[v->in.sample_format] * v->in.channel_count;
      const u64 first = ((u64)b->start + w.offset) * frame, bytes = (m->step_total[j] + 2) * frame;
      if (first >= b->size) continue;
      const u64 end = std::min<u64>(b->size, first + std::min<u64>(bytes, 4096));
      const u8 *data = reinterpret_cast<const u8 *>(b->address);
      for (u64 p = first; p < end; p += 64) __builtin_prefetch(data + p);
      continue;
    }
    if (!adpcm_enter(&w, *b)) continue;
    const u8 *table = reinterpret_cast<const u8 *>(v->in.extra_address);
    if (!audio_adpcm_lanes_fit(table)) continue;
    Run s = {w.offset, 0, 0, false};
    const AdpcmPlan p = adpcm_plan(m, length, j, s);
    const u64 base = (u64)b->start + w.offset, last = base + m->run_rel[p.n - 1] + 1;
    if (w.aat > last || last - w.aat + 1 > (u64)AUDIO_ADPCM_LANE_SPAN) continue;
    AdpcmAhead &a = m->adpcm_ahead[j];
    a = {0, reinterpret_cast<const u8 *>(b->address), b->size, table, w.aat, last, base, w.h1, w.h2, 0, 0, 0};
    lanes[count] = {a.data, a.size, table, w.aat, last, w.h1, w.h2, m->adpcm_ahead_vals[j] + 2};
    owner[count++] = j;
    if (count == AUDIO_ADPCM_LANES) decode();
  }
  decode();
}

void audio_voice_ahead_drop(Mixer *m) {
  for (AdpcmAhead &a : m->adpcm_ahead) a.valid = 0;
  memset(m->voice_walk_set, 0, sizeof m->voice_walk_set);
}
