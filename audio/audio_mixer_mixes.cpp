// After the voices: submixes sent on to their destinations, the final mix's effects, circular
// sinks written into the game's rings, and the device frame built from the device sink.
#include <cmath>
#include <cstring>

#include "audio/audren_fx_int.h"
#include "audio/audio_mixer.h"
#include "audio/audren_out_int.h"
#include "core/base/bytes.h"
#include "core/base/host.h"

namespace {

// Carries the frame from the mix buffers to the output. Submixes run deepest first, each through
// its effects and then added into its destinations, so a chain of plain destinations is passed on
// link by link until it reaches mix 0. The final mix's effects run next, and only then do the
// sinks read the buffers, each applying the final mix's volume itself. Circular sinks write 16-bit
// samples into the game's memory, while the device sink becomes interleaved floats in
// output_scratch. The offsets must already be laid out for the frame.
bool mix_usable(const AudioRenderer *r, i32 mix) REQUIRES(r->lock) {
  return mix >= 0 && mix <= r->param.submix_count && r->mixes[mix].in_use;
}

// Capped at 24, the number of volumes a splitter destination holds.
int buffers_of(const AudrenMixIn &m) { return m.buffer_count < 24 ? m.buffer_count : 24; }

AUDIO_FMA_CLONES void add_into(Mixer *m, int target, const float *src,
                                                                float volume) {
  if (volume == 0 || target < 0 || target >= m->nbuf) return;
  // The count is read once: the stores into the buffer could otherwise be taken to change it,
  // which keeps the loop from being vectorised.
  const int frame = m->frame;
  float *dst = m->buf + (size_t)target * (size_t)frame;
  for (int i = 0; i < frame; i++) dst[i] = std::fmaf(volume, src[i], dst[i]);
}

const float *mix_buffer(Mixer *m, int b) {
  return b >= 0 && b < m->nbuf ? m->buf + (size_t)b * (size_t)m->frame : nullptr;
}

// Counts the steps along dest_mix_id until the final mix, or a mix that cannot be used, is
// reached. For 3 to 2 to 1 to 0 it gives 3 for mix 3 and 1 for mix 1.
int depth(const AudioRenderer *r, int mix) REQUIRES(r->lock) {
  int d = 0;
  i32 at = mix;
  // The limit ends the walk when mixes point at each other in a circle.
  while (d < 64) {
    at = r->mixes[at].dest_mix_id;
    d++;
    if (at <= 0 || at > r->param.submix_count || !r->mixes[at].in_use) break;
  }
  return d;
}

void send(AudioRenderer *r, int src) REQUIRES(r->lock) {
  Mixer *m = r->mixer;
  const AudrenMixIn &mix = r->mixes[src];
  const float volume = mix.volume;
  const int nsrc = buffers_of(mix);
  // Without a valid splitter id the mix goes straight to dest_mix_id through its own matrix of
  // volumes, one for each pair of source and destination buffers.
  if (mix.dest_splitter_id == 0xFFFFFFFFu || mix.dest_splitter_id >= (u32)m->nsplit) {
    const i32 dst = mix.dest_mix_id;
    if (!mix_usable(r, dst)) return;
    const int ndst = buffers_of(r->mixes[dst]);
    for (int i = 0; i < nsrc; i++) {
      const float *in = mix_buffer(m, m->offset[src] + i);
      if (!in) continue;
      for (int j = 0; j < ndst; j++) add_into(m, m->offset[dst] + j, in, mix.mix[i][j] * volume);
    }
    return;
  }
  const SplitInfo &s = m->split[mix.dest_splitter_id];
  // The uncapped count is the stride, because the splitter's list is interleaved by source buffer:
  // with 2 buffers and 6 entries, buffer 0 feeds entries 0, 2 and 4 and buffer 1 feeds 1, 3 and 5.
  // A stride of at least 1 keeps the loop moving.
  const int stride = mix.buffer_count > 0 ? mix.buffer_count : 1;
  for (int i = 0; i < nsrc; i++) {
    const float *in = mix_buffer(m, m->offset[src] + i);
    if (!in) continue;
    for (i32 e = i; e < s.ndest; e += stride) {
      const i32 id = s.ids[e];
      if (id < 0 || id >= m->ndest) continue;
      SplitDest *d = &m->dest[id];
      if (!d->used || !mix_usable(r, d->dest)) continue;
      // The result may be the shared scratch, which the next destination overwrites, so it is
      // added in before moving on.
      const float *f = splitter_filter(d, in, m->filter_scratch, m->frame);
      const int ndst = buffers_of(r->mixes[d->dest]);
      for (int j = 0; j < ndst; j++) add_into(m, m->offset[d->dest] + j, f, d->vol[j] * volume);
    }
  }
}

int16_t to_pcm16(float gain, float x) {
  const float v = gain * x * 32768.0f;
  // NaN and infinities become silence, as converting them to an integer is undefined.
  if (!std::isfinite(v)) return 0;
  // Full scale does not fit: 1.0 at gain 1 gives 32768 and is held at 32767, while 0.5 gives
  // 16384.
  if (v >= 32767.0f) return 32767;
  return (int16_t)std::trunc(v < -32768.0f ? -32768.0f : v);
}

void circular_sink(AudioRenderer *r, int i) REQUIRES(r->lock) {
  Mixer *m = r->mixer;
  // A circular sink keeps its parameters in the bytes of the name field: address at 0, size at 8,
  // channel count at 12, format at 24 and one input index per channel from 28.
  const u8 *p = reinterpret_cast<const u8 *>(r->sinks[i].name);
  const u64 address = rd64(p);
  const u32 size = rd32(p + 8), channels = rd32(p + 12);
  const u8 format = p[24];
  if (!address || !size) return;
  // An even size keeps a 2-byte sample from straddling the ring's end, since the position starts
  // at 0 and moves by 2.
  if (channels < 1 || channels > 6 || format != 2 || size > 0x10000000 || size % 2)
    rt_fatal("circular audio sink parameters");
  // A different ring starts over from its beginning, with its reported position back at 0.
  if (address != m->sink_address[i] || size != m->sink_size[i]) {
    m->sink_address[i] = address;
    m->sink_size[i] = size;
    m->sink_offset[i] = m->sink_old[i] = m->sink_written[i] = 0;
  }
  u8 *ring = static_cast<u8 *>(audren_guest(address, size));
  const float gain = r->mixes[0].in_use ? r->mixes[0].volume : 1.0f;
  const u32 start = m->sink_offset[i];
  u32 at = start;
  // Channels are written one after another, each a whole frame long, not interleaved.
  for (u32 c = 0; c < channels; c++) {
    const u8 input = p[28 + c];
    if (input >= m->nbuf) rt_fatal("circular audio sink input index");
    const float *x = mix_buffer(m, input);
    for (int k = 0; k < m->frame; k++) {
      const int16_t v = to_pcm16(gain, x[k]);
      memcpy(ring + at, &v, 2);
      at = (at + 2) % size;
    }
  }
  // The reported position trails the writing. With 960 bytes a frame in a larger ring, the third
  // frame starts at 1920 and reports 960. The copy must come before sink_old is replaced.
  m->sink_written[i] = m->sink_old[i];
  m->sink_old[i] = start;
  m->sink_offset[i] = at;
}

float clamp1(float v) {
  // NaN fails both comparisons below and would pass through unchanged.
  if (std::isnan(v)) return 0;
  return v < -1 ? -1 : v > 1 ? 1 : v;
}

void device_frame(AudioRenderer *r, const AudrenSinkIn *sink, int ch) REQUIRES(r->lock) {
  Mixer *m = r->mixer;
  float *out = m->output_scratch;
  // The caller has zeroed the output, so returning here leaves silence; this is also the path when
  // only circular sinks are in use.
  if (!sink || sink->input_count < 1 || sink->input_count > 6) return;
  float gain = audren_out.audio_out_host_gain();
  if (r->mixes[0].in_use) gain *= r->mixes[0].volume;
  const int n = (int)sink->input_count;
  const float *in[6] = {};
  for (int c = 0; c < n; c++) in[c] = mix_buffer(m, sink->inputs[c]);
  const int frame = m->frame;
  if (ch == 6) {
    for (int k = 0; k < frame; k++) {
      for (int c = 0; c < n; c++) out[k * 6 + c] = clamp1(gain * (in[c] ? in[c][k] : 0.0f));
      // A single input goes to both front channels; other channels without an input keep their
      // zeros.
      if (n == 1) out[k * 6 + 1] = out[k * 6];
    }
    return;
  }
  // The default fold-down takes inputs 2 and 4 or 5 at about 1/√2, roughly 3 dB down; input 3 is
  // left out of stereo.
  float a = 1.0f, b = 0.7071f, cc = 0.7071f;
  if (n == 6 && sink->downmix_enabled) {
    a = sink->downmix[0];
    b = sink->downmix[1];
    cc = sink->downmix[2];
  }
  for (int k = 0; k < frame; k++) {
    auto s = [&](int c) { return in[c] ? in[c][k] : 0.0f; };
    float left, right;
    if (n == 1) {
      left = right = s(0);
    } else if (n < 6) {
      left = s(0);
      right = s(1);
    } else {
      left = a * s(0) + b * s(2) + cc * s(4);
      right = a * s(1) + b * s(2) + cc * s(5);
    }
    out[k * 2] = clamp1(left * gain);
    out[k * 2 + 1] = clamp1(right * gain);
  }
}

}  // namespace

