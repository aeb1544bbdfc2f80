// The host zstd decoders against plain decoding of the same frames, ratios in one run:
//   host_multiframe on an 8 MiB frame of the zstd tool, against `zstd -d` on the same file and a
//   bare ZSTD_decompressDCtx (counters vs_tool, vs_dctx: the host path's speed as a fraction);
//   a dictionary look-up (the fingerprint of the trained 16 KiB dictionary and the cache search)
//   against the decode of a 4 KiB frame made with it (counter of_decode: look-up time / decode
//   time);
//   host_stream fed 64 KiB chunks, against ZSTD_decompressStream fed the same chunks (vs_stream).
// The frames come from the build's zstd test data.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "sdk/ov/ov_zstd_int.h"
#include "tests/sdk/ov/zstd/zstd_files.h"

namespace {

using zt::Bytes;

// Answers all ones whatever the call and its arguments are; data() installs it as the guest hook,
// so nothing behind that hook runs during the benchmarks.
u64 no_game(Cpu *, int) { return (u64)-1; }

// The Bytes members own the file contents, and after setup they serve for their sizes. The raw
// pointers are LowMem areas, whose addresses the benchmarks pass on through zt::addr.
struct Data {
  Bytes frame, content, dict, rec_frame, rec;
  u8 *src = nullptr, *dst = nullptr, *dict_at = nullptr, *rec_src = nullptr, *rec_dst = nullptr;
  bool ok = false;
};

const Data &data() {
  // The initializer runs once, on the first call, so the files are read once and the hook and
  // check mode are set before a benchmark reaches the decoders.
  static Data d = [] {
    Data x;
    x.frame = zt::data_file("bench.zst");
    x.content = zt::data_file("bench.bin");
    x.dict = zt::data_file("dict");
    x.rec_frame = zt::data_file("record_dict.zst");
    x.rec = zt::data_file("record.bin");
    zt::LowMem &m = zt::LowMem::get();
    x.src = m.copy(x.frame);
    x.dst = m.alloc(x.content.size());
    x.dict_at = m.copy(x.dict);
    x.rec_src = m.copy(x.rec_frame);
    x.rec_dst = m.alloc(x.rec.size());
    // The benchmarks test ok before they use a pointer. dctx_seconds() and
    // decompress_stream_seconds() don't test it themselves, so they may be called only after that
    // test.
    x.ok = !x.frame.empty() && !x.dict.empty() && !x.rec_frame.empty() && x.src && x.dst && x.dict_at && x.rec_src &&
           x.rec_dst;
    zstd_set_guest(no_game);
    zstd_set_check_mode(0);
    return x;
  }();
  return d;
}

// Seconds per call of fn, best of a few rounds, measured once per process.
template <typename F>
double best_seconds(F fn, int rounds = 5) {
  // Larger than a real round, so the first round replaces it. The minimum drops rounds that other
  // load on the machine slowed down.
  double best = 1e30;
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

double dctx_seconds() {
  // The library may call a benchmark function several times while it settles the iteration count;
  // the static keeps the baseline from being measured again each time.
  static const double s = [] {
    const Data &d = data();
    ZSTD_DCtx *c = ZSTD_createDCtx();
    const double r = best_seconds([&] {
      benchmark::DoNotOptimize(ZSTD_decompressDCtx(c, d.dst, d.content.size(), d.src, d.frame.size()));
    });
    ZSTD_freeDCtx(c);
    return r;
  }();
  return s;
}

double tool_seconds() {
  static const double s = [] {
    // This time includes starting the shell and the tool and reading the file, which the in-memory
    // decoders don't pay.
    const std::string cmd = "zstd -q -d -c " + std::string(KZV_ZSTD_DATA_DIR) + "/bench.zst >/dev/null";
    // Zero stands for "no tool", and BM_ZstdHostMultiframe then leaves out the vs_tool counter.
    if (system("command -v zstd >/dev/null 2>&1") != 0) return 0.0;
    return best_seconds([&] { benchmark::DoNotOptimize(system(cmd.c_str())); });
  }();
  return s;
}

void BM_ZstdHostMultiframe(benchmark::State &state) {
  const Data &d = data();
  if (!d.ok) return state.SkipWithError("no zstd test data or no memory below the guest end");
  double seconds = 0;
  for (auto _ : state) {
    // Arguments go in x1 to x4 as destination, capacity, source and size, and the result comes
    // back in x0. A cleared Cpu in each iteration means an x0 left over from the last call can't
    // pass the size check below.
    Cpu c{};
    c.x[1] = zt::addr(d.dst);
    c.x[2] = d.content.size();
    c.x[3] = zt::addr(d.src);
    c.x[4] = d.frame.size();
    const auto t0 = std::chrono::steady_clock::now();
    host_multiframe(&c);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (c.x[0] != d.content.size()) return state.SkipWithError("the host did not decode the frame");
  }
  const double per_call = seconds / (double)state.iterations();
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)d.content.size());
  // Plain time over host time: 4 ms against 5 ms gives 0.8, and a value above 1 means the host
  // path is faster.
  state.counters["vs_dctx"] = dctx_seconds() / per_call;
  if (tool_seconds() > 0) state.counters["vs_tool"] = tool_seconds() / per_call;
}
BENCHMARK(BM_ZstdHostMultiframe)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ZstdDictLookup(benchmark::State &state) {
  const Data &d = data();
  if (!d.ok) return state.SkipWithError("no zstd test data or no memory below the guest end");
  // This look-up comes before the timed loop, so the loop measures repeated look-ups of a
  // dictionary already seen. The decode baseline uses the same dd, which is not freed here.
  const ZSTD_DDict *dd = zstd_dict_for(0, zt::addr(d.dict_at), d.dict.size());
  if (!dd) return state.SkipWithError("the dictionary was not cached");
  ZSTD_DCtx *c = ZSTD_createDCtx();
  // One small decode is short against the clock's own cost, so a round times 100 and divides: a
  // round of 400 us gives 4 us per decode.
  const double decode = best_seconds(
      [&] {
        for (int i = 0; i < 100; ++i) {
          benchmark::DoNotOptimize(ZSTD_decompress_usingDDict(c, d.rec_dst, d.rec.size(), d.rec_src,
                                                              d.rec_frame.size(), dd));
        }
      }) / 100;
  ZSTD_freeDCtx(c);
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(zstd_dict_for(0, zt::addr(d.dict_at), d.dict.size()));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["decode_4k_us"] = decode * 1e6;
  // Mean look-up time over decode time, so lower is better: 0.1 us against 4 us gives 0.025.
  state.counters["of_decode"] = seconds / (double)state.iterations() / decode;
}
BENCHMARK(BM_ZstdDictLookup)->UseRealTime();

