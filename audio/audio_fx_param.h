// The effect types of a mix and their parameter records as the game's update request carries
// them: each record lies at the start of the effect record's 160-byte parameter area, little
// endian, at any alignment. The records are read with audio_fx_read, a plain copy, since the
// host is little-endian too.
#pragma once

#include <cstddef>
#include <cstring>

#include "platform/plat_types.h"

enum AudioFxType : u32 {
  AUDIO_FX_NONE = 0,
  AUDIO_FX_BUFFER_MIX = 1,
  AUDIO_FX_AUX = 2,
  AUDIO_FX_DELAY = 3,
  AUDIO_FX_REVERB = 4,
  AUDIO_FX_REVERB3D = 5,
  AUDIO_FX_BIQUAD = 6,
  AUDIO_FX_LIMITER = 7,
  AUDIO_FX_CAPTURE = 8,
  AUDIO_FX_COMPRESSOR = 9,
};

// Size of an effect record's parameter area.
constexpr size_t AUDIO_FX_WIRE = 160;

#pragma pack(push, 1)
struct AudrenBufferMixParam {
  u8 input[24];
  u8 output[24];
  float volume[24];
  u32 count;
};

// Also the capture effect's record. Only input, output, channels, capacity, send_info and
// return_info are read.
struct AudrenAuxParam {
  u8 input[24];
  u8 output[24];
  u32 channels;
  u32 sample_rate;
  u32 capacity;  // ring size in samples
  u32 channel_max;
  u64 send_info;
  u64 send_storage;
  u64 return_info;
  u64 return_storage;
  u32 sample_size;
  u32 total_samples;
  u32 frame_samples;
  u32 pad;
};

// Times in milliseconds; sample_rate in Hz and the gains as value x 16384.
struct AudrenDelayParam {
  u8 input[6];
  u8 output[6];
  u16 channel_max;
  u16 channels;
  u32 delay_max;
  u32 delay;
  u32 sample_rate;
  u32 in_gain;
  u32 feedback;
  u32 out_gain;
  u32 dry_gain;
  u32 spread;
  u32 lowpass;
  u8 status;
  u8 pad[3];
};

// sample_rate in kHz and every gain and time as value x 16384.
struct AudrenReverbParam {
  u8 input[6];
  u8 output[6];
  u16 channel_max;
  u16 channels;
  i32 sample_rate;
  i32 early_mode;  // 0..4
  i32 early_gain;
  i32 pre_delay;  // ms
  i32 late_mode;  // 0..3
  i32 late_gain;
  i32 decay;
  i32 hf_decay;
  i32 coloration;
  i32 reverb_gain;
  i32 out_gain;
  i32 dry_gain;
  u8 status;
  u8 pad[3];
};

// Below revision 15: coefficients as value x 16384.
struct AudrenBiquadEffectV1 {
  u8 input[6];
  u8 output[6];
  int16_t numerator[3];
  int16_t denominator[2];
  u8 channels;
  u8 status;
};

// Revision 15 and above.
struct AudrenBiquadEffectV2 {
  u8 input[6];
  u8 output[6];
  u32 padding;
  float numerator[3];
  float denominator[2];
  u8 channels;
  u8 status;
  u16 reserved;
};

struct AudrenLimiterParam {
  u8 input[6];
  u8 output[6];
  u16 channel_max;
  u16 channels;
  i32 sample_rate;  // not read, nor the next four
  i32 lookahead_max;
  i32 attack_time;
  i32 release_time;
  i32 lookahead;
  float attack;
  float release;
  float threshold;
  float input_gain;
  float output_gain;
  i32 delay_min;  // the delay in samples
  i32 delay_max;  // the delay line's length
  u8 status;
  u8 statistics_enabled;
  u8 statistics_reset;
  u8 reserved;
};

struct AudrenCompressorParam {
  u8 input[6];
  u8 output[6];
  u16 channel_max;
  u16 channels;
  i32 sample_rate;
  float threshold;  // dB
  float ratio;
  i32 attack_time;  // not read, nor release_time
  i32 release_time;
  float input_gain;  // level averaging coefficient
  float attack;      // smoothing coefficients
  float release;
  float output_gain;  // dB
  u8 status;
  u8 makeup;
  u8 statistics;  // not read
  u8 reset_statistics;
};

// The 3D reverb's record: gains in millibels, times in seconds, diffusion and density in percent.
struct Reverb3dParam {
  u8 input[6];
  u8 output[6];
  u16 channel_max;
  u16 channels;
  u32 reserved;
  u32 sample_rate;  // Hz
  float room_hf;
  float hf_reference;  // Hz
  float decay_time;
  float hf_decay_ratio;
  float room_gain;
  float reflections_gain;
  float reverb_gain;
  float diffusion;
  float reflection_delay;
  float reverb_delay;
  float density;
  float dry_gain;  // linear
  u8 status;
  u8 pad[3];
};
#pragma pack(pop)

static_assert(sizeof(AudrenBufferMixParam) == 148);
static_assert(sizeof(AudrenAuxParam) == 112 && offsetof(AudrenAuxParam, frame_samples) == 104);
static_assert(sizeof(AudrenDelayParam) == 56 && offsetof(AudrenDelayParam, status) == 52);
static_assert(sizeof(AudrenReverbParam) == 68 && offsetof(AudrenReverbParam, status) == 64);
static_assert(sizeof(AudrenBiquadEffectV1) == 24);
static_assert(sizeof(AudrenBiquadEffectV2) == 40 && offsetof(AudrenBiquadEffectV2, channels) == 36);
static_assert(sizeof(AudrenLimiterParam) == 68 && offsetof(AudrenLimiterParam, delay_min) == 56);
static_assert(sizeof(AudrenCompressorParam) == 56 &&
              offsetof(AudrenCompressorParam, reset_statistics) == 55);
static_assert(sizeof(Reverb3dParam) == 76 && offsetof(Reverb3dParam, status) == 72);

// The record of type T at the start of an effect record's parameter area.
template <class T>
inline T audio_fx_read(const u8 *wire) {
  static_assert(sizeof(T) <= AUDIO_FX_WIRE);
  T v;
  memcpy(&v, wire, sizeof v);
  return v;
}
