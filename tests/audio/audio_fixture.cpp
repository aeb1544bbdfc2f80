/*
 * Hands out zeroed blocks from one fixed mapping and uses them to carry update requests to a
 * renderer. A test fills an UpdateBuilder, whose bytes() lays the sections out behind a header;
 * place_update copies those bytes and the descriptors into the mapping, and send_update passes
 * them to audren_update and returns the response. The mapping and its fill level are shared by the
 * whole test process, so after low_reset the next blocks overwrite earlier requests and responses.
 */
#include "tests/audio/audio_fixture.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr u64 kLowBase = 0x60000000ull;
constexpr u64 kLowSize = 256ull << 20;
u8 *g_low;
u64 g_used;

}  // namespace

void *low_alloc(size_t size) {
  if (!g_low) {
    void *p = mmap(reinterpret_cast<void *>(kLowBase), kLowSize, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | MAP_NORESERVE, -1, 0);
    // The address is fixed, so a mapping placed elsewhere counts as a failure just as MAP_FAILED
    // does. MAP_FIXED_NOREPLACE keeps mmap from replacing something already mapped there.
    if (p != reinterpret_cast<void *>(kLowBase)) {
      fprintf(stderr, "low memory at %#llx cannot be mapped\n", (unsigned long long)kLowBase);
      abort();
    }
    g_low = static_cast<u8 *>(p);
  }
  // Rounds up to 64 bytes: with 100 bytes used, the next block starts at 128.
  u64 at = (g_used + 63) & ~63ull;
  if (at + size > kLowSize) abort();
  g_used = at + size;
  // low_reset only sets the fill level back, so a reused block still holds old bytes until this
  // clears it.
  memset(g_low + at, 0, size);
  return g_low + at;
}

void low_reset(void) { g_used = 0; }

void low_range(u64 *lo, u64 *hi) {
  *lo = kLowBase;
  *hi = kLowBase + kLowSize;
}

AudrenParameter test_params(void) {
  AudrenParameter p = {};
  p.sample_rate = 48000;
  p.sample_count = 240;
  p.mix_buffer_count = 6;
  p.submix_count = 0;
  p.voice_count = 4;
  p.sink_count = 1;
  p.effect_count = 2;
  p.splitter_count = 0;
  p.splitter_destination_count = 0;
  p.revision = rev_word(':');
  return p;
}

AudrenParameter routing_params(void) {
  AudrenParameter p = test_params();
  p.mix_buffer_count = 24;
  p.submix_count = 2;
  p.sink_count = 2;
  p.splitter_count = 2;
  p.splitter_destination_count = 4;
  return p;
}

AudioRenderer *bare_renderer(const AudrenParameter &p) NO_THREAD_SAFETY_ANALYSIS {
  AudioRenderer *r = static_cast<AudioRenderer *>(calloc(1, sizeof(AudioRenderer)));
  // The two calls that make the tables and the mixer get only r, so the parameters go in before
  // them.
  r->param = p;
  r->revision = p.revision;
  audren_tables_new(r);
  r->state.store(1);
  audio_mixer_open(r);
  return r;
}

void bare_free(AudioRenderer *r) NO_THREAD_SAFETY_ANALYSIS {
  audio_mixer_close(r);
  audren_tables_free(r);
  free(r);
}

UpdateBuilder::UpdateBuilder(const AudrenParameter &p, u32 rev)
    : revision(rev), V(p.voice_count), E(p.effect_count), S(p.sink_count), M(p.submix_count) {
  // Four pools per voice and one per effect: 4 voices and 2 effects give 18.
  pools.resize(4 * V + E);
  voices.resize(V);
  for (int i = 0; i < V; i++) voices[i].id = (u32)i;
  float_filters.resize(2 * V);
  effects.resize(E);
  mixes.resize(M + 1);
  sinks.resize(S);
}

namespace {

template <typename T>
void put(std::vector<u8> &v, const T *p, size_t n) {
  const u8 *b = reinterpret_cast<const u8 *>(p);
  v.insert(v.end(), b, b + n * sizeof(T));
}

}  // namespace

