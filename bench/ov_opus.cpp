// The Opus decoder override against a bare opus_decode, on the build's 3-second 48 kHz stereo
// stream. The override's benchmark decodes the stream both ways in turn, in the same process,
// and reports the ratio (vs_bare: its time over libopus's own).
#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "cpu/hostfn.h"
#include "sdk/ov/ov_rows.h"

namespace {

const std::string kDir = KZV_MEDIA_DATA;

// packets points into file, so file must not change once they are listed. Moving a Stream keeps
// the pointers good; a copy would still point into the first one's bytes.
struct Stream {
  std::vector<u8> file;
  std::vector<std::pair<const u8 *, u64>> packets;  // header included
};

const Stream &stream() {
  static Stream s = [] {
    Stream s;
    std::ifstream f(kDir + "/stereo48.pkt", std::ios::binary);
    s.file.assign(std::istreambuf_iterator<char>(f), {});
    // Each packet has an 8-byte header whose first four bytes are the payload length, high byte
    // first. Bytes 00 00 01 02 mean 258, so n is 266.
    for (u64 at = 0; at + 8 <= s.file.size();) {
      const u8 *p = &s.file[at];
      u64 n = 8 + ((u64)p[0] << 24 | (u64)p[1] << 16 | (u64)p[2] << 8 | p[3]);
      // A packet cut off by the end of the file is dropped. A missing file leaves no packets at
      // all, which the rows report as an error.
      if (n > s.file.size() - at) break;
      s.packets.push_back({p, n});
      at += n;
    }
    return s;
  }();
  return s;
}

// Runs an override with the arguments already in c's registers. The result replaces x[0], so
// callers load that register again before each call. The lookup by name is part of the measured
// time.
u64 call(Cpu *c, const char *sym) {
  hostfn_override(sym)->fn(c);
  return c->x[0];
}

// One pass through the stream, each way; the samples decoded.
i64 pass_bare(OpusDecoder *d, opus_int16 *out) {
  i64 n = 0;
  // Bare libopus takes the payload without the header. 5760 samples per channel is the longest
  // Opus packet, 120 ms at 48 kHz.
  for (auto &p : stream().packets) n += opus_decode(d, p.first + 8, (opus_int32)(p.second - 8), out, 5760, 0);
  return n;
}

// The override takes each packet with its header. Returns samples per channel, or -1 at the first
// packet that fails.
i64 pass_override(Cpu *c, void *obj, opus_int16 *out) {
  i64 n = 0;
  u64 consumed = 0;
  i32 samples = 0;
  for (auto &p : stream().packets) {
    c->x[0] = (u64)(uintptr_t)obj;
    c->x[1] = (u64)(uintptr_t)&consumed;
    c->x[2] = (u64)(uintptr_t)&samples;
    c->x[3] = (u64)(uintptr_t)out;
    // The room in bytes: 5760 samples of two channels at two bytes each, 23040.
    c->x[4] = 5760 * 4;
    c->x[5] = (u64)(uintptr_t)p.first;
    c->x[6] = p.second;
    if (call(c, ov_sym::codec_Decode)) return -1;
    n += samples;
  }
  return n;
}

template <typename F>
double seconds_of(F f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_OpusBareDecode(benchmark::State &state) {
  if (stream().packets.empty()) return state.SkipWithError("no stereo48.pkt in the build's media data");
  int err = 0;
  OpusDecoder *d = opus_decoder_create(48000, 2, &err);
  std::vector<opus_int16> out(5760 * 2);
  i64 samples = 0;
  for (auto _ : state) samples += pass_bare(d, out.data());
  opus_decoder_destroy(d);
  // kIsRate divides by the elapsed time, so a 3-second stream decoded in 1 ms shows as 3000.
  state.counters["audio_s_per_s"] = benchmark::Counter((double)samples / 48000.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OpusBareDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpusOverrideDecode(benchmark::State &state) {
  if (stream().packets.empty()) return state.SkipWithError("no stereo48.pkt in the build's media data");
  alignas(64) static u8 obj[64];
  static u8 work[0x9000];
  std::unique_ptr<Cpu> c(new Cpu{});
  c->x[0] = (u64)(uintptr_t)obj;
  c->x[1] = 48000;
  c->x[2] = 2;
  c->x[3] = (u64)(uintptr_t)work;
  c->x[4] = sizeof work;
  // Must succeed before any decode call; a result other than 0 is a failure.
  if (call(c.get(), ov_sym::codec_Initialize)) return state.SkipWithError("InitializeHardwareOpusDecoder failed");
  std::vector<opus_int16> out(5760 * 2);
  int err = 0;
  OpusDecoder *d = opus_decoder_create(48000, 2, &err);
  i64 samples = 0;
  double mine = 0, bare = 0;
  for (auto _ : state) {
    i64 n = 0;
    const double t = seconds_of([&] { n = pass_override(c.get(), obj, out.data()); });
    if (n < 0) {
      opus_decoder_destroy(d);
      return state.SkipWithError("a packet failed to decode");
    }
    // Decoding both ways in each iteration lets a change in machine speed fall on both. Only the
    // override's time is given to the row.
    bare += seconds_of([&] { pass_bare(d, out.data()); });
    state.SetIterationTime(t);
    mine += t;
    samples += n;
  }
  opus_decoder_destroy(d);
  c->x[0] = (u64)(uintptr_t)obj;
  call(c.get(), ov_sym::codec_Finalize);
  state.counters["audio_s_per_s"] = (double)samples / 48000.0 / mine;
  // Below 1 the override is faster; 1.05 s against 1.00 s gives 1.05.
  state.counters["vs_bare"] = mine / bare;
}
BENCHMARK(BM_OpusOverrideDecode)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
