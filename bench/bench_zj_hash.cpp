// The ZJ reader's slice checksum over 1 MiB: CRC-32C through the slicing-by-8 tables and through
// the crc32 instruction (its SHA-256 is the runtime's, measured in bench_loader). Bytes per second
// is the figure to compare.
#include <benchmark/benchmark.h>

#include <vector>

#include "sdk/fs/zjformat/zj_int.h"

namespace {

constexpr size_t kBytes = 1u << 20;

const std::vector<uint8_t> &input() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> d(kBytes);
    uint32_t x = 1;
    for (auto &b : d) {
      x = x * 1103515245u + 12345u;
      b = uint8_t(x >> 24);
    }
    return d;
  }();
  return data;
}

void BM_ZjCrc32cTable(benchmark::State &state) {
  const auto &d = input();
  for (auto _ : state)
    benchmark::DoNotOptimize(zj::detail::crc32c_table(0xFFFFFFFFu, d.data(), d.size()));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_ZjCrc32cTable);

void BM_ZjCrc32cHardware(benchmark::State &state) {
  if (!zj::detail::crc32c_hardware_available()) {
    state.SkipWithError("no SSE4.2");
    return;
  }
  const auto &d = input();
  for (auto _ : state)
    benchmark::DoNotOptimize(zj::detail::crc32c_hardware(0xFFFFFFFFu, d.data(), d.size()));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_ZjCrc32cHardware);

}  // namespace