int audio_mix_order(AudioRenderer *r, int *order) {
  int n = 0, dep[256];
  for (int m = 1; m <= r->param.submix_count && n < 256; m++)
    if (r->mixes[m].in_use) order[n++] = m;
  for (int i = 0; i < n; i++) dep[i] = depth(r, order[i]);
  for (int i = 0; i < n; i++)
    for (int j = i + 1; j < n; j++)
      if (dep[j] > dep[i]) {
        // Depths and mix numbers are swapped together so that they stay paired.
        std::swap(dep[i], dep[j]);
        std::swap(order[i], order[j]);
      }
  return n;
}

int audio_mixer_mixes(AudioRenderer *r) {
  Mixer *m = r->mixer;
  int order[256];
  const int n = audio_mix_order(r, order);
  for (int i = 0; i < n; i++) {
    audren_fx.audio_fx_mix(r, order[i]);
    send(r, order[i]);
  }
  // Runs after the last submix has been added and before any sink reads the buffers.
  if (r->mixes[0].in_use) audren_fx.audio_fx_mix(r, 0);
  const AudrenSinkIn *device = nullptr;
  int circular = 0;
  for (int i = 0; i < r->param.sink_count; i++) {
    const AudrenSinkIn &s = r->sinks[i];
    if (!s.in_use || s.type != SINK_CIRCULAR) {
      // Forgetting the ring makes a sink that becomes circular again start from position 0.
      m->sink_address[i] = 0;
      m->sink_size[i] = m->sink_offset[i] = m->sink_old[i] = m->sink_written[i] = 0;
      // The first device sink in use is the one played.
      if (s.in_use && s.type == SINK_DEVICE && !device) device = &s;
      continue;
    }
    circular = 1;
    circular_sink(r, i);
  }
  const int ch = audren_out.audio_out_channels();
  memset(m->output_scratch, 0, sizeof(float) * (size_t)ch * (size_t)m->frame);
  if (!device && !circular) {
    if (!(m->reported & 32)) {
      m->reported |= 32;
      rt_log("audio: %s (%d)", "no device sink in use", r->param.sink_count);
    }
    return ch;
  }
  device_frame(r, device, ch);
  return ch;
}
