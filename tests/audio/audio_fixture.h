// Shared helpers of the audio tests: guest-range memory below 2 GiB, renderers without a render
// thread, and a builder of update requests as the game lays them out.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "audio/audio_mixer.h"
#include "audio/audren_int.h"

// A block of zeroed memory at a low address, which passes the client-buffer check as the game's
// memory does. Freed all together by low_reset.
void *low_alloc(size_t size);
void low_reset(void);
// The block low_alloc hands out from: [*lo, *hi).
void low_range(u64 *lo, u64 *hi);
inline u64 low_addr(const void *p) { return (u64)(uintptr_t)p; }

// The open parameters of test_params with 24 mix buffers, two submixes, two sinks, two splitters
// and four splitter destinations (the fuzz target's renderer and its seeds').
AudrenParameter routing_params(void);
// Open parameters: 48000 Hz, 240 samples, 6 mix buffers, 4 voices, 2 effects, 1 sink, revision
// "REV:" (10).
AudrenParameter test_params(void);
// The revision word "REV" + c.
inline u32 rev_word(char c) { return 'R' | 'E' << 8 | 'V' << 16 | (u32)(u8)c << 24; }

// A renderer with its tables and mixer but no render thread and no event: frames are run by the
// test with audren_frame.
AudioRenderer *bare_renderer(const AudrenParameter &p);
void bare_free(AudioRenderer *r);
// The renderer's tables, for tests that look at them while no frame or update runs.
inline ServerVoice &sv(AudioRenderer *r, int i) NO_THREAD_SAFETY_ANALYSIS { return r->voices[i]; }
inline AudrenPoolIn &pool(AudioRenderer *r, int i) NO_THREAD_SAFETY_ANALYSIS { return r->pools[i]; }
inline AudrenMixIn &mix(AudioRenderer *r, int i) NO_THREAD_SAFETY_ANALYSIS { return r->mixes[i]; }

// An update request for the counts of p, every section well formed and empty of meaning until
// the test fills it.
struct UpdateBuilder {
  explicit UpdateBuilder(const AudrenParameter &p, u32 revision);
  u32 revision;
  int V, E, S, M;
  std::vector<AudrenPoolIn> pools;
  std::vector<AudrenChannelIn> channels;
  std::vector<AudrenVoiceIn> voices;
  std::vector<AudrenBiquadFloat> float_filters;  // two per voice, for revision 15 and above
  std::vector<AudrenEffectIn> effects;
  std::vector<u8> splitters;
  std::vector<AudrenMixIn> mixes;  // the full form
  std::vector<u8> mix_section;     // used instead of mixes when not empty
  std::vector<AudrenSinkIn> sinks;
  u32 performance = 0;
  u32 render_info = 0;
  u64 behavior_flags = 0;
  // Changes made to the header after it is filled in (sizes, total).
  void (*tweak)(AudrenHeader *h) = nullptr;
  int extra = 0;  // bytes added after the last section

  std::vector<u8> bytes() const;
};

// The final mix in use with `buffers` buffers at volume 1, sink 0 a device sink reading its first
// `inputs` buffers, and one channel resource sending to mix buffer 0.
void route_to_device(UpdateBuilder &b, int buffers, int inputs);

// A request placed in low memory with its output buffer and the three descriptors.
struct SentUpdate {
  AudrenBuffer *out, *perf, *in;
  u8 *response;
};
SentUpdate place_update(const std::vector<u8> &input, u64 out_size);
// Builds, places and sends b to r; the response bytes (out_size of them).
u8 *send_update(AudioRenderer *r, const UpdateBuilder &b, u64 out_size = 0x10000);