// The stream chunks: 64 KiB pieces of the frame.
constexpr u64 kChunk = 64 << 10;

double decompress_stream_seconds() {
  static const double s = [] {
    const Data &d = data();
    ZSTD_DStream *z = ZSTD_createDStream();
    const double r = best_seconds([&] {
      // Starts a new frame on the same stream object, so creating the object stays out of the
      // time.
      ZSTD_initDStream(z);
      // Declared outside the chunk loop because out.pos carries on from one chunk to the next.
      ZSTD_outBuffer out{d.dst, d.content.size(), 0};
      // The last chunk is cut to what remains: a frame of 150000 bytes goes in as 65536, 65536 and
      // 18928.
      for (u64 at = 0; at < d.frame.size(); at += kChunk) {
        ZSTD_inBuffer in{d.src + at, std::min<u64>(kChunk, d.frame.size() - at), 0};
        while (in.pos < in.size) ZSTD_decompressStream(z, &out, &in);
      }
      benchmark::DoNotOptimize(out.pos);
    });
    ZSTD_freeDStream(z);
    return r;
  }();
  return s;
}

void BM_ZstdHostStream(benchmark::State &state) {
  const Data &d = data();
  if (!d.ok) return state.SkipWithError("no zstd test data or no memory below the guest end");
  zt::LowMem &m = zt::LowMem::get();
  // Static, so repeated calls of this function reuse the same three areas instead of taking more
  // LowMem each time.
  static ZstdStreamObj *o = reinterpret_cast<ZstdStreamObj *>(m.alloc(sizeof(ZstdStreamObj)));
  static u8 *ctx = m.alloc(ZSTD_NEXT_MIRROR + 8);
  static u8 *staging = m.alloc(ZSTD_BLOCKSIZE_MAX + 64);
  double seconds = 0;
  for (auto _ : state) {
    *o = ZstdStreamObj{};
    // The assignment above wiped the object, so state, output and staging must be set again before
    // each decode. All of this happens before the clock starts.
    o->state = ZSTD_ST_START;
    o->out = zt::addr(d.dst);
    // The field is a signed 32-bit count, so the content must stay below 2 GiB.
    o->space = (i32)d.content.size();
    o->ctx = zt::addr(ctx);
    o->staging = zt::addr(staging);
    // Must match the size given to the staging allocation above.
    o->staging_cap = ZSTD_BLOCKSIZE_MAX + 64;
    const auto t0 = std::chrono::steady_clock::now();
    // Each chunk gets a new Cpu, so progress between calls lives in the object o, and the chunks
    // must go in frame order.
    for (u64 at = 0; at < d.frame.size(); at += kChunk) {
      Cpu c{};
      c.x[0] = zt::addr(o);
      c.x[1] = zt::addr(d.src) + at;
      c.x[2] = std::min<u64>(kChunk, d.frame.size() - at);
      host_stream(&c);
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (o->state != ZSTD_ST_DONE || o->left != 0) return state.SkipWithError("the stream did not finish");
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)d.content.size());
  state.counters["vs_stream"] = decompress_stream_seconds() / (seconds / (double)state.iterations());
}
BENCHMARK(BM_ZstdHostStream)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
