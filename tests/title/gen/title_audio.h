// The audio variant's sound (tests/title/audio/): its renderer's parameters, the frames it runs,
// and the wave data that kzvwaves writes at build time and kzvtitle places in the game's
// read-only data (one block, each wave at a fixed offset, 16-byte aligned).
#pragma once

#include <cstdint>

// Renderer: 48 kHz, 240 samples a frame; the final mix has 6 buffers and submixes 1..3 two each.
// The renderer ticks and signals while it is stopped too, so the first wake can come before a
// frame is mixed: the title waits for more frames than the 2 s (400 frames) the tests compare.
constexpr uint32_t TITLE_ARUN_FRAMES = 420;
constexpr uint32_t TITLE_ARUN_VOICES = 8;
constexpr uint32_t TITLE_ARUN_EFFECTS = 9;
constexpr uint32_t TITLE_ARUN_SUBMIXES = 3;
constexpr uint32_t TITLE_ARUN_MIX_BUFFERS = 12;
constexpr uint32_t TITLE_ARUN_SINKS = 2;
constexpr uint32_t TITLE_ARUN_SPLITTERS = 1;
constexpr uint32_t TITLE_ARUN_SPLITTER_DESTINATIONS = 2;

// Work buffers the game gives the SDK.
constexpr uint64_t TITLE_ARUN_WORK = 0x100000;
constexpr uint64_t TITLE_ARUN_CONFIG_WORK = 0x10000;
constexpr uint64_t TITLE_ARUN_STACK = 0x10000;

// Guest rings: the auxiliary send and return blocks and the capture block (a 128-byte header and
// capacity 32-bit samples each), and the circular sink's 16-bit ring.
constexpr uint32_t TITLE_ARUN_AUX_CAPACITY = 4800;
constexpr uint32_t TITLE_ARUN_CAPTURE_CAPACITY = 9600;
constexpr uint32_t TITLE_ARUN_CIRCULAR_BYTES = 4 * 240 * 2 * 2;

// The waves, in the order kzvwaves writes them.
constexpr uint32_t TITLE_WAVE_STEREO16_FRAMES = 9600;  // 16-bit stereo, 440 Hz left, 550 Hz right
constexpr uint32_t TITLE_WAVE_PCM8_SAMPLES = 12000;    // 8-bit, 24 kHz, a chirp 200 -> 800 Hz
constexpr uint32_t TITLE_WAVE_PCM24_SAMPLES = 12000;   // 24-bit noise
constexpr uint32_t TITLE_WAVE_44K_SAMPLES = 4410;      // 16-bit, 44.1 kHz, 330 Hz
constexpr uint32_t TITLE_WAVE_FLOAT_SAMPLES = 24000;   // float, a chirp 100 -> 2000 Hz
constexpr uint32_t TITLE_WAVE_ADPCM_FRAMES = 200;      // random 8-byte frames of 14 samples
constexpr uint32_t TITLE_WAVE_PLUCK_SAMPLES = 14400;   // 16-bit, a decaying pluck, looped from
constexpr uint32_t TITLE_WAVE_PLUCK_LOOP_START = 9600; // here to its end
constexpr uint32_t TITLE_WAVE_ONESHOT_SAMPLES = 24000; // 16-bit, a falling tone played once

constexpr uint64_t title_wave_align(uint64_t n) { return (n + 15) & ~15ull; }
constexpr uint64_t TITLE_WAVE_STEREO16_OFF = 0;
constexpr uint64_t TITLE_WAVE_PCM8_OFF = TITLE_WAVE_STEREO16_OFF + title_wave_align(4ull * TITLE_WAVE_STEREO16_FRAMES);
constexpr uint64_t TITLE_WAVE_PCM24_OFF = TITLE_WAVE_PCM8_OFF + title_wave_align(TITLE_WAVE_PCM8_SAMPLES);
constexpr uint64_t TITLE_WAVE_44K_OFF = TITLE_WAVE_PCM24_OFF + title_wave_align(3ull * TITLE_WAVE_PCM24_SAMPLES);
constexpr uint64_t TITLE_WAVE_FLOAT_OFF = TITLE_WAVE_44K_OFF + title_wave_align(2ull * TITLE_WAVE_44K_SAMPLES);
constexpr uint64_t TITLE_WAVE_ADPCM_OFF = TITLE_WAVE_FLOAT_OFF + title_wave_align(4ull * TITLE_WAVE_FLOAT_SAMPLES);
// Eight pairs of 16-bit predictor coefficients, then the loop context (bytes 2 and 4: the history).
constexpr uint64_t TITLE_WAVE_ADPCM_COEF_OFF = TITLE_WAVE_ADPCM_OFF + title_wave_align(8ull * TITLE_WAVE_ADPCM_FRAMES);
constexpr uint64_t TITLE_WAVE_ADPCM_CONTEXT_OFF = TITLE_WAVE_ADPCM_COEF_OFF + 32;
constexpr uint64_t TITLE_WAVE_PLUCK_OFF = TITLE_WAVE_ADPCM_CONTEXT_OFF + 16;
constexpr uint64_t TITLE_WAVE_ONESHOT_OFF = TITLE_WAVE_PLUCK_OFF + title_wave_align(2ull * TITLE_WAVE_PLUCK_SAMPLES);
constexpr uint64_t TITLE_WAVE_BYTES = TITLE_WAVE_ONESHOT_OFF + title_wave_align(2ull * TITLE_WAVE_ONESHOT_SAMPLES);
