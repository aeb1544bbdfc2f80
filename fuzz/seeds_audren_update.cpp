// Seed requests for fuzz_audren_update: well-formed requests of each record layout, with voices,
// splitters and changed mixes, effect records of every type, an ADPCM voice with its channel
// resources and a circular-buffer sink, for the target's renderer counts.
#include <cstdio>

#include "fuzz/audio_fx_records.h"
#include "fuzz/seed_file.h"
#include "tests/audio/audio_fixture.h"

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  AudrenParameter p = routing_params();
  bool ok = true;
  const char revs[] = {'8', ':', '>', '?'};
  for (char c : revs) {
    UpdateBuilder b(p, rev_word(c));
    b.voices[0].in_use = 1;
    b.voices[0].is_new = 1;
    b.voices[0].sample_format = 2;
    b.voices[0].channel_count = 1;
    b.voices[0].sample_rate = 48000;
    b.voices[0].wave_buffers[0] = {0x60001000, 0x1000, 0, 0x800, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    b.pools[0].state = POOL_REQUEST_ATTACH;
    b.channels.resize(2);
    b.channels[1].id = 1;
    b.mixes[0].in_use = 1;
    b.mixes[0].buffer_count = 2;
    b.sinks[0].type = SINK_DEVICE;
    b.sinks[0].in_use = 1;
    b.sinks[0].input_count = 2;
    b.sinks[0].inputs[1] = 1;
    char name[32];
    snprintf(name, sizeof name, "plain_%c", c == '?' ? 'q' : c == ':' ? 'c' : c == '>' ? 'g' : c);
    ok &= seed_save(argv[1], name, b.bytes());
    // Splitters: one with two destinations, and both destinations' records.
    const u32 dsize = c == '?' ? 168 : c == '>' ? 144 : 112;
    std::vector<u8> sp(32);
    const u32 head[3] = {AUDREN_SNDH, 1, 2};
    memcpy(sp.data(), head, 12);
    const u32 info[6] = {AUDREN_SNDI, 1, 0, 2, 0, 3};
    sp.insert(sp.end(), reinterpret_cast<const u8 *>(info), reinterpret_cast<const u8 *>(info) + 24);
    sp.resize(sp.size() + 12);
    for (u32 id : {0u, 3u}) {
      std::vector<u8> d(dsize);
      const u32 w[2] = {AUDREN_SNDD, id};
      memcpy(d.data(), w, 8);
      const float one = 1;
      memcpy(d.data() + 8, &one, 4);
      d[dsize == 112 ? 108 : dsize == 144 ? 132 : 156] = 1;
      sp.insert(sp.end(), d.begin(), d.end());
    }
    b.splitters = sp;
    b.mix_section.resize(32 + sizeof(AudrenMixIn));
    const u32 dirty[2] = {AUDREN_DIRTY_MIXES, 1};
    memcpy(b.mix_section.data(), dirty, 8);
    const i32 id = 2;
    memcpy(b.mix_section.data() + 32 + 16, &id, 4);
    snprintf(name, sizeof name, "routed_%c", c == '?' ? 'q' : c == ':' ? 'c' : c == '>' ? 'g' : c);
    ok &= seed_save(argv[1], name, b.bytes());
    const char tag = c == '?' ? 'q' : c == ':' ? 'c' : c == '>' ? 'g' : c;
    // Effect records: every type on the first effect, the next type on the second.
    for (u8 type = AUDIO_FX_BUFFER_MIX; type <= AUDIO_FX_COMPRESSOR; type++) {
      UpdateBuilder e(p, rev_word(c));
      e.mixes[0].in_use = 1;
      e.mixes[0].buffer_count = 8;
      e.sinks[0] = b.sinks[0];
      const u8 types[2] = {type, u8(type % AUDIO_FX_COMPRESSOR + 1)};
      for (int k = 0; k < 2; k++) {
        e.effects[k].type = types[k];
        e.effects[k].is_new = 1;
        e.effects[k].enabled = 1;
        e.effects[k].mix_id = 0;
        e.effects[k].order = k;
        std::vector<u8> rec = fuzz_fx::record(types[k], audren_revision_number(rev_word(c)));
        if (types[k] == AUDIO_FX_AUX || types[k] == AUDIO_FX_CAPTURE) {
          // The rings lie in the low block, which the target's frame may read.
          AudrenAuxParam aux;
          memcpy(&aux, rec.data(), sizeof aux);
          aux.send_info = low_addr(low_alloc(128 + 4 * aux.capacity));
          aux.return_info = low_addr(low_alloc(128 + 4 * aux.capacity));
          memcpy(rec.data(), &aux, sizeof aux);
        }
        memcpy(e.effects[k].specific, rec.data(), rec.size());
      }
      snprintf(name, sizeof name, "effect%u_%c", type, tag);
      ok &= seed_save(argv[1], name, e.bytes());
    }
    // An ADPCM voice with its coefficient table and six channel resources, and a circular sink.
    UpdateBuilder v(p, rev_word(c));
    v.voices[1].id = 1;
    v.voices[1].in_use = 1;
    v.voices[1].is_new = 1;
    v.voices[1].sample_format = 6;
    v.voices[1].channel_count = 2;
    v.voices[1].sample_rate = 32000;
    v.voices[1].play_state = PLAY_STARTED;
    v.voices[1].extra_address = 0x60002000;
    v.voices[1].extra_size = 32;
    v.voices[1].wave_buffers[0] = {0x60003000, 0x900, 0, 0x1000, 0, 0, 0, 0, 0, 0x60004000, 0x20, 0, 0};
    v.channels.resize(6);
    for (u32 i = 0; i < 6; i++) v.channels[i].id = i;
    v.mixes[0].in_use = 1;
    v.mixes[0].buffer_count = 6;
    v.sinks[0] = b.sinks[0];
    v.sinks[1].type = SINK_CIRCULAR;
    v.sinks[1].in_use = 1;
    v.sinks[1].input_count = 2;
    v.sinks[1].inputs[1] = 1;
    snprintf(name, sizeof name, "adpcm_circular_%c", tag);
    ok &= seed_save(argv[1], name, v.bytes());
  }
  // A request whose header claims more bytes than it has: the fatal end must return to the
  // target (the seed run fails if it reaches the fuzzer as a crash).
  UpdateBuilder t(p, rev_word(':'));
  t.tweak = [](AudrenHeader *h) { h->total += 64; };
  ok &= seed_save(argv[1], "refused_total", t.bytes());
  return ok ? 0 : 1;
}
