// Whole reads of DPQ rows: a zstd row through dpq_read and a raw row; and the zstd row against
// libzstd in this process on the same stored bytes, the two reads interleaved.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zstd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_data.h"
#include "sdk/fs/dpq.h"
#include "sdk/fs/dpq_int.h"
#include "tests/title/dpq_writer/dpq_writer.h"

namespace {

constexpr size_t kRowBytes = 16u << 20;

struct Fixture {
  Dpq *pkg = nullptr;
  const PackEntry *zst = nullptr, *raw = nullptr;
};

void set_up(Fixture &r) {
  std::string bytes = game_like_bytes(kRowBytes);
  std::string frame = dpqw::zstd_frame(bytes);
  std::string path = "/tmp/kzv-bench-dpq." + std::to_string(getpid()) + ".dpq";
  std::vector<uint8_t> pkg =
      dpqw::build({{1, "row.zst", bytes, dpqw::ZSTD, frame, true}, {1, "row.raw", bytes, dpqw::RAW}});
  std::ofstream(path, std::ios::binary).write((const char *)pkg.data(), (std::streamsize)pkg.size());
  r.pkg = dpq_open(path.c_str());
  unlink(path.c_str());  // the package stays open for the process
  if (!r.pkg) return;
  const PackEntry *rows;
  size_t n = dpq_entries(r.pkg, PACK_ROMFS, &rows);
  for (size_t i = 0; i < n; ++i) (rows[i].kind == PACK_WHOLE ? r.zst : r.raw) = &rows[i];
}

const Fixture &fixture() {
  static Fixture f;
  static bool ready = (set_up(f), true);
  (void)ready;
  return f;
}

void read_rows(benchmark::State &state, bool zstd) {
  const Fixture &f = fixture();
  const PackEntry *row = zstd ? f.zst : f.raw;
  if (!row) {
    state.SkipWithError("cannot open the benchmark package");
    return;
  }
  for (auto _ : state) {
    void *b = dpq_read(f.pkg, row);
    if (!b) {
      state.SkipWithError("dpq_read failed");
      break;
    }
    benchmark::DoNotOptimize(b);
    free(b);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)row->size);
}

void BM_DpqReadZstdRow(benchmark::State &state) { read_rows(state, true); }
BENCHMARK(BM_DpqReadZstdRow)->Unit(benchmark::kMillisecond)->UseRealTime();

// libzstd's best case for the same row: the stored bytes read from the package into one buffer
// and decoded in one call into a buffer of the frame's size, with a context made once.
bool libzstd_read(const Fixture &f, ZSTD_DCtx *d, std::vector<u8> &in) {
  const PackEntry *row = f.zst;
  if (!dpq_pread_full(dpq_file(f.pkg), row->offset, in.data(), row->stored)) return false;
  void *out = malloc(row->size ? (size_t)row->size : 1);
  size_t n = out ? ZSTD_decompressDCtx(d, out, (size_t)row->size, in.data(), in.size()) : 1;
  benchmark::DoNotOptimize(out);
  free(out);
  return n == row->size;
}

// dpq_read and libzstd on the same row, in turns, the one that goes first changing every
// iteration; dpq_ms and libzstd_ms are each one's time per row, vs_libzstd libzstd's time over
// dpq_read's (1 is as fast as libzstd).
void BM_DpqReadZstdVsLibzstd(benchmark::State &state) {
  using clk = std::chrono::steady_clock;
  const Fixture &f = fixture();
  if (!f.zst) {
    state.SkipWithError("cannot open the benchmark package");
    return;
  }
  ZSTD_DCtx *d = ZSTD_createDCtx();
  std::vector<u8> in((size_t)f.zst->stored);
  double ours = 0, peer = 0;
  bool first_ours = true;
  for (auto _ : state) {
    for (int turn = 0; turn < 2; ++turn) {
      bool mine = (turn == 0) == first_ours;
      auto t0 = clk::now();
      bool ok;
      if (mine) {
        void *b = dpq_read(f.pkg, f.zst);
        ok = b != nullptr;
        benchmark::DoNotOptimize(b);
        free(b);
      } else {
        ok = libzstd_read(f, d, in);
      }
      double ns = (double)std::chrono::duration_cast<std::chrono::nanoseconds>(clk::now() - t0).count();
      (mine ? ours : peer) += ns;
      if (!ok) {
        state.SkipWithError(mine ? "dpq_read failed" : "libzstd failed on the row's bytes");
        break;
      }
    }
    first_ours = !first_ours;
  }
  ZSTD_freeDCtx(d);
  const double n = (double)state.iterations();
  state.counters["dpq_ms"] = n > 0 ? ours / n / 1e6 : 0;
  state.counters["libzstd_ms"] = n > 0 ? peer / n / 1e6 : 0;
  state.counters["vs_libzstd"] = ours > 0 ? peer / ours : 0;
  state.SetBytesProcessed((int64_t)state.iterations() * 2 * (int64_t)f.zst->size);
}
BENCHMARK(BM_DpqReadZstdVsLibzstd)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DpqReadRawRow(benchmark::State &state) { read_rows(state, false); }
BENCHMARK(BM_DpqReadRawRow)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
