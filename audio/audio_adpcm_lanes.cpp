// The ADPCM decoder for several voices at once. Each sample waits on the one before it, so one
// voice alone leaves the processor idle most of the time; with the voices in the lanes of vector
// registers their chains run side by side.
//
// Per sample and lane: h = clamp((scaled × 2048 + c0 × h1 + c1 × h2 + 1024) >> 11). The scaled
// nibble is a whole multiple of 2048 there, so it is added after the shift; c0 × h1 + c1 × h2 is
// one multiply-add of 16-bit pairs into 32 bits (exact unless both coefficients and both
// histories are −32768, which audio_adpcm_lanes_fit keeps out), and the clamp is the saturating
// narrowing to 16 bits.
#include <algorithm>
#include <cstring>

#include "audio/audio_adpcm.h"
#include "core/base/bytes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

bool audio_adpcm_lanes_fit(const u8 *table) {
  for (int p = 0; p < 8; p++)
    if (rd16(table + 4 * p) == 0x8000 && rd16(table + 4 * p + 2) == 0x8000) return false;
  return true;
}

namespace {

// The lane's steps from its data: how many samples lie inside the data's frames (the rest of the
// stretch holds the history).
u64 fill_lane(const AdpcmLane &l, int lane, AdpcmLaneStep *steps) {
  const u64 data_end = l.size / 8 * 14;
  if (l.at > l.last || l.at >= data_end) return 0;
  const u64 end = std::min<u64>(l.last + 1, data_end);
  // Read once into locals: the stores into the steps could otherwise be taken to change them.
  i32 pairs[8];
  for (int p = 0; p < 8; p++) pairs[p] = (i32)rd32(l.table + 4 * p);
  u64 a = l.at;
  const u8 *fr = l.data + a / 14 * 8;
  AdpcmLaneStep *st = steps;
  // Samples from nibble `nib` of frame fr up to sample e.
  auto part = [&](unsigned nib, u64 e) {
    const int shift = fr[0] & 15;
    const i32 coef = pairs[(fr[0] >> 4) & 7];
    for (; a < e; a++, nib++, st++) {
      const u8 byte = fr[1 + nib / 2];
      const int v = ((nib % 2 == 0 ? byte >> 4 : byte & 15) ^ 8) - 8;
      st->coef[lane] = coef;
      st->scaled[lane] = v * (1 << shift);
    }
  };
  const unsigned first = (unsigned)(a % 14);
  if (first != 0) {
    part(first, std::min<u64>(end, a - first + 14));
    fr += 8;
  }
  // Whole frames: each byte's two nibbles, high first, sign-extended by the shifts.
  for (; end - a >= 14; a += 14, fr += 8) {
    const int shift = fr[0] & 15;
    const i32 coef = pairs[(fr[0] >> 4) & 7];
    for (int j = 0; j < 7; j++, st += 2) {
      const int byte = (int8_t)fr[1 + j];
      st[0].coef[lane] = st[1].coef[lane] = coef;
      st[0].scaled[lane] = (byte >> 4) * (1 << shift);
      st[1].scaled[lane] = ((int)(int8_t)(byte << 4) >> 4) * (1 << shift);
    }
  }
  if (a < end) part(0, end);
  return end - l.at;
}

}  // namespace

