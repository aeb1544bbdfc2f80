// Writes the seed inputs of fuzz_audio_fx into the folder given: for every effect type a
// working record (enabled, then updated, then disabled), at revisions 10 and 15, and one input
// with every type in turn on both slots.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "audio/audio_fx_param.h"
#include "fuzz/audio_fx_records.h"
#include "fuzz/fuzz_audio_fx.h"
#include "fuzz/seed_file.h"

using fuzz_fx::record;

namespace {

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
  // A record the effects refuse, then a working one: the refusal must end only this input (the
  // seed run fails if the fatal end reaches the fuzzer as a crash).
  std::vector<u8> refused = {14};
  std::vector<u8> bad = record(AUDIO_FX_BIQUAD);
  bad[offsetof(AudrenBiquadEffectV2, channels)] = 7;
  step(refused, AUDIO_FX_BIQUAD, FUZZ_FX_NEW | FUZZ_FX_ENABLED, bad);
  step(refused, AUDIO_FX_BIQUAD, FUZZ_FX_NEW | FUZZ_FX_ENABLED, record(AUDIO_FX_BIQUAD));
  ok = seed_save(dir, "refused_record", refused) && ok;
  return ok ? 0 : 1;
}
