// The side-by-side ADPCM decoder gives, lane for lane, the samples and the history of decoding each
// stretch alone one sample at a time: histories at the ends of the 16-bit range, the largest
// scales, coefficients of −32768, stretches that start inside a frame or past the data's end,
// and lanes of very different lengths.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "audio/audio_adpcm.h"
#include "core/base/bytes.h"

namespace {

u32 g_seed = 1;
u32 rnd() {
  g_seed = g_seed * 1664525u + 1013904223u;
  return g_seed >> 8;
}

struct Stretch {
  u64 frames;  // of data
  u64 at, last;
  int16_t h1, h2;
};

// Tables: mild predictors, and one of the extremes (−32768 with 32767 and with −32767, which
// the decoder takes; two −32768 are refused).
const int16_t kTables[][16] = {
    {0, 0, 2048, 0, 1024, 0, 3072, -1024, 1800, -400, 1200, 200, 2400, -600, 600, 600},
    {-32768, 32767, -32768, -32767, 32767, -32768, 32767, 32767, -32767, -32768, 0, -32768, -32768, 0, 4096, -2048},
};

TEST(AudioAdpcmLanes, DecodesEachLaneAsTheDecoderAlone) {
  for (const auto &t : kTables) {
    const u8 *table = reinterpret_cast<const u8 *>(t);
    ASSERT_TRUE(audio_adpcm_lanes_fit(table));
    const Stretch kStretches[] = {
        {40, 0, 300, 0, 0},              // from the start
        {40, 14, 200, 32767, 32767},     // history at the top
        {40, 5, 5, -32768, -32768},      // one sample
        {40, 101, 480, -32768, 32767},   // starts inside a frame
        {10, 100, 400, 1234, -4321},     // runs past the data's end (140 samples)
        {10, 150, 200, 77, -77},         // starts past the data's end
        {40, 30, 29, 500, 600},          // nothing to decode
        {40, 13, 14, 9, -9},             // the last sample of a frame and the first of the next
        {40, 28, 300, -32768, 0},        // starts on a frame's first sample
        {20, 3, 279, 100, 200},          // ends on the data's last sample
        {20, 270, 500, 5, 6},            // the data's last ten samples, then the history held
        {60, 7, 7, 32767, -32768},       // one sample inside a frame
        {30, 200, 600, 0, 0},            // the data's last 220 samples, then 181 of history
        {80, 1, 1000, 321, -123},        // nearly the longest, one sample in
        {40, 55, 56, -7, 7},             // two samples
        {80, 0, 1023, -1, 1},            // the longest stretch
    };
    constexpr int n = sizeof kStretches / sizeof kStretches[0];
    static_assert(n == AUDIO_ADPCM_LANES);
    std::vector<std::vector<u8>> data(n);
    std::vector<std::vector<float>> got(n), want(n);
    AdpcmLane lanes[n];
    Walk expect[n];
    for (int l = 0; l < n; l++) {
      const Stretch &s = kStretches[l];
      data[l].resize(s.frames * 8);
      for (u64 f = 0; f < s.frames; f++) {
        // Every predictor; scales up to 15 with nibbles at both ends now and then.
        data[l][f * 8] = (u8)((rnd() % 8) << 4 | (f % 3 == 0 ? 15 : rnd() % 16));
        for (int i = 1; i < 8; i++) data[l][f * 8 + i] = f % 5 == 0 ? (i % 2 ? 0x88 : 0x77) : (u8)rnd();
      }
      const size_t kept = s.last + 1 > s.at ? s.last + 1 - s.at : 0;
      got[l].assign(AUDIO_ADPCM_LANE_SPAN, -9.0f);
      want[l].assign(kept, -9.0f);
      lanes[l] = {data[l].data(), data[l].size(), table, s.at, s.last, s.h1, s.h2, got[l].data()};
      Walk w = {};
      w.h1 = s.h1;
      w.h2 = s.h2;
      for (u64 a = s.at; a <= s.last; a++) {
        audio_adpcm_decode_one(&w, data[l].data(), data[l].size(), table, a);
        want[l][a - s.at] = (float)w.h1 / 32768.0f;
      }
      expect[l] = w;
    }
    static AdpcmLaneScratch scratch;
    for (int used : {n, 9, 3}) {
      AdpcmLane run[n];
      memcpy(run, lanes, sizeof run);
      for (int l = 0; l < n; l++) std::fill(got[l].begin(), got[l].end(), -9.0f);
      audio_adpcm_decode_lanes(run, used, &scratch);
      for (int l = 0; l < used; l++) {
        for (size_t i = 0; i < want[l].size(); i++)
          ASSERT_EQ(got[l][i], want[l][i]) << "lanes " << used << " lane " << l << " sample " << i;
        EXPECT_EQ(run[l].h1, expect[l].h1) << "lanes " << used << " lane " << l;
        EXPECT_EQ(run[l].h2, expect[l].h2) << "lanes " << used << " lane " << l;
      }
    }
    // The long lane did reach both ends of the range.
    bool top = false, bottom = false;
    for (float x : want[n - 1]) {
      top |= x == 32767.0f / 32768.0f;
      bottom |= x == -1.0f;
    }
    if (&t == &kTables[1]) EXPECT_TRUE(top && bottom);
  }
}

TEST(AudioAdpcmLanes, RefusesAPairOfTwoLowestCoefficients) {
  int16_t t[16] = {};
  EXPECT_TRUE(audio_adpcm_lanes_fit(reinterpret_cast<const u8 *>(t)));
  t[10] = -32768;
  EXPECT_TRUE(audio_adpcm_lanes_fit(reinterpret_cast<const u8 *>(t)));
  t[11] = -32768;
  EXPECT_FALSE(audio_adpcm_lanes_fit(reinterpret_cast<const u8 *>(t)));
}

}  // namespace
