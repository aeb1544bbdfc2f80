// One effect slot of the mixer: its host state, the state's update after each update request,
// the order of a mix's effects and the run of one effect on its mix's buffers for one frame.
//
// Contract for the mixer (all under the renderer lock):
// - After an update request's effect records are stored, call audio_fx_slot_update once per
//   slot with that record's type, is_new, enabled, its 160-byte parameter area and the
//   renderer's revision number. It frees, makes or updates the slot's engines as the record asks
//   and ends the process on a record no engine can take.
// - After each update, audio_fx_group puts every mix's slots in running order (records change
//   only on updates); per frame and mix, run each of the mix's slots with
//   audio_fx_slot_run(state, enabled, frame). Buffer indexes in the records are relative to
//   the mix's first buffer: frame.buf[0..buffer_count) are that mix's buffers (frame.frame
//   floats each), read and written in place.
// - The auxiliary and capture effects reach their guest blocks only through frame.guest, which
//   returns the host address of size bytes at a guest address, or ends the process when they are
//   not valid client memory.
// - audio_fx_slot_result writes a slot's statistics into an update response's record (limiter:
//   peak[6], minimum[6] when size >= 48; compressor: 8 floats when size >= 32).
// - audio_fx_slot_free frees every engine of a slot (at mixer close).
#pragma once

#include "audio/audio_effects.h"
#include "audio/audio_reverb.h"

struct EffectState {
  Reverb3d *reverb = nullptr;
  Reverb3dParam param{};
  int pending = 0;  // the 3D reverb must take new parameters
  float *delay = nullptr;  // the limiter's lines: channels x delay_max samples
  float detector[6] = {}, compression[6] = {}, peak[6] = {}, minimum[6] = {};
  int position[6] = {};
  int delay_max = 0, channels = 0;  // the limiter's allocated dimensions
  AudioEffectDsp *dsp = nullptr;
  u32 type = 0;  // the type last seen
  u8 wire[AUDIO_FX_WIRE] = {};  // the last parameter record
  float biquad_z[6][2] = {};
  float numerator[3] = {};
  float denominator[2] = {};
  u8 biquad_channels = 0;
};

typedef u8 *(*AudioFxGuestFn)(void *ctx, u64 addr, u64 size);

struct AudioFxFrame {
  float *const *buf = nullptr;  // the mix's buffers
  u32 buffer_count = 0;
  u32 frame = 0;  // samples per buffer
  int revision = 0;
  AudioFxGuestFn guest = nullptr;
  void *guest_ctx = nullptr;
  u32 *reported = nullptr;  // effect types already logged as not implemented (bits 10..31)
};

void audio_fx_slot_update(EffectState *state, u32 type, bool is_new, bool enabled,
                          const u8 *specific, int revision);
void audio_fx_slot_run(EffectState *state, bool enabled, const AudioFxFrame &frame);
void audio_fx_slot_result(const EffectState *state, void *output, size_t size);
void audio_fx_slot_free(EffectState *state);

// What the order needs of an effect record.
struct AudioFxSlotKey {
  u32 type;
  i32 mix_id;
  i32 order;
};
// Groups the slots with a nonzero type by mix (mix ids 0..mix_count-1; others run nowhere) and
// puts each group in ascending order, equal orders keeping slot order: mix m's slots are
// order[first[m]] .. order[first[m + 1] - 1]. first has mix_count + 1 entries; order has room
// for count. Returns how many slots were placed.
u32 audio_fx_group(const AudioFxSlotKey *slots, u32 count, i32 mix_count, int *order, int *first);
