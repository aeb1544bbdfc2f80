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

constexpr int kRow = AUDIO_ADPCM_ROW_PAD + AUDIO_ADPCM_LANE_SPAN + AUDIO_ADPCM_ROW_PAD;

// The 14 steps of frame fr into co[0..16) and sc[0..16) (the last two are left meaningless):
// the frame's coefficient pair, and each nibble (high first) sign-extended and scaled.
inline void frame_steps(const u8 *fr, const i32 *pairs, i32 *co, i32 *sc) {
  const int shift = fr[0] & 15;
  const i32 coef = pairs[(fr[0] >> 4) & 7];
#if defined(__SSE2__)
  u64 raw;
  memcpy(&raw, fr, 8);
  const __m128i bytes = _mm_cvtsi64_si128((long long)raw);
  const __m128i low4 = _mm_set1_epi8(15), eight = _mm_set1_epi8(8);
  const __m128i hi = _mm_and_si128(_mm_srli_epi16(bytes, 4), low4), lo = _mm_and_si128(bytes, low4);
  // Each byte's two nibbles in turn, from the header's on; the header's two are shifted out.
  __m128i nib = _mm_srli_si128(_mm_unpacklo_epi8(hi, lo), 2);
  nib = _mm_sub_epi8(_mm_xor_si128(nib, eight), eight);
  const __m128i w0 = _mm_srai_epi16(_mm_unpacklo_epi8(nib, nib), 8);
  const __m128i w1 = _mm_srai_epi16(_mm_unpackhi_epi8(nib, nib), 8);
  const __m128i count = _mm_cvtsi32_si128(shift);
  const __m128i c = _mm_set1_epi32(coef);
  __m128i *o = reinterpret_cast<__m128i *>(sc);
  __m128i *q = reinterpret_cast<__m128i *>(co);
  _mm_storeu_si128(o, _mm_sll_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(w0, w0), 16), count));
  _mm_storeu_si128(o + 1, _mm_sll_epi32(_mm_srai_epi32(_mm_unpackhi_epi16(w0, w0), 16), count));
  _mm_storeu_si128(o + 2, _mm_sll_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(w1, w1), 16), count));
  _mm_storeu_si128(o + 3, _mm_sll_epi32(_mm_srai_epi32(_mm_unpackhi_epi16(w1, w1), 16), count));
  for (int j = 0; j < 4; j++) _mm_storeu_si128(q + j, c);
#else
  for (int j = 0; j < 14; j++) {
    const u8 byte = fr[1 + j / 2];
    co[j] = coef;
    sc[j] = (((j % 2 == 0 ? byte >> 4 : byte & 15) ^ 8) - 8) * (1 << shift);
  }
#endif
}

// The lane's steps from its data into its rows (step i at index i), whole frames at a time:
// how many samples lie inside the data's frames (the rest of the stretch holds the history).
u64 fill_lane(const AdpcmLane &l, i32 *co, i32 *sc) {
  const u64 data_end = l.size / 8 * 14;
  if (l.at > l.last || l.at >= data_end) return 0;
  const u64 end = std::min<u64>(l.last + 1, data_end);
  // Read once into locals: the stores into the rows could otherwise be taken to change them.
  i32 pairs[8];
  for (int p = 0; p < 8; p++) pairs[p] = (i32)rd32(l.table + 4 * p);
  const u64 first = l.at / 14, last = (end - 1) / 14;
  // The first frame starts up to 13 steps before the row's first, into its room in front.
  i64 i = (i64)(first * 14) - (i64)l.at;
  for (u64 f = first; f <= last; f++, i += 14) frame_steps(l.data + f * 8, pairs, co + i, sc + i);
  return end - l.at;
}

#if defined(__SSE2__)
// Steps i..i+3 of lanes q..q+3 from their rows into the steps, lane beside lane.
inline void transpose4(const i32 (*rows)[kRow], int q, u64 i, i32 *dst0, size_t stride) {
  const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[q] + i));
  const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[q + 1] + i));
  const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[q + 2] + i));
  const __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[q + 3] + i));
  const __m128i a = _mm_unpacklo_epi32(r0, r1), b = _mm_unpacklo_epi32(r2, r3);
  const __m128i c = _mm_unpackhi_epi32(r0, r1), d = _mm_unpackhi_epi32(r2, r3);
  u8 *out = reinterpret_cast<u8 *>(dst0);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi64(a, b));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out + stride), _mm_unpackhi_epi64(a, b));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * stride), _mm_unpacklo_epi64(c, d));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 3 * stride), _mm_unpackhi_epi64(c, d));
}
#endif

}  // namespace

void audio_adpcm_decode_lanes(AdpcmLane *lanes, int n, AdpcmLaneScratch *scratch) {
  constexpr int L = AUDIO_ADPCM_LANES;
  AdpcmLaneStep *steps = scratch->steps;
  int16_t (*decoded)[L] = scratch->decoded;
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
    count[l] = fill_lane(lanes[l], scratch->coef[l] + AUDIO_ADPCM_ROW_PAD, scratch->scaled[l] + AUDIO_ADPCM_ROW_PAD);
    most = std::max(most, count[l]);
  }
  // The steps in groups of four, of the lanes in groups of four that hold a used one; the
  // lanes past n decode whatever they hold, and are not read.
  const u64 rows = (most + 3) / 4 * 4;
  const int used = (n + 3) / 4 * 4;
  // Lanes that end early (or are empty) decode zeros to the end: their values are not read.
  for (int l = 0; l < used; l++)
    for (u64 i = l < n ? count[l] : 0; i < rows; i++)
      scratch->coef[l][AUDIO_ADPCM_ROW_PAD + i] = scratch->scaled[l][AUDIO_ADPCM_ROW_PAD + i] = 0;
  for (u64 i = 0; i < rows; i += 4) {
    for (int q = 0; q < used; q += 4) {
#if defined(__SSE2__)
      transpose4(scratch->coef, q, AUDIO_ADPCM_ROW_PAD + i, &steps[i].coef[q], sizeof(AdpcmLaneStep));
      transpose4(scratch->scaled, q, AUDIO_ADPCM_ROW_PAD + i, &steps[i].scaled[q], sizeof(AdpcmLaneStep));
#else
      for (int k = 0; k < 4; k++)
        for (int l = q; l < q + 4; l++) {
          steps[i + k].coef[l] = scratch->coef[l][AUDIO_ADPCM_ROW_PAD + i + k];
          steps[i + k].scaled[l] = scratch->scaled[l][AUDIO_ADPCM_ROW_PAD + i + k];
        }
#endif
    }
  }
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
