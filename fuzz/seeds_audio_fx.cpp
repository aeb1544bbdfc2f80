// Writes the seed inputs of fuzz_audio_fx into the folder given: for every effect type a
// working record (enabled, then updated, then disabled), at revisions 10 and 15, and one input
// with every type in turn on both slots.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "audio/audio_fx_param.h"
#include "fuzz/fuzz_audio_fx.h"
#include "fuzz/seed_file.h"

namespace {

template <class T>
void io(T &p, u8 n) {
  for (u8 c = 0; c < n; c++) {
    p.input[c] = c;
    p.output[c] = u8((c + 2) % 8);
  }
}

std::vector<u8> record(u8 type) {
  std::vector<u8> w(AUDIO_FX_WIRE, 0);
  auto put = [&](const auto &p) { memcpy(w.data(), &p, sizeof p); };
  switch (type) {
    case AUDIO_FX_BUFFER_MIX: {
      AudrenBufferMixParam p{};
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
    default: break;
  }
  return w;
}

void step(std::vector<u8> &in, u8 type, u8 flags, const std::vector<u8> &rec) {
  in.push_back(type);
  in.push_back(flags);
  in.insert(in.end(), rec.begin(), rec.end());
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: seeds_audio_fx <folder>\n");
    return 2;
  }
  const std::string dir = argv[1];
  bool ok = true;
  for (u8 revision : {10, 15}) {
    for (u8 type = 1; type <= 9; type++) {
      std::vector<u8> in = {u8(revision - 1)};
      const auto rec = record(type);
      step(in, type, FUZZ_FX_NEW | FUZZ_FX_ENABLED | FUZZ_FX_TWICE, rec);
      step(in, type, FUZZ_FX_ENABLED, rec);
      step(in, type, 0, rec);
      const std::string name = "type" + std::to_string(type) + "_rev" + std::to_string(revision);
      ok = seed_save(dir, name.c_str(), in) && ok;
    }
  }
  std::vector<u8> all = {14};
  for (u8 type = 1; type <= 11; type++)
    step(all, type, u8(FUZZ_FX_NEW | FUZZ_FX_ENABLED | ((type & 1) ? FUZZ_FX_SLOT1 : 0)),
         record(type));
  ok = seed_save(dir, "every_type", all) && ok;
  return ok ? 0 : 1;
}
