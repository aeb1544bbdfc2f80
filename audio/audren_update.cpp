// The update request: every section of the game's input block checked and applied, then the
// response written.
#include <cmath>
#include <cstring>

#include "audio/audio_mixer.h"
#include "audio/audren_int.h"
#include "core/base/host.h"

namespace {

// A request is applied in one hold of the renderer lock, so the render thread never mixes from a
// half-updated state. Reader first walks the input and the section sizes are checked; then
// channels, voices, effects, routing and sinks are applied, and the response is written from the
// resulting state. Wave buffers are only queued here as pending; the next frame's prepare step
// makes them valid. A malformed request ends the process, so the failure paths neither undo
// changes nor release the lock.
[[noreturn]] void fail(const char *what) { rt_fatal("audren: %s", what); }

// The read position in the input block.
struct Reader {
  const u8 *base;
  u64 at;
  u64 total;
  // The next section of size bytes, which must end at or before total.
  const u8 *take(const char *name, u32 size) {
    // at is compared first because total - at would wrap for a total below the 64 header bytes.
    // With at 64 and total 80, a size of 16 passes and 17 fails.
    if (at > total || size > total - at) {
      rt_log("audren: input section %s (%u bytes) overruns the request", name, size);
      fail("update input section size");
    }
    const u8 *p = base + at;
    at += size;
    return p;
  }
};

// A recursive filter feeds its output back, so a single NaN or infinity would stay in its history.
bool biquad_finite(const float *v, int n) {
  for (int i = 0; i < n; i++)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// A new wave buffer must name memory of the game, as must what an ADPCM voice reads beside it.
void check_wave_buffer(const AudrenWaveBuffer &b) {
  if (!audio_buffer_empty(b)) audren_guest(b.address, b.size);
  if (b.context_address && b.context_size) audren_guest(b.context_address, b.context_size);
}

void update_voice(AudioRenderer *r, const AudrenVoiceIn &in) REQUIRES(r->lock) {
  if (in.id >= (u32)r->param.voice_count) fail("voice id out of range");
  ServerVoice *v = &r->voices[in.id];
  // A new or unused voice loses its queue, position, decoder and filter history, so nothing of the
  // previous sound carries over. The drop count survives; clear_voice_drop is what resets it.
  if (in.is_new || !in.in_use) {
    u32 drops = v->drops;
    v->played = 0;
    v->consumed = 0;
    memset(v->valid, 0, sizeof v->valid);
    memset(v->pending, 0, sizeof v->pending);
    v->state = SV_STOPPED;
    v->flush = v->flush_from = 0;
    v->index = 0;
    v->offset = 0;
    v->fraction = 0;
    v->loops_done = 0;
    v->adpcm = AudrenAdpcm{};
    memset(v->biquad_state, 0, sizeof v->biquad_state);
    v->drops = drops;
  }
  v->in = in;
  v->use_float_biquads = 0;
  // An unused voice keeps its new record but stays stopped and queues nothing.
  if (!in.in_use) return;
  if (in.wave_buffer_index >= 4) fail("wave buffer index");
  // A stop turns a playing or paused voice to SV_STOPPING, leaving the stop itself to the next
  // frame; a voice already stopped stays so.
  if (in.play_state == PLAY_STARTED)
    v->state = SV_STARTED;
  else if (in.play_state == PLAY_PAUSED)
    v->state = SV_PAUSED;
  else if (v->state != SV_STOPPED)
    v->state = SV_STOPPING;
  // The ADPCM coefficient table is read by the mixer whenever the voice plays.
  if (in.sample_format == 6 && in.extra_address && in.extra_size) audren_guest(in.extra_address, in.extra_size);
  for (int k = 0; k < 4; k++) {
    // For a buffer marked sent the server's own copy stands; taking it again would queue it twice.
    if (in.wave_buffers[k].sent) continue;
    check_wave_buffer(in.wave_buffers[k]);
    v->buffers[k] = in.wave_buffers[k];
    v->buffers[k].sent = 0;
    v->pending[k] = 1;
  }
  // Flush counts add up, since several requests may arrive before a frame handles them; the start
  // index is simply the latest.
  v->flush += in.flush_wave_buffer_count;
  v->flush_from = in.wave_buffer_index;
  if (in.clear_voice_drop) v->drops = 0;
}

}  // namespace

u32 audren_response_size(int rev, int voices, int effects, int sinks) {
  u32 effect_out = rev >= 9 ? 144 : 16;
  // 272 is the header's 64, behavior 176, performance 16 and render info 16. Two voices, one
  // effect and one sink at revision 9 give 272 + 144 + 32 + 144 + 32 = 624.
  return 272 + (u32)(4 * voices + effects) * 16 + (u32)voices * 16 + (u32)effects * effect_out + (u32)sinks * 32;
}

void audren_update(AudioRenderer *r, const AudrenBuffer *output_desc, const AudrenBuffer *perf_desc,
                   const AudrenBuffer *input_desc) {
  const AudrenBuffer output = *static_cast<const AudrenBuffer *>(audren_guest((u64)(uintptr_t)output_desc, 16));
  const AudrenBuffer perf = *static_cast<const AudrenBuffer *>(audren_guest((u64)(uintptr_t)perf_desc, 16));
  const AudrenBuffer input = *static_cast<const AudrenBuffer *>(audren_guest((u64)(uintptr_t)input_desc, 16));
  plat_mutex_lock(&r->lock);
  // Logged before the checks, so a first request that fails still leaves its addresses and sizes
  // in the log.
  if (!r->logged)
    rt_log("audren: RequestUpdate in=%#llx+%#llx out=%#llx+%#llx perf=%#llx+%#llx", (unsigned long long)input.addr,
           (unsigned long long)input.size, (unsigned long long)output.addr, (unsigned long long)output.size,
           (unsigned long long)perf.addr, (unsigned long long)perf.size);
  if (input.size == 0 || output.size == 0) fail("RequestUpdate buffers");
  if (input.size < 64) fail("update input too small");
  const u8 *in = static_cast<const u8 *>(audren_guest(input.addr, input.size));
  AudrenHeader h;
  memcpy(&h, in, sizeof h);
  // This has to hold before Reader takes h.total as its limit, because only input.size bytes were
  // range-checked.
  if (input.size < h.total) fail("update total size");
  r->revision = h.revision;
  int rev = audren_revision_number(h.revision);
  const u32 V = (u32)r->param.voice_count, E = (u32)r->param.effect_count, S = (u32)r->param.sink_count;
  const int M = r->param.submix_count;
  if (!r->logged) {
    rt_log("audren: update REV%d sizes behavior=%u pools=%u voices=%u channels=%u effects=%u mixes=%u sinks=%u "
           "perf=%u splitters=%u render=%u total=%u out=%llu perf_out=%llu",
           rev, h.behavior, h.memory_pools, h.voices, h.voice_resources, h.effects, h.mixes, h.sinks, h.performance,
           h.splitters, h.render_info, h.total, (unsigned long long)output.size, (unsigned long long)perf.size);
    r->logged = 1;
  }
  Reader rd{in, 64, h.total};
  if (h.behavior != 16) fail("behavior section size");
  const u8 *behavior = rd.take("behavior", h.behavior);
  memcpy(&r->behavior_flags, behavior + 8, 8);
  // Four pools per voice and one per effect: 24 voices and 2 effects need 98 records, 3136 bytes.
  if (h.memory_pools != (4 * V + E) * 32) fail("memory pool section size");
  const u8 *pools = rd.take("memory pools", h.memory_pools);
  // Fewer than six channels per voice are allowed; a channel the request doesn't name keeps its
  // earlier record.
  if (h.voice_resources % 112 != 0 || h.voice_resources / 112 > 6 * V) fail("voice channel section size");
  const u8 *channels = rd.take("voice channels", h.voice_resources);
  // The word "REv?" gives 63 - 48 = 15, and so the 392-byte record.
  const u32 voice_size = rev >= 15 ? AUDREN_VOICE_V2 : AUDREN_VOICE_V1;
  if (h.voices != V * voice_size) fail("voice section size");
  const u8 *voices = rd.take("voices", h.voices);
  if (h.effects != E * 192) fail("effect section size");
  const u8 *effects = rd.take("effects", h.effects);
  const u8 *splitters = rd.take("splitters", h.splitters);
  const u8 *mixes = rd.take("mixes", h.mixes);
  if (h.sinks != S * 320) fail("sink section size");
  const u8 *sinks = rd.take("sinks", h.sinks);
  // These two sections are stepped over for the position alone; their contents are not read.
  rd.take("performance", h.performance);
  rd.take("render info", h.render_info);
  if (rd.at != h.total) fail("unconsumed update input");

  for (u32 i = 0; i < h.voice_resources / 112; i++) {
    AudrenChannelIn c;
    memcpy(&c, channels + i * 112, sizeof c);
    if (c.id >= 6 * V) fail("channel resource id");
    r->channels[c.id] = c;
  }
  for (u32 i = 0; i < V; i++) {
    const u8 *rec = voices + (u64)i * voice_size;
    AudrenVoiceIn v;
    AudrenBiquadFloat fb[2] = {};
    if (rev >= 15) {
      memcpy(fb, rec + AUDREN_VOICE_V2_FILTERS, sizeof fb);
      for (int k = 0; k < 2; k++) {
        // A disabled filter may hold any values, so it is not checked.
        if (!fb[k].enable) continue;
        if (!biquad_finite(fb[k].numerator, 3)) fail("voice biquad numerator");
        if (!biquad_finite(fb[k].denominator, 2)) fail("voice biquad denominator");
      }
      // Rebuilds the 368-byte form: 36 leading bytes, zeroed filters, then the 308 bytes from 84
      // on moved to offset 60. The filters themselves travel in fb, with just their enable flags
      // copied across.
      memset(&v, 0, sizeof v);
      memcpy(&v, rec, AUDREN_VOICE_V2_FILTERS);
      memcpy(reinterpret_cast<u8 *>(&v) + offsetof(AudrenVoiceIn, wave_buffer_count), rec + AUDREN_VOICE_V2_TAIL,
             AUDREN_VOICE_V1 - offsetof(AudrenVoiceIn, wave_buffer_count));
      v.biquads[0].enable = fb[0].enable;
      v.biquads[1].enable = fb[1].enable;
    } else {
      memcpy(&v, rec, sizeof v);
    }
    // Must come before the lines below: it checks the id they index with, and it clears the flag
    // they set.
    update_voice(r, v);
    ServerVoice *sv = &r->voices[v.id];
    sv->use_float_biquads = rev >= 15;
    if (rev >= 15) memcpy(sv->float_biquads, fb, sizeof fb);
  }
  if (E) memcpy(r->effects, effects, (size_t)E * 192);
  audio_mixer_update_effects(r);
  // Splitter and mix sizes are not compared with counts here, so their lengths go along. The mix
  // count is one more than the submixes.
  audio_mixer_update_routing(r, splitters, h.splitters, mixes, h.mixes, M + 1);
  memcpy(r->sinks, sinks, (size_t)S * 320);

  const u32 effect_out = rev >= 9 ? 144 : 16;
  const u32 need = audren_response_size(rev, (int)V, (int)E, (int)S);
  if (output.size < need) {
    rt_log("audren: output needs %u bytes, the client gave %llu (effect out %u)", need,
           (unsigned long long)output.size, effect_out);
    fail("update output size");
  }
  u8 *out = static_cast<u8 *>(audren_guest(output.addr, output.size));
  // Clears the whole buffer, so the code below writes only the fields that carry a value.
  memset(out, 0, output.size);
  AudrenHeader oh = {};
  u32 c4 = h.revision >> 24;
  // The reply spells "REV" whatever case came in, and its last character is at least '1'.
  oh.revision = 'R' | 'E' << 8 | 'V' << 16 | (c4 < '1' ? (u32)'1' : c4) << 24;
  oh.behavior = 176;
  oh.memory_pools = (4 * V + E) * 16;
  oh.voices = V * 16;
  oh.effects = E * effect_out;
  oh.sinks = S * 32;
  oh.performance = 16;
  oh.render_info = 16;
  oh.total = need;
  memcpy(out, &oh, sizeof oh);
  u8 *w = out + 64;
  for (u32 i = 0; i < 4 * V + E; i++, w += 16) {
    AudrenPoolIn p;
    memcpy(&p, pools + (u64)i * 32, sizeof p);
    // Requests are granted at once, 2 becoming 3 and 4 becoming 5; other states are echoed
    // unchanged.
    if (p.state == POOL_REQUEST_DETACH) p.state = POOL_DETACHED;
    if (p.state == POOL_REQUEST_ATTACH) p.state = POOL_ATTACHED;
    r->pools[i] = p;
    memcpy(w, &p.state, 4);
  }
  for (u32 i = 0; i < V; i++, w += 16) {
    const ServerVoice &v = r->voices[i];
    AudrenVoiceOut o = {v.played, v.consumed, v.drops};
    memcpy(w, &o, sizeof o);
  }
  for (u32 i = 0; i < E; i++, w += effect_out) {
    w[0] = r->effects[i].enabled ? 3 : 4;
    // The long record has 128 bytes of statistics after its first 16; the short one has no room
    // for them.
    if (effect_out == 144) audio_mixer_effect_result(r, (int)i, w + 16, 128);
  }
  for (u32 i = 0; i < S; i++, w += 32) {
    u32 written = r->sinks[i].type == SINK_CIRCULAR ? audio_mixer_sink_written(r, (int)i) : 0;
    memcpy(w, &written, 4);
  }
  // Passes the 16 performance and 176 behavior bytes, left zero, so the frame count starts the
  // last 16 bytes.
  w += 192;
  memcpy(w, &r->elapsed_frames, 8);
  plat_mutex_unlock(&r->lock);
}
