// The ADPCM decoder of a walk: 8-byte frames of 14 four-bit samples, each predicted from the
// two samples before it with one of 8 coefficient pairs.
#pragma once

#include "audio/audio_mixer.h"
#include "core/base/bytes.h"

// Decodes sample a (the walk's next one: w->aat == a) and moves the history on; a frame that
// lies outside the buffer's size leaves the history as it is.
inline void audio_adpcm_decode_one(Walk *w, const u8 *data, u64 size, const u8 *table, u64 a) {
  w->aat = a + 1;
  const u64 f = a / 14;
  if (f * 8 + 8 > size) return;
  const u8 *fr = data + f * 8;
  const int p = (fr[0] >> 4) & 7, s = fr[0] & 15;
  const unsigned nib = (unsigned)(a - f * 14);
  const u8 byte = fr[1 + nib / 2];
  int v = nib % 2 == 0 ? byte >> 4 : byte & 15;
  if (v >= 8) v -= 16;
  const int c0 = (int16_t)rd16(table + 4 * p), c1 = (int16_t)rd16(table + 4 * p + 2);
  i64 h = ((i64)(v * (1 << s)) * 2048 + (i64)c0 * w->h1 + (i64)c1 * w->h2 + 1024) >> 11;
  if (h > 32767) h = 32767;
  if (h < -32768) h = -32768;
  w->h2 = w->h1;
  w->h1 = (int16_t)h;
}

// Puts the decoder at the start of buffer b (the walk's slot): the context's history from the
// buffer's start when it has one, else the start of the start's frame with the history kept.
inline void audio_adpcm_restart(Walk *w, const AudrenWaveBuffer &b) {
  w->abuf = (i32)w->index;
  if (b.context_address && b.context_size >= 6) {
    const u8 *ctx = reinterpret_cast<const u8 *>(b.context_address);
    w->h1 = (int16_t)rd16(ctx + 2);
    w->h2 = (int16_t)rd16(ctx + 4);
    w->aat = (u64)b.start;
  } else {
    w->aat = (u64)(b.start / 14) * 14;
  }
}

// Whether reading sample i of the walk's buffer has to start the decoder over: another buffer's
// state, or a sample more than one behind the last decoded (the last two are still held).
inline bool audio_adpcm_behind(const Walk *w, u64 i) { return w->abuf != (i32)w->index || w->aat > i + 2; }

// The sample before the last decoded one (w->aat − 2): the older history, unless the last one
// lay past the buffer's data and so left the history as it was.
inline int16_t audio_adpcm_previous(const Walk *w, u64 size) {
  return w->aat - 1 < size / 8 * 14 ? w->h2 : w->h1;
}

// One voice's stretch for the side-by-side decoder: samples at..last of the buffer's data, the
// history (h1 the sample before `at`, h2 the one before it) moved on past them, sample at + i
// stored at out[i] (out holds AUDIO_ADPCM_LANE_SPAN floats, which may all be written); past the
// data's last frame the history is held.
struct AdpcmLane {
  const u8 *data;
  u64 size;
  const u8 *table;
  u64 at, last;
  int16_t h1, h2;
  float *out;
};

// Whether a coefficient table can go through the side-by-side decoder: no pair of two −32768
// (whose products alone would reach 2^31).
bool audio_adpcm_lanes_fit(const u8 *table);

// Decodes n ≤ AUDIO_ADPCM_LANES stretches side by side, each of at most AUDIO_ADPCM_LANE_SPAN
// samples (last + 1 − at) and with a table that fits, with the values and the history of
// audio_adpcm_decode_one sample by sample.
void audio_adpcm_decode_lanes(AdpcmLane *lanes, int n, AdpcmLaneScratch *scratch);
