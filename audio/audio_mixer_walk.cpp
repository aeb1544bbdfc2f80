// Reading a voice's samples: the walk over its wave-buffer ring and the sample formats.
#include <cmath>
#include <cstring>

#include "audio/audio_adpcm.h"
#include "audio/audio_mixer.h"
#include "core/base/bytes.h"

namespace {

const AudrenWaveBuffer *cur(const Walk *w) { return &w->v->buffers[w->index]; }

// Releases the buffer at the walk's index; ends the walk at end_of_stream, else passes over the
// valid empty buffers that follow (ending at one with end_of_stream, stopping at a forever loop).
void release(Walk *w) {
  int eos = cur(w)->end_of_stream;
  w->valid[w->index] = 0;
  w->offset = 0;
  w->loops = 0;
  w->index = (w->index + 1) & 3;
  if (eos) {
    w->ended = 1;
    return;
  }
  while (!w->ended && w->valid[w->index] && audio_buffer_empty(*cur(w))) {
    if (audio_buffer_loops_forever(*cur(w))) break;
    int e = cur(w)->end_of_stream;
    w->valid[w->index] = 0;
    w->offset = 0;
    w->loops = 0;
    w->index = (w->index + 1) & 3;
    if (e) w->ended = 1;
  }
}

}  // namespace

Walk audio_walk_start(ServerVoice *v) {
  Walk w = {};
  w.v = v;
  w.index = v->index & 3;
  w.offset = v->offset;
  w.loops = v->loops_done;
  memcpy(w.valid, v->valid, 4);
  w.h1 = v->adpcm.history[0];
  w.h2 = v->adpcm.history[1];
  w.abuf = v->adpcm.buffer;
  w.aat = v->adpcm.at;
  while (!w.ended && w.valid[w.index] && audio_buffer_empty(*cur(&w)) && !audio_buffer_loops_forever(*cur(&w))) {
    int e = cur(&w)->end_of_stream;
    w.valid[w.index] = 0;
    w.offset = 0;
    w.loops = 0;
    w.index = (w.index + 1) & 3;
    if (e) w.ended = 1;
  }
  return w;
}

// The same movement as the render thread's advance of the voice (audren_voice_consume), so that
// the walk and the advance never disagree.
void audio_walk_advance(Walk *w, u64 n) {
  while (n > 0) {
    if (w->ended || !w->valid[w->index]) {
      w->ended = 1;
      return;
    }
    const AudrenWaveBuffer &b = *cur(w);
    i64 length = (i64)b.end - (i64)b.start;
    if (length <= 0) {
      if (audio_buffer_loops_forever(b)) return;
      release(w);
      continue;
    }
    u64 remain = w->offset < (u64)length ? (u64)length - w->offset : 0;
    u64 step = n < remain ? n : remain;
    w->offset += step;
    n -= step;
    if (w->offset < (u64)length) return;
    if (b.loop && (b.loop_count < 0 || w->loops < b.loop_count)) {
      audio_loop_again(b, length, &w->loops, &w->offset, &n);
      continue;
    }
    release(w);
  }
}

namespace {

float adpcm_sample(Walk *w, const AudrenWaveBuffer &b, i64 i) {
  const AudrenVoiceIn &in = w->v->in;
  if (in.channel_count != 1 || in.extra_address == 0 || in.extra_size < 32) return 0;
  const u8 *table = reinterpret_cast<const u8 *>(in.extra_address);
  if (audio_adpcm_behind(w, (u64)i)) audio_adpcm_restart(w, b);
  // The decoder holds the last two samples: a read of the one before the last (the walk stays
  // while the copy it carries the state from has read one further) needs no new start.
  if (w->aat == (u64)i + 2) return (float)audio_adpcm_previous(w, b.size) / 32768.0f;
  const u8 *data = reinterpret_cast<const u8 *>(b.address);
  for (u64 a = w->aat; a <= (u64)i; a++) audio_adpcm_decode_one(w, data, b.size, table, a);
  return (float)w->h1 / 32768.0f;
}

}  // namespace

float audio_walk_sample(Walk *w, int c) {
  if (w->ended || !w->valid[w->index]) return 0;
  const AudrenWaveBuffer &b = *cur(w);
  // A position before the buffer's data (a negative start) reads silence.
  i64 i = (i64)b.start + (i64)w->offset;
  if (i < 0) return 0;
  const AudrenVoiceIn &in = w->v->in;
  if (in.sample_format == FMT_ADPCM) return adpcm_sample(w, b, i);
  u64 n = in.sample_format < 6 ? audio_fmt_bytes[in.sample_format] : 0;
  if (n == 0 || (u32)c >= in.channel_count) return 0;
  unsigned __int128 pos = (unsigned __int128)n * ((unsigned __int128)i * in.channel_count + (u64)c);
  if (pos + n > b.size) return 0;
  const u8 *p = reinterpret_cast<const u8 *>(b.address) + (u64)pos;
  switch (in.sample_format) {
    case FMT_PCM8:
      return (float)(int8_t)p[0] / 128.0f;
    case FMT_PCM16:
      return (float)(int16_t)rd16(p) / 32768.0f;
    case FMT_PCM24: {
      i32 v = (i32)((u32)p[0] << 8 | (u32)p[1] << 16 | (u32)p[2] << 24) >> 8;
      return (float)v / 8388608.0f;
    }
    case FMT_PCM32:
      return (float)((double)(i32)rd32(p) * (1.0 / 2147483648.0));
    default: {
      float f;
      memcpy(&f, p, 4);
      return f;
    }
  }
}
