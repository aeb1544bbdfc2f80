// Whole reads of DPQ rows: a zstd row through dpq_read against the zstd command-line tool
// decompressing the same stored bytes (the tool's time includes starting it), and a raw row.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "sdk/fs/dpq.h"
#include "bench/bench_data.h"
#include "tests/title/dpq_writer/dpq_writer.h"

namespace {

constexpr size_t kRowBytes = 16u << 20;

struct Fixture {
  Dpq *pkg = nullptr;
  const PackEntry *zst = nullptr, *raw = nullptr;
  std::string frame_path;  // the zstd row's stored bytes as a .zst file for the tool
  ~Fixture() {
    if (!frame_path.empty()) unlink(frame_path.c_str());
  }
};

void set_up(Fixture &r) {
  std::string bytes = game_like_bytes(kRowBytes);
  std::string frame = dpqw::zstd_frame(bytes);
  std::string base = "/tmp/kzv-bench-dpq." + std::to_string(getpid());
  std::vector<uint8_t> pkg =
      dpqw::build({{1, "row.zst", bytes, dpqw::ZSTD, frame, true}, {1, "row.raw", bytes, dpqw::RAW}});
  std::ofstream(base + ".dpq", std::ios::binary).write((const char *)pkg.data(), (std::streamsize)pkg.size());
  std::ofstream(base + ".zst", std::ios::binary).write(frame.data(), (std::streamsize)frame.size());
  r.frame_path = base + ".zst";
  r.pkg = dpq_open((base + ".dpq").c_str());
  unlink((base + ".dpq").c_str());  // the package stays open for the process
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

void BM_ZstdToolSameBytes(benchmark::State &state) {
  const Fixture &f = fixture();
  if (system("command -v zstd >/dev/null 2>&1") != 0) {
    state.SkipWithError("the zstd command-line tool is missing: no comparison");
    return;
  }
  std::string cmd = "zstd -q -d -c " + f.frame_path + " >/dev/null";
  for (auto _ : state) {
    if (system(cmd.c_str()) != 0) {
      state.SkipWithError("the zstd tool failed on the row's bytes");
      break;
    }
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kRowBytes);
}
// Real time: the work happens in the tool's process, not in this one.
BENCHMARK(BM_ZstdToolSameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DpqReadRawRow(benchmark::State &state) { read_rows(state, false); }
BENCHMARK(BM_DpqReadRawRow)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
