// Each mix effect on one block of 6 channels (240 and 1024 samples, noise in, separate output
// buffers) against copying the same buffers: x_copy is the effect's time over the copy's, so
// the cost of an effect reads as "so many buffer copies". The tail rows run the recursive effects
// on silence after noise, where their states decay into denormal floats.
#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "audio/audio_fx_slot.h"
#include "bench/bench_smoke.h"

namespace {

constexpr u32 CH = 6;

// The buffers an effect runs on: indices 0 to 5 are the inputs, 6 to 11 the outputs. The frame
// points at this object's own members (ptr, reported, and the object itself as guest_ctx), so a
// Block must stay where it was built, neither copied nor moved.
struct Block {
  std::vector<std::vector<float>> buf;
  std::vector<float *> ptr;
  std::vector<u8> guest;
  AudioFxFrame frame;
  u32 reported = 0;

  explicit Block(u32 samples) : buf(2 * CH, std::vector<float>(samples)) {
    u32 seed = 12345;
    for (auto &b : buf) {
      for (float &v : b) {
        // A linear congruential step that wraps at 32 bits, with a fixed seed so that each run
        // gets the same noise. Read as signed and scaled, it lies in -0.5 to 0.5: 0x40000000 gives
        // 0.25.
        seed = seed * 1664525u + 1013904223u;
        v = float(i32(seed)) / 2147483648.0f * 0.5f;
      }
      ptr.push_back(b.data());
    }
    // Room for 64 bytes and then two areas of 128 bytes plus 65536 four-byte samples, 524608 bytes
    // in total. The first area starts at 64 and the second at 262336, as record() sets them for
    // the aux and capture effects; a larger capacity there needs more room here.
    guest.resize(64 + 2 * (128 + 4 * 65536), 0);
    frame.buf = ptr.data();
    frame.buffer_count = 2 * CH;
    frame.frame = samples;
    frame.revision = 15;
    // A guest address is simply an offset into the vector. The length is ignored, so the offsets
    // in a record must keep the whole access inside it.
    frame.guest = [](void *ctx, u64 addr, u64) {
      return static_cast<Block *>(ctx)->guest.data() + addr;
    };
    frame.guest_ctx = this;
    frame.reported = &reported;
  }
  // The baseline: the same six inputs into the same six outputs, 5760 bytes for 240 samples.
  void copy() {
    for (u32 c = 0; c < CH; c++) memcpy(ptr[CH + c], ptr[c], frame.frame * sizeof(float));
  }
};

template <class T>
void wire_io(T &p) {
  for (u8 c = 0; c < CH; c++) {
    p.input[c] = c;
    p.output[c] = u8(CH + c);
  }
}

// Builds the parameter record as the slot code takes it: the type's struct, zeroed apart from the
// fields set here, at the front of AUDIO_FX_WIRE zero bytes. A type without a case yields a record
// of zeros.
std::vector<u8> record(u32 type) {
  std::vector<u8> w(AUDIO_FX_WIRE, 0);
  switch (type) {
    case AUDIO_FX_BUFFER_MIX: {
      AudrenBufferMixParam p{};
      wire_io(p);
      p.count = CH;
      for (float &v : p.volume) v = 0.7f;
      memcpy(w.data(), &p, sizeof p);
      break;
    }
    case AUDIO_FX_AUX:
    case AUDIO_FX_CAPTURE: {
      AudrenAuxParam p{};
      wire_io(p);
      p.channels = CH;
      p.capacity = 65536;
      p.send_info = 64;  // offsets into the block's stand-in guest memory
      p.return_info = 64 + 128 + 4 * 65536;
      memcpy(w.data(), &p, sizeof p);
      break;
    }
    case AUDIO_FX_DELAY: {
      AudrenDelayParam p{};
      wire_io(p);
      p.channels = p.channel_max = CH;
      p.delay_max = 500;
      p.delay = 300;
      // Hertz times 16384, 786432000, which still fits in 32 bits. The reverb below takes
      // kilohertz times 16384 instead, and the 3D reverb plain hertz.
      p.sample_rate = 48000u * 16384;
      p.in_gain = p.out_gain = p.dry_gain = 8192;
      p.feedback = 10000;
      p.spread = 4000;
      p.lowpass = 6000;
      memcpy(w.data(), &p, sizeof p);
      break;
    }
    case AUDIO_FX_REVERB: {
      AudrenReverbParam p{};
      wire_io(p);
      p.channels = p.channel_max = CH;
      p.sample_rate = 48 * 16384;
      p.early_mode = 1;
      p.late_mode = 1;
      p.early_gain = p.late_gain = p.reverb_gain = p.out_gain = p.dry_gain = 12000;
      p.pre_delay = 10 * 16384;
      p.decay = 2 * 16384;
      p.hf_decay = 8000;
      p.coloration = 4000;
      memcpy(w.data(), &p, sizeof p);
      break;
    }
    case AUDIO_FX_REVERB3D: {
      Reverb3dParam p{};
      wire_io(p);
      p.channels = p.channel_max = CH;
      p.sample_rate = 48000;
      p.room_hf = -300;
      p.hf_reference = 5000;
      p.decay_time = 1.5f;
      p.hf_decay_ratio = 0.7f;
      p.room_gain = -500;
      p.reflections_gain = -1000;
      p.reverb_gain = -800;
      p.diffusion = 100;
      p.reflection_delay = 0.02f;
      p.reverb_delay = 0.04f;
      p.density = 100;
      p.dry_gain = 0.5f;
      memcpy(w.data(), &p, sizeof p);
      break;
    }
    case AUDIO_FX_BIQUAD: {
      AudrenBiquadEffectV2 p{};
      wire_io(p);
      p.channels = CH;
      p.numerator[0] = 0.2f;
      p.numerator[1] = 0.4f;
      p.numerator[2] = 0.2f;
      p.denominator[0] = 0.6f;
      p.denominator[1] = -0.2f;
      memcpy(w.data(), &p, sizeof p);
      break;
    }
    case AUDIO_FX_LIMITER: {
      AudrenLimiterParam p{};
      wire_io(p);
      p.channels = p.channel_max = CH;
      p.attack = 0.5f;
      p.release = 0.01f;
      p.threshold = 0.3f;
      p.input_gain = p.output_gain = 1;
      p.delay_min = 48;
      p.delay_max = 96;
      p.statistics_enabled = 1;
      memcpy(w.data(), &p, sizeof p);
      break;
    }
    case AUDIO_FX_COMPRESSOR: {
      AudrenCompressorParam p{};
      wire_io(p);
      p.channels = p.channel_max = CH;
      p.threshold = -12;
      p.ratio = 3;
      p.input_gain = 0.01f;
      p.attack = 0.2f;
      p.release = 0.005f;
      p.makeup = 1;
      memcpy(w.data(), &p, sizeof p);
      break;
    }
    default: break;
  }
  return w;
}

using Clock = std::chrono::steady_clock;

// Sets up one slot, runs it once untimed, optionally brings it into its tail, then times the
// effect and afterwards an equal number of copies. The slot keeps its state between iterations, so
// the timed blocks carry on from the warm-up.
void BM_AudioFx(benchmark::State &state) {
  const u32 type = u32(state.range(0)), samples = u32(state.range(1));
  // tail 2: the same tail with denormals flushed to zero (MXCSR FTZ and DAZ), as a render
  // thread could run.
  const unsigned csr = _mm_getcsr();
  // Set before the slot is made, so the warm-up and the copies run in the same mode as the timed
  // blocks.
  if (state.range(2) == 2) _mm_setcsr(csr | 0x8040);
  Block b(samples);
  EffectState s;
  auto w = record(type);
  audio_fx_slot_update(&s, type, true, true, w.data(), b.frame.revision);
  audio_fx_slot_run(&s, true, b.frame);  // the 3D reverb is made at its first frame
  if (state.range(2)) {
    // The tail: noise has filled the lines, then the input falls silent and the recursions
    // decay towards the smallest floats.
    const int scale = bench_smoke() ? 1 : 10;
    // Outside smoke runs this is 400 blocks of noise, 96000 samples or 2 s at 48 kHz, then 4000
    // blocks of silence, 20 s.
    for (int i = 0; i < 40 * scale; i++) audio_fx_slot_run(&s, true, b.frame);
    // Only the inputs are cleared; what the effect remembers lives in the slot, and that is what
    // has to decay.
    for (u32 c = 0; c < CH; c++) std::fill(b.buf[c].begin(), b.buf[c].end(), 0.0f);
    for (int i = 0; i < 400 * scale; i++) audio_fx_slot_run(&s, true, b.frame);
  }
  u64 blocks = 0;
  auto t0 = Clock::now();
  for (auto _ : state) {
    audio_fx_slot_run(&s, true, b.frame);
    // Makes the compiler treat the buffers as read, so the work before it cannot be dropped.
    benchmark::ClobberMemory();
    blocks++;
  }
  const double fx_ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
  auto t1 = Clock::now();
  // As many copies as effect blocks, so the two totals divide directly: 3 ms against 0.1 ms gives
  // an x_copy of 30.
  for (u64 i = 0; i < blocks; i++) {
    b.copy();
    benchmark::ClobberMemory();
  }
  const double copy_ns = std::chrono::duration<double, std::nano>(Clock::now() - t1).count();
  audio_fx_slot_free(&s);
  // The control register belongs to the thread, so without this the benchmarks run after it would
  // inherit the flushing.
  _mm_setcsr(csr);
  state.counters["x_copy"] = copy_ns > 0 ? fx_ns / copy_ns : 0;
  state.counters["ns_per_block"] = blocks ? fx_ns / double(blocks) : 0;
  // An item is one sample of one channel, 1440 for a block of 240.
  state.SetItemsProcessed(int64_t(blocks) * samples * CH);
}

// Nine types at two sizes without a tail, then six types at 240 samples with both tails: 30 rows.
// Buffer mix, aux and capture get no tail rows.
void args(benchmark::internal::Benchmark *b) {
  b->ArgNames({"type", "samples", "tail"});
  for (u32 type : {AUDIO_FX_BUFFER_MIX, AUDIO_FX_AUX, AUDIO_FX_DELAY, AUDIO_FX_REVERB,
                   AUDIO_FX_REVERB3D, AUDIO_FX_BIQUAD, AUDIO_FX_LIMITER, AUDIO_FX_CAPTURE,
                   AUDIO_FX_COMPRESSOR})
    for (int samples : {240, 1024}) b->Args({int(type), samples, 0});
  for (u32 type : {AUDIO_FX_DELAY, AUDIO_FX_REVERB, AUDIO_FX_REVERB3D, AUDIO_FX_BIQUAD,
                   AUDIO_FX_LIMITER, AUDIO_FX_COMPRESSOR})
    for (int tail : {1, 2}) b->Args({int(type), 240, tail});
}
BENCHMARK(BM_AudioFx)->Apply(args);

}  // namespace
