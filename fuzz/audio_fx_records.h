// A working effect record of every mix effect type (160 bytes, as the update request carries
// it in an effect's parameter area): the seeds of the effect and update fuzz targets.
#pragma once

#include <cstring>
#include <vector>

#include "audio/audio_fx_param.h"
#include "fuzz/fuzz_audio_fx.h"

namespace fuzz_fx {

// Routes channel c from mix buffer c to buffer c + 2, modulo 8 because the target has eight
// buffers: six channels write to buffers 2 to 7. Both arrays of T need at least n entries.
template <class T>
inline void io(T &p, u8 n) {
  for (u8 c = 0; c < n; c++) {
    p.input[c] = c;
    p.output[c] = u8((c + 2) % 8);
  }
}

// revision: the renderer's revision number, which picks the biquad's record form.
inline std::vector<u8> record(u8 type, int revision = 15) {
  std::vector<u8> w(AUDIO_FX_WIRE, 0);
  // Copies the raw bytes to the front of the record and leaves the rest zero. The parameter type
  // must be trivially copyable and no larger than AUDIO_FX_WIRE.
  auto put = [&](const auto &p) { memcpy(w.data(), &p, sizeof p); };
  switch (type) {
    case AUDIO_FX_BUFFER_MIX: {
      AudrenBufferMixParam p{};
      // The count given to io equals the record's channel or mix count, here and in the cases
      // below, so each channel used has its buffers set.
      io(p, 4);
      p.count = 4;
      for (float &v : p.volume) v = 0.5f;
      put(p);
      break;
    }
    case AUDIO_FX_AUX:
    case AUDIO_FX_CAPTURE: {
      AudrenAuxParam p{};
      io(p, 2);
      p.channels = 2;
      p.capacity = 1024;
      // Both addresses, 0x10000 and 0x12000, lie inside the target's guest memory, which ends at
      // 0x20000; guest_at ends the input for a block outside it.
      p.send_info = FUZZ_FX_GUEST;
      p.return_info = FUZZ_FX_GUEST + 0x2000;
      put(p);
      break;
    }
    case AUDIO_FX_DELAY: {
      AudrenDelayParam p{};
      io(p, 2);
      p.channels = p.channel_max = 2;
      p.delay_max = 20;
      p.delay = 1;
      p.sample_rate = 48000u * 16384;
      p.in_gain = p.out_gain = p.dry_gain = p.feedback = p.spread = p.lowpass = 8192;
      put(p);
      break;
    }
    case AUDIO_FX_REVERB: {
      AudrenReverbParam p{};
      io(p, 6);
      p.channels = p.channel_max = 6;
      p.sample_rate = 48 * 16384;
      p.early_mode = 2;
      p.late_mode = 3;
      p.early_gain = p.late_gain = p.reverb_gain = p.out_gain = p.dry_gain = 12000;
      p.decay = p.hf_decay = 16384;
      put(p);
      break;
    }
    case AUDIO_FX_REVERB3D: {
      Reverb3dParam p{};
      io(p, 4);
      p.channels = p.channel_max = 4;
      p.sample_rate = 48000;
      p.room_hf = -300;
      p.hf_reference = 5000;
      p.decay_time = 1;
      p.hf_decay_ratio = 0.5f;
      p.diffusion = 100;
      p.reflection_delay = 0.01f;
      p.reverb_delay = 0.02f;
      p.density = 100;
      p.dry_gain = 1;
      put(p);
      break;
    }
    case AUDIO_FX_BIQUAD: {
      // Older revisions carry integer coefficients, later ones floats. Both forms describe the
      // same filter: 8192 / 16384 is 0.5 and 4096 / 16384 is 0.25.
      if (revision < 15) {
        AudrenBiquadEffectV1 p{};
        io(p, 2);
        p.channels = 2;
        p.numerator[0] = 8192;  // 0.5 in Q14
        p.denominator[0] = 4096;
        put(p);
        break;
      }
      AudrenBiquadEffectV2 p{};
      io(p, 2);
      p.channels = 2;
      p.numerator[0] = 0.5f;
      p.denominator[0] = 0.25f;
      put(p);
      break;
    }
    case AUDIO_FX_LIMITER: {
      AudrenLimiterParam p{};
      io(p, 2);
      p.channels = p.channel_max = 2;
      p.attack = 0.5f;
      p.release = 0.1f;
      p.threshold = 0.3f;
      p.input_gain = p.output_gain = 1;
      p.delay_min = 4;
      p.delay_max = 8;
      p.statistics_enabled = 1;
      put(p);
      break;
    }
    case AUDIO_FX_COMPRESSOR: {
      AudrenCompressorParam p{};
      io(p, 1);
      p.channels = p.channel_max = 1;
      p.threshold = -12;
      p.ratio = 3;
      p.input_gain = 0.1f;
      p.attack = 0.5f;
      p.release = 0.1f;
      p.makeup = 1;
      put(p);
      break;
    }
    // A type without a case gives an all-zero record of full size, not an error.
    default: break;
  }
  return w;
}

}  // namespace fuzz_fx