void audio_adpcm_decode_lanes(AdpcmLane *lanes, int n, AdpcmLaneStep *steps,
                              int16_t (*decoded)[AUDIO_ADPCM_LANES]) {
  constexpr int L = AUDIO_ADPCM_LANES;
  u64 count[L] = {};
  u64 most = 0;
  // Each lane's bytes are asked for at once, so that the lanes wait for memory together rather
  // than one after another.
  for (int l = 0; l < n; l++) {
    const AdpcmLane &x = lanes[l];
    if (x.at > x.last) continue;
    const u64 first = x.at / 14 * 8, end = std::min<u64>(x.size, x.last / 14 * 8 + 8);
    for (u64 b = first; b < end; b += 64) __builtin_prefetch(x.data + b);
    if (end > first) __builtin_prefetch(x.data + end - 1);
  }
  for (int l = 0; l < n; l++) {
    count[l] = fill_lane(lanes[l], l, steps);
    most = std::max(most, count[l]);
  }
  // Lanes that end early (or are empty) decode zeros to the end: their values are not read.
  for (int l = 0; l < L; l++)
    for (u64 i = count[l]; i < most; i++) steps[i].coef[l] = steps[i].scaled[l] = 0;
  int16_t h1[L] = {}, h2[L] = {};
  for (int l = 0; l < n; l++) {
    h1[l] = lanes[l].h1;
    h2[l] = lanes[l].h2;
  }
#if defined(__SSE2__)
  // Four lanes to a register, each register's chain independent of the others'.
  static_assert(L % 8 == 0, "whole registers of four lanes, stored two by two");
  constexpr int R = L / 4;
  __m128i cur[R], prev[R];
  for (int q = 0; q < R; q++) {
    cur[q] = _mm_setr_epi16(h1[4 * q], h1[4 * q + 1], h1[4 * q + 2], h1[4 * q + 3], 0, 0, 0, 0);
    prev[q] = _mm_setr_epi16(h2[4 * q], h2[4 * q + 1], h2[4 * q + 2], h2[4 * q + 3], 0, 0, 0, 0);
  }
  const __m128i round = _mm_set1_epi32(1024);
  for (u64 i = 0; i < most; i++) {
    // The step's coefficient pairs (R registers), then its scaled nibbles (R registers).
    const __m128i *st = reinterpret_cast<const __m128i *>(&steps[i]);
    for (int q = 0; q < R; q++) {
      const __m128i pair = _mm_unpacklo_epi16(cur[q], prev[q]);
      const __m128i sum = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(pair, _mm_loadu_si128(st + q)), round), 11);
      const __m128i x = _mm_add_epi32(sum, _mm_loadu_si128(st + R + q));
      prev[q] = cur[q];
      cur[q] = _mm_packs_epi32(x, x);
    }
    for (int q = 0; q < R; q += 2)
      _mm_storeu_si128(reinterpret_cast<__m128i *>(&decoded[i][4 * q]), _mm_unpacklo_epi64(cur[q], cur[q + 1]));
  }
#else
  for (u64 i = 0; i < most; i++) {
    for (int l = 0; l < L; l++) {
      const i32 c = steps[i].coef[l];
      const i32 c0 = (int16_t)(c & 0xFFFF), c1 = (int16_t)((u32)c >> 16);
      const i64 h = (((i64)c0 * h1[l] + (i64)c1 * h2[l] + 1024) >> 11) + steps[i].scaled[l];
      h2[l] = h1[l];
      h1[l] = (int16_t)(h > 32767 ? 32767 : h < -32768 ? -32768 : h);
      decoded[i][l] = h1[l];
    }
  }
#endif
#if defined(__SSE2__)
  // The samples as floats, four steps of four lanes at a time turned into four samples of each
  // lane (the rows past `most` are written too, and left unread).
  const __m128 unit = _mm_set1_ps(1.0f / 32768.0f);
  for (u64 i = 0; i < most; i += 4) {
    for (int half = 0; half * 4 < n; half++) {
      __m128 r[4];
      for (int k = 0; k < 4; k++) {
        const __m128i w = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(&decoded[i + k][half * 4]));
        r[k] = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(w, w), 16)), unit);
      }
      _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
      for (int k = 0; k < 4 && half * 4 + k < n; k++) _mm_storeu_ps(lanes[half * 4 + k].out + i, r[k]);
    }
  }
#else
  for (int l = 0; l < n; l++)
    for (u64 i = 0; i < count[l]; i++) lanes[l].out[i] = (float)decoded[i][l] / 32768.0f;
#endif
  for (int l = 0; l < n; l++) {
    AdpcmLane &x = lanes[l];
    const u64 c = count[l];
    if (c >= 2) {
      x.h1 = decoded[c - 1][l];
      x.h2 = decoded[c - 2][l];
    } else if (c == 1) {
      x.h2 = x.h1;
      x.h1 = decoded[0][l];
    }
    // Past the data's end the history is held.
    if (x.at > x.last) continue;
    const float held = (float)x.h1 / 32768.0f;
    for (u64 i = c; i <= x.last - x.at; i++) x.out[i] = held;
  }
}
