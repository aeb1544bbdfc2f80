// kzvwaves FILE: writes the audio variant's wave data (tests/title/gen/title_audio.h): sines,
// chirps, noise and random ADPCM frames in the formats its voices play. The noise comes from a
// fixed-seed generator of our own, so every build writes the same bytes.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tests/title/gen/title_audio.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Rng {
  uint64_t s = 0x9E3779B97F4A7C15ull;
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return (uint32_t)(s >> 16);
  }
  double unit() { return (double)(next() & 0xFFFFFF) / 8388608.0 - 1.0; }  // -1..1
};

void put16(std::vector<uint8_t> &b, uint64_t at, double v) {
  const int16_t s = (int16_t)std::lround(std::fmax(-1.0, std::fmin(v, 32767.0 / 32768.0)) * 32768.0);
  memcpy(&b[at], &s, 2);
}

// Phase of a linear chirp from f0 to f1 Hz over n samples at rate, at sample i (in cycles).
double chirp(double f0, double f1, double n, double rate, double i) {
  const double t = i / rate, len = n / rate;
  return f0 * t + (f1 - f0) * t * t / (2.0 * len);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: kzvwaves FILE\n");
    return 2;
  }
  std::vector<uint8_t> b(TITLE_WAVE_BYTES, 0);
  Rng rng;

  for (uint32_t i = 0; i < TITLE_WAVE_STEREO16_FRAMES; ++i) {
    put16(b, TITLE_WAVE_STEREO16_OFF + 4ull * i, 0.5 * std::sin(2 * kPi * 440.0 * i / 48000.0));
    put16(b, TITLE_WAVE_STEREO16_OFF + 4ull * i + 2, 0.4 * std::sin(2 * kPi * 550.0 * i / 48000.0));
  }
  for (uint32_t i = 0; i < TITLE_WAVE_PCM8_SAMPLES; ++i) {
    const double v = 0.6 * std::sin(2 * kPi * chirp(200, 800, TITLE_WAVE_PCM8_SAMPLES, 24000, i));
    b[TITLE_WAVE_PCM8_OFF + i] = (uint8_t)(int8_t)std::lround(v * 127.0);
  }
  for (uint32_t i = 0; i < TITLE_WAVE_PCM24_SAMPLES; ++i) {
    const int32_t s = (int32_t)std::lround(0.3 * rng.unit() * 8388607.0);
    const uint64_t at = TITLE_WAVE_PCM24_OFF + 3ull * i;
    b[at] = (uint8_t)s;
    b[at + 1] = (uint8_t)(s >> 8);
    b[at + 2] = (uint8_t)(s >> 16);
  }
  for (uint32_t i = 0; i < TITLE_WAVE_44K_SAMPLES; ++i)
    put16(b, TITLE_WAVE_44K_OFF + 2ull * i, 0.7 * std::sin(2 * kPi * 330.0 * i / 44100.0));
  for (uint32_t i = 0; i < TITLE_WAVE_FLOAT_SAMPLES; ++i) {
    const float v = (float)(0.5 * std::sin(2 * kPi * chirp(100, 2000, TITLE_WAVE_FLOAT_SAMPLES, 48000, i)));
    memcpy(&b[TITLE_WAVE_FLOAT_OFF + 4ull * i], &v, 4);
  }
  // ADPCM: each frame a predictor pair 0..7 and a scale 0..7, then 14 random nibbles. The
  // coefficients (value x 2048) keep every pair stable.
  for (uint32_t f = 0; f < TITLE_WAVE_ADPCM_FRAMES; ++f) {
    const uint64_t at = TITLE_WAVE_ADPCM_OFF + 8ull * f;
    b[at] = (uint8_t)(((rng.next() & 7) << 4) | (rng.next() % 8));
    for (int k = 1; k < 8; ++k) b[at + k] = (uint8_t)rng.next();
  }
  const int16_t coef[16] = {1800, -600, 1024, 0, 2048, -1024, 1500, -700, 900, 300, 0, 0, 1200, -400, 1900, -900};
  memcpy(&b[TITLE_WAVE_ADPCM_COEF_OFF], coef, sizeof coef);
  const int16_t context[3] = {0x15, 1200, -800};  // a predictor and scale byte, then the history
  memcpy(&b[TITLE_WAVE_ADPCM_CONTEXT_OFF], context, sizeof context);
  for (uint32_t i = 0; i < TITLE_WAVE_PLUCK_SAMPLES; ++i) {
    const double env = std::exp(-(double)i / 4000.0);
    // 240 Hz: whole cycles between the loop start and the end, so the loop joins smoothly.
    put16(b, TITLE_WAVE_PLUCK_OFF + 2ull * i, (0.2 + 0.6 * env) * std::sin(2 * kPi * 240.0 * i / 48000.0));
  }
  for (uint32_t i = 0; i < TITLE_WAVE_ONESHOT_SAMPLES; ++i) {
    const double env = std::fmin(1.0, (double)(TITLE_WAVE_ONESHOT_SAMPLES - i) / 2400.0);
    put16(b, TITLE_WAVE_ONESHOT_OFF + 2ull * i,
          0.6 * env * std::sin(2 * kPi * chirp(1200, 300, TITLE_WAVE_ONESHOT_SAMPLES, 48000, i)));
  }

  FILE *f = fopen(argv[1], "wb");
  if (!f || fwrite(b.data(), 1, b.size(), f) != b.size() || fclose(f) != 0) {
    fprintf(stderr, "kzvwaves: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
