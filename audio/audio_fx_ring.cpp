// The auxiliary send/return (type 2) and capture (type 8) effects: rings of 32-bit samples in
// guest memory, a 128-byte header before them, shared with the game without a lock; the
// header's positions are the only handshake.
#include <initializer_list>

#include "audio/audio_fx_int.h"
#include "core/base/host.h"

namespace {

// Moves samples between a mix's buffers and guest rings as 32-bit integers, 1.0 being 32768. Both
// functions start at a position from the block header, lay the channels out one after another from
// there, one frame of samples each, and store the advanced position after the samples. The
// auxiliary effect also fills its outputs from a second ring, while capture only writes and keeps
// two counters. When disabled, both put READ, WRITE and COUNT_B back to 0.
enum : u32 { LIMIT_A = 8, LIMIT_B = 12, READ = 64, WRITE = 68, COUNT_A = 72, COUNT_B = 76 };

u32 word(const u8 *block, u32 at) {
  u32 v;
  memcpy(&v, block + at, sizeof v);
  return v;
}

void set_word(u8 *block, u32 at, u32 v) { memcpy(block + at, &v, sizeof v); }

// Ring samples go through copies: the game may place a block at any address.
i32 ring_get(const u8 *block, u64 i) {
  i32 v;
  memcpy(&v, block + 128 + 4 * i, sizeof v);
  return v;
}

void ring_put(u8 *block, u64 i, i32 v) { memcpy(block + 128 + 4 * i, &v, sizeof v); }

u8 *block_of(const AudioFxFrame &f, u64 addr, u32 capacity) {
  return f.guest(f.guest_ctx, addr, 128 + 4 * u64(capacity));
}

// count + t, at most limit - 1.
u32 raise(u32 count, u64 t, u32 limit) {
  // A limit of 0 gives top 0, so the counter stays at 0 instead of limit - 1 wrapping. The sum is
  // 64-bit so that a count near 2^32 also stops at top.
  u64 top = limit ? u64(limit) - 1 : 0;
  u64 v = u64(count) + t;
  return u32(v < top ? v : top);
}

}  // namespace

void audio_fx_aux(const EffectState *s, bool enabled, const AudioFxFrame &f) {
  auto p = audio_fx_read<AudrenAuxParam>(s->wire);
  if (!p.channels || !p.capacity || !p.send_info || !p.return_info) return;
  if (p.channels > 24 || p.capacity > 0x1000000) rt_fatal("auxiliary effect dimensions");
  u8 *send = block_of(f, p.send_info, p.capacity);
  u8 *ret = block_of(f, p.return_info, p.capacity);
  if (!enabled) {
    audio_fx_copy(f, p.input, p.output, p.channels, "auxiliary effect mix buffer");
    for (u32 at : {READ, WRITE, COUNT_B}) {
      set_word(send, at, 0);
      set_word(ret, at, 0);
    }
    return;
  }
  const u64 cap = p.capacity;
  const u64 write = word(send, WRITE), read = word(ret, READ);
  for (u32 c = 0; c < p.channels; c++) {
    float *in = audio_fx_buffer(f, p.input[c], "auxiliary effect mix buffer");
    float *out = audio_fx_buffer(f, p.output[c], "auxiliary effect mix buffer");
    const u64 base = u64(c) * f.frame;
    // A block may start anywhere up to the ring's end, and the modulo wraps the rest. With cap
    // 1000, frame 160, two channels and write 800, channel 1 starts at 960, wraps after 40
    // samples, and WRITE becomes (800 + 320) % 1000 = 120.
    const bool sending = base + write <= cap, returning = base + read <= cap;
    for (u32 k = 0; k < f.frame; k++) {
      const i32 v = audio_fx_quantise(in[k]);
      in[k] = float(v) / 32768.0f;
      if (sending) ring_put(send, (base + write + k) % cap, v);
      // Without a fitting return block the output is silence. The input sample was read first
      // because out may be the same buffer.
      out[k] = returning ? float(ring_get(ret, (base + read + k) % cap)) / 32768.0f : 0.0f;
    }
  }
  // The positions move when the last channel's block fitted.
  const u64 last = u64(p.channels - 1) * f.frame, step = u64(f.frame) * p.channels;
  if (last + write <= cap) set_word(send, WRITE, u32((write + step) % cap));
  if (last + read <= cap) set_word(ret, READ, u32((read + step) % cap));
}

void audio_fx_capture(const EffectState *s, bool enabled, const AudioFxFrame &f) {
  auto p = audio_fx_read<AudrenAuxParam>(s->wire);
  if (!p.channels || !p.capacity || !p.send_info) return;
  if (p.channels > 24 || p.capacity > 0x1000000) rt_fatal("capture effect dimensions");
  u8 *block = block_of(f, p.send_info, p.capacity);
  if (!enabled) {
    for (u32 at : {READ, WRITE, COUNT_B}) set_word(block, at, 0);
    return;
  }
  const u64 cap = p.capacity, w = word(block, WRITE), t = u64(p.channels) * f.frame;
  for (u32 c = 0; c < p.channels; c++) {
    float *in = audio_fx_buffer(f, p.input[c], "capture effect input buffer");
    const u64 base = w + u64(c) * f.frame;
    for (u32 k = 0; k < f.frame; k++) {
      const i32 v = audio_fx_quantise(in[k]);
      in[k] = float(v) / 32768.0f;
      if (base <= cap) ring_put(block, (base + k) % cap, v);
    }
  }
  if (w + u64(f.frame) * (p.channels - 1) <= cap) {
    const u32 count_b = word(block, COUNT_B);
    // The difference is signed and 64-bit: while COUNT_B is below LIMIT_B it is negative, where an
    // unsigned one would wrap to a huge value and raise COUNT_A.
    if (i64(count_b) - i64(word(block, LIMIT_B)) >= i64(cap))
      set_word(block, COUNT_A, raise(word(block, COUNT_A), t, word(block, LIMIT_A)));
    set_word(block, WRITE, u32((w + t) % cap));
    set_word(block, COUNT_B, raise(count_b, t, word(block, LIMIT_B)));
  }
}