std::vector<u8> UpdateBuilder::bytes() const {
  const int rev = audren_revision_number(revision);
  std::vector<u8> beh(16), pool, chan, voice, eff, mix, sink;
  memcpy(beh.data() + 8, &behavior_flags, 8);
  put(pool, pools.data(), pools.size());
  put(chan, channels.data(), channels.size());
  for (int i = 0; i < V; i++) {
    const u8 *rec = reinterpret_cast<const u8 *>(&voices[i]);
    // From revision 15 on, the part of the record between AUDREN_VOICE_V2_FILTERS and
    // wave_buffer_count is left out, and the voice's two float filters stand in its place.
    if (rev >= 15) {
      voice.insert(voice.end(), rec, rec + AUDREN_VOICE_V2_FILTERS);
      put(voice, &float_filters[2 * i], 2);
      voice.insert(voice.end(), rec + offsetof(AudrenVoiceIn, wave_buffer_count), rec + AUDREN_VOICE_V1);
    } else {
      voice.insert(voice.end(), rec, rec + AUDREN_VOICE_V1);
    }
  }
  put(eff, effects.data(), effects.size());
  if (!mix_section.empty())
    mix = mix_section;
  else
    put(mix, mixes.data(), mixes.size());
  put(sink, sinks.data(), sinks.size());
  AudrenHeader h = {};
  h.revision = revision;
  h.behavior = 16;
  h.memory_pools = (u32)pool.size();
  h.voice_resources = (u32)chan.size();
  h.voices = (u32)voice.size();
  h.effects = (u32)eff.size();
  h.splitters = (u32)splitters.size();
  h.mixes = (u32)mix.size();
  h.sinks = (u32)sink.size();
  h.performance = performance;
  h.render_info = render_info;
  // Room for the header, which is copied in last because it needs the section sizes.
  std::vector<u8> out(64);
  const std::vector<u8> *sections[] = {&beh, &pool, &chan, &voice, &eff, &splitters, &mix, &sink};
  for (const std::vector<u8> *s : sections)
    out.insert(out.end(), s->begin(), s->end());
  out.resize(out.size() + performance + render_info + extra);
  // The extra bytes stay outside the total, so a test can send data past the end the header
  // declares.
  h.total = (u32)out.size() - extra;
  if (tweak) tweak(&h);
  memcpy(out.data(), &h, sizeof h);
  return out;
}

void route_to_device(UpdateBuilder &b, int buffers, int inputs) {
  b.mixes[0].in_use = 1;
  b.mixes[0].buffer_count = buffers;
  b.mixes[0].volume = 1;
  b.sinks[0].type = SINK_DEVICE;
  b.sinks[0].in_use = 1;
  b.sinks[0].input_count = (u32)inputs;
  for (int c = 0; c < inputs; c++) b.sinks[0].inputs[c] = (int8_t)c;
  b.channels.resize(1);
  b.channels[0].mix[0] = 1;
}

SentUpdate place_update(const std::vector<u8> &input, u64 out_size) {
  SentUpdate s;
  u8 *in = static_cast<u8 *>(low_alloc(input.size()));
  // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
  if (!input.empty()) memcpy(in, input.data(), input.size());
  s.response = static_cast<u8 *>(low_alloc(out_size));
  s.in = static_cast<AudrenBuffer *>(low_alloc(sizeof(AudrenBuffer)));
  s.out = static_cast<AudrenBuffer *>(low_alloc(sizeof(AudrenBuffer)));
  s.perf = static_cast<AudrenBuffer *>(low_alloc(sizeof(AudrenBuffer)));
  *s.in = {low_addr(in), input.size()};
  *s.out = {low_addr(s.response), out_size};
  *s.perf = {0, 0};
  return s;
}

u8 *send_update(AudioRenderer *r, const UpdateBuilder &b, u64 out_size) {
  SentUpdate s = place_update(b.bytes(), out_size);
  audren_update(r, s.out, s.perf, s.in);
  return s.response;
}
